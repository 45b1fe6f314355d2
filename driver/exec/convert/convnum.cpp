// Conversion from numeric internal values, and exact decimal arithmetic for
// SQL_NUMERIC_STRUCT.
#include "driver/exec/convert/convnum.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>

#include "driver/exec/convert/valtypes.h"
#include "util/errcode.h"

namespace {

using u128 = unsigned __int128;

constexpr int kMaxNumericDigits = 38;

// A value with a dropped fraction is written, then warns 01S07.
SQLRETURN WarnFraction(SQLRETURN written, int* err) {
    // An error from the write passes through as it is, and no warning code is set for it.
    if (written == SQL_ERROR)
        return written;
    // A string truncation already recorded in *err takes precedence and is kept. Either way the
    // call returns SQL_SUCCESS_WITH_INFO.
    if (*err != ERR_DATA_WAS_TRUNCATED)
        *err = ERR_FRACTIONAL_TRUNCATION;
    return SQL_SUCCESS_WITH_INFO;
}

// Digits on both sides of the point go into one string, and the exponent drops by one for each
// fraction digit. For example, "-1.25e+03" gives negative, digits "125" and fractionDigits 2, so
// the exponent is 3 - 2 = 1, which is 125 x 10^1 = 1250.
DecimalValue DecimalOfChars(const char* first, const char* last) {
    // first..last holds "[-]d[.ddd]e(+|-)xx" as to_chars writes it in scientific form.
    DecimalValue v;
    const char* p = first;
    if (*p == '-') {
        v.negative = true;
        ++p;
    }
    int fractionDigits = 0;
    bool afterPoint = false;
    for (; p < last && *p != 'e'; ++p) {
        if (*p == '.') {
            afterPoint = true;
            continue;
        }
        v.digits.push_back(*p);
        fractionDigits += afterPoint ? 1 : 0;
    }
    int exponent = 0;
    // When the text has no 'e', the exponent stays 0.
    if (p < last) {
        ++p;
        if (*p == '+')
            ++p;
        // from_chars accepts a leading '-' but not '+', which is why the '+' is skipped first.
        std::from_chars(p, last, exponent);
    }
    v.exponent = exponent - fractionDigits;
    return v;
}

// With isSigned false, the bits are printed as uint64_t, so a value with the top bit set prints as
// a large positive number. The 24-byte buffer holds the 20 digits of the widest value plus a sign.
DecimalValue DecimalOfInteger(int64_t value, bool isSigned) {
    DecimalValue v;
    char buf[24];
    std::to_chars_result r = isSigned ? std::to_chars(buf, buf + sizeof buf, value)
                                      : std::to_chars(buf, buf + sizeof buf, static_cast<uint64_t>(value));
    const char* p = buf;
    if (*p == '-') {
        v.negative = true;
        ++p;
    }
    // The digits run from after any sign to where to_chars stopped; the exponent stays 0.
    v.digits.assign(p, static_cast<const char*>(r.ptr));
    return v;
}

// Integer C targets: width in bytes and signedness.
struct IntTarget {
    int bytes;
    bool isSigned;
};

// Plain TINYINT, SHORT and LONG count as signed. For any other type the result is false and *t is
// left untouched.
bool IntegerTarget(int32_t cType, IntTarget* t) {
    switch (cType) {
    case SQL_C_TINYINT: case SQL_C_STINYINT: *t = {1, true}; return true;
    case SQL_C_UTINYINT: *t = {1, false}; return true;
    case SQL_C_SHORT: case SQL_C_SSHORT: *t = {2, true}; return true;
    case SQL_C_USHORT: *t = {2, false}; return true;
    case SQL_C_LONG: case SQL_C_SLONG: *t = {4, true}; return true;
    case SQL_C_ULONG: *t = {4, false}; return true;
    case SQL_C_SBIGINT: *t = {8, true}; return true;
    case SQL_C_UBIGINT: *t = {8, false}; return true;
    default: return false;
    }
}

// A width of 8 is taken from INT64_MIN directly, because the shift formula would have to negate
// 2^63, which does not fit. For 2 bytes the formula gives -(1 << 15) = -32768.
int64_t SignedMin(int bytes) {
    return bytes == 8 ? INT64_MIN : -(int64_t{1} << (8 * bytes - 1));
}
// For 2 bytes this gives (1 << 15) - 1 = 32767.
int64_t SignedMax(int bytes) {
    return bytes == 8 ? INT64_MAX : (int64_t{1} << (8 * bytes - 1)) - 1;
}
// A shift by 64 is undefined for a 64-bit value, hence the special case. For 1 byte this gives
// 255.
uint64_t UnsignedMax(int bytes) {
    return bytes == 8 ? UINT64_MAX : (uint64_t{1} << (8 * bytes)) - 1;
}

// Writes the low bytes of bits (little-endian hosts: the first bytes of the 64-bit value).
SQLRETURN WriteInteger(uint64_t bits, int bytes, void* dst, SQLLEN* outLen, int* err) {
    // Narrowing casts keep the low bits, so a sign-extended negative keeps its two's-complement
    // pattern: -1 becomes an all-ones byte.
    uint8_t b8 = static_cast<uint8_t>(bits);
    uint16_t b16 = static_cast<uint16_t>(bits);
    uint32_t b32 = static_cast<uint32_t>(bits);
    // Any width other than 1, 2 or 4 writes all 8 bytes.
    switch (bytes) {
    case 1: return CopyFixedOut(dst, &b8, 1, outLen, err);
    case 2: return CopyFixedOut(dst, &b16, 2, outLen, err);
    case 4: return CopyFixedOut(dst, &b32, 4, outLen, err);
    default: return CopyFixedOut(dst, &bits, 8, outLen, err);
    }
}

// The shared body of ConvertLONG, ConvertSHORT and ConvertBYTE; sourceBytes is 4, 2 or 1.
SQLRETURN ConvertInteger(int64_t value, bool isSigned, int sourceBytes, int defaultPrecision, int32_t cType,
                         void* dst, SQLLEN dstLen, SQLLEN* outLen, int* err, int scale, int precision) {
    // The source's own value: an unsigned source never reads as negative.
    if (!isSigned)
        value = static_cast<int64_t>(static_cast<uint64_t>(value) & UnsignedMax(sourceBytes));
    IntTarget t{};
    if (IntegerTarget(cType, &t)) {
        // The range is tested only for a signed target or one narrower than the source. An
        // unsigned target at least as wide skips the test and takes the bits: -5 from a signed
        // byte to SQL_C_UTINYINT writes 251.
        if (t.isSigned || t.bytes < sourceBytes) {
            // A lower bound of 0 makes any negative value fail for an unsigned target.
            const int64_t lo = t.isSigned ? SignedMin(t.bytes) : 0;
            // The unsigned comparison is reached only after value >= lo, so the value is known to
            // be non-negative there.
            const bool fits = value >= lo && (t.isSigned ? value <= SignedMax(t.bytes)
                                                         : static_cast<uint64_t>(value) <= UnsignedMax(t.bytes));
            if (!fits)
                return ConvertFailed(err, ERR_NUMERIC_VALUE_OUT_OF_RANGE);
        }
        return WriteInteger(static_cast<uint64_t>(value), t.bytes, dst, outLen, err);
    }
    switch (cType) {
    case SQL_C_CHAR: case SQL_C_WCHAR: {
        // to_chars writes at most 20 characters for an int64_t, so the end pointer stays inside
        // the buffer, leaving room for the NUL.
        char text[24];
        *std::to_chars(text, text + sizeof text - 1, value).ptr = '\0';
        return CopyTextOut(text, true, cType, dst, dstLen, outLen, err);
    }
    case SQL_C_BIT: {
        // A value such as 2 fails; it is not cut down to one bit.
        if (value != 0 && value != 1)
            return ConvertFailed(err, ERR_NUMERIC_VALUE_OUT_OF_RANGE);
        const unsigned char bit = static_cast<unsigned char>(value);
        return CopyFixedOut(dst, &bit, 1, outLen, err);
    }
    case SQL_C_FLOAT: {
        // A 32-bit value beyond 2^24 in magnitude may round to the nearest float, and no warning
        // is set.
        const auto f = static_cast<float>(value);
        return CopyFixedOut(dst, &f, sizeof f, outLen, err);
    }
    case SQL_C_DOUBLE: {
        // Every 32-bit value is exact as a double.
        const auto d = static_cast<double>(value);
        return CopyFixedOut(dst, &d, sizeof d, outLen, err);
    }
    case SQL_C_BINARY: {
        // The source's own bytes, never cut.
        const uint64_t bits = static_cast<uint64_t>(value);
        // Only the first sourceBytes bytes of bits are written; on a little-endian host these are
        // the value's low bytes.
        return CopyCharOut(&bits, sourceBytes, sourceBytes, 0, false, false, dst, dstLen, outLen, err);
    }
    case SQL_C_NUMERIC: {
        SQL_NUMERIC_STRUCT n{};
        const SQLRETURN rc =
            DecimalToNumeric(DecimalOfInteger(value, true), &n, scale, precision, defaultPrecision, err);
        // On error nothing is written. Otherwise the warning from the conversion is returned, and
        // the copy's own result is not used.
        if (rc == SQL_ERROR)
            return rc;
        CopyFixedOut(dst, &n, sizeof n, outLen, err);
        return rc;
    }
    default:
        // Any target not handled above, such as dates or a GUID, is refused.
        return ConvertFailed(err, ERR_RESTRICTED_DATATYPE_ATTRIBUTE_VIOLATION);
    }
}

// The shared body of ConvertDOUBLE and ConvertFLOAT; a real arrives widened, with
// isFloat set, so that its text and decimal digits are those of the real.
SQLRETURN ConvertFloating(double value, bool isFloat, int32_t cType, void* dst, SQLLEN dstLen, SQLLEN* outLen,
                          int* err, int scale, int precision) {
    // Text is handled before the finiteness test, so NaN and infinities still format as text.
    if (cType == SQL_C_CHAR || cType == SQL_C_WCHAR) {
        char text[40];
        FormatShortest(text, sizeof text, value, isFloat);
        return CopyTextOut(text, true, cType, dst, dstLen, outLen, err);
    }
    IntTarget t{};
    const bool integer = IntegerTarget(cType, &t);
    // Unsupported targets are refused first, so NaN to a date fails with 07006, not 22003.
    if (!integer && cType != SQL_C_BIT && cType != SQL_C_FLOAT && cType != SQL_C_DOUBLE && cType != SQL_C_BINARY &&
        cType != SQL_C_NUMERIC)
        return ConvertFailed(err, ERR_RESTRICTED_DATATYPE_ATTRIBUTE_VIOLATION);
    if (!std::isfinite(value))
        return ConvertFailed(err, ERR_NUMERIC_VALUE_OUT_OF_RANGE);

    // trunc rounds toward zero: -2.7 becomes -2.
    const double whole = std::trunc(value);
    if (integer) {
        // The 64-bit bounds 2^63 and 2^64 are doubles exactly; INT64_MAX and UINT64_MAX are
        // not (they round up to them), so the upper bound is tested as "below".
        bool fits;
        if (t.bytes == 8)
            fits = t.isSigned ? whole >= -9223372036854775808.0 && whole < 9223372036854775808.0
                              : whole >= 0 && whole < 18446744073709551616.0;
        else if (t.isSigned)
            fits = whole >= static_cast<double>(SignedMin(t.bytes)) && whole <= static_cast<double>(SignedMax(t.bytes));
        else
            fits = whole >= 0 && whole <= static_cast<double>(UnsignedMax(t.bytes));
        if (!fits)
            return ConvertFailed(err, ERR_NUMERIC_VALUE_OUT_OF_RANGE);
        // These casts are defined because whole is known to be in range. The signed path casts
        // through int64_t so that a negative keeps its two's-complement bits.
        const uint64_t bits = t.isSigned ? static_cast<uint64_t>(static_cast<int64_t>(whole))
                                         : static_cast<uint64_t>(whole);
        const SQLRETURN rc = WriteInteger(bits, t.bytes, dst, outLen, err);
        // A difference means a fraction was dropped: 2.5 to SQL_C_LONG writes 2 and warns 01S07.
        return whole == value ? rc : WarnFraction(rc, err);
    }
    switch (cType) {
    case SQL_C_BIT: {
        // 0.5 fails rather than truncating. -0.0 compares equal to 0 and writes 0.
        if (value != 0 && value != 1)
            return ConvertFailed(err, ERR_NUMERIC_VALUE_OUT_OF_RANGE);
        const unsigned char bit = value == 1 ? 1 : 0;
        return CopyFixedOut(dst, &bit, 1, outLen, err);
    }
    case SQL_C_FLOAT: {
        if (!RoundsToFloat(value))
            return ConvertFailed(err, ERR_NUMERIC_VALUE_OUT_OF_RANGE);
        const auto f = static_cast<float>(value);
        return CopyFixedOut(dst, &f, sizeof f, outLen, err);
    }
    case SQL_C_DOUBLE:
        // A real arrives widened, and the widening is exact, so its double is written as it is.
        return CopyFixedOut(dst, &value, sizeof value, outLen, err);
    case SQL_C_BINARY: {
        // A real writes its own 4 bytes, not those of the widened double.
        if (isFloat) {
            const auto f = static_cast<float>(value);
            return CopyCharOut(&f, sizeof f, sizeof f, 0, false, false, dst, dstLen, outLen, err);
        }
        return CopyCharOut(&value, sizeof value, sizeof value, 0, false, false, dst, dstLen, outLen, err);
    }
    // Only SQL_C_NUMERIC reaches here, because of the filter above.
    default: {  // SQL_C_NUMERIC
        SQL_NUMERIC_STRUCT n{};
        // Taking the digits from the float keeps them short: 0.1f gives the single digit 1, not
        // the widened double's longer expansion.
        const DecimalValue d = isFloat ? DecimalOfFloat(static_cast<float>(value)) : DecimalOfDouble(value);
        const SQLRETURN rc = DecimalToNumeric(d, &n, scale, precision, isFloat ? 7 : 15, err);
        if (rc == SQL_ERROR)
            return rc;
        CopyFixedOut(dst, &n, sizeof n, outLen, err);
        return rc;
    }
    }
}

}  // namespace

// to_chars with no precision gives the shortest round-trip form. 40 bytes is more than the longest
// scientific double, such as "-1.7976931348623157e+308".
DecimalValue DecimalOfDouble(double x) {
    char buf[40];
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    return DecimalOfChars(buf, r.ptr);
}

DecimalValue DecimalOfFloat(float x) {
    char buf[40];
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    return DecimalOfChars(buf, r.ptr);
}

SQLRETURN DecimalToNumeric(const DecimalValue& value, SQL_NUMERIC_STRUCT* numeric, int scale, int precision,
                           int defaultPrecision, int* err) {
    // The scale must fit the SQLSCHAR field of the structure.
    if (scale < -128 || scale > 127)
        return ConvertFailed(err, ERR_NUMERIC_VALUE_OUT_OF_RANGE);
    // A negative precision, or one above 38, counts as 38.
    if (precision < 0 || precision > kMaxNumericDigits)
        precision = kMaxNumericDigits;
    // The magnitude is digits x 10^(exponent + scale): whole digits kept, the rest dropped.
    size_t first = value.digits.find_first_not_of('0');
    // When the digits are empty or all zero, significant becomes 0.
    if (first == std::string::npos)
        first = value.digits.size();
    const long significant = static_cast<long>(value.digits.size() - first);
    // shift is where the point falls after scaling. For example, digits "12345" with exponent -3
    // (12.345) at scale 1 give shift -2 and kept 3, so the magnitude is 123 (12.3) and the dropped
    // "45" warns.
    const long shift = static_cast<long>(value.exponent) + scale;
    long kept = significant + (shift < 0 ? shift : 0);   // significant digits that stay
    // kept is 0 when every digit falls below the point, as with 0.004 at scale 2.
    if (kept < 0)
        kept = 0;
    // Trailing zeros added by a positive shift count as digits. A magnitude of zero counts none,
    // so 0 x 10^50 passes.
    const long magnitudeDigits = kept == 0 ? 0 : kept + (shift > 0 ? shift : 0);
    // Holding to 38 digits keeps the value below 2^128, so the 128-bit arithmetic cannot overflow.
    if (magnitudeDigits > kMaxNumericDigits)
        return ConvertFailed(err, ERR_NUMERIC_VALUE_OUT_OF_RANGE);
    // A given precision is checked here: 12345 with precision 4 fails.
    if (precision != 0 && magnitudeDigits > precision)
        return ConvertFailed(err, ERR_NUMERIC_VALUE_OUT_OF_RANGE);

    u128 magnitude = 0;
    for (long i = 0; i < kept; ++i)
        magnitude = magnitude * 10 + static_cast<unsigned>(value.digits[first + static_cast<size_t>(i)] - '0');
    // The kept > 0 guard leaves a zero magnitude unscaled.
    for (long i = 0; kept > 0 && i < shift; ++i)
        magnitude *= 10;
    bool dropped = false;
    // Only a dropped digit that is not zero warns, so "1.50" at scale 1 returns SQL_SUCCESS.
    for (long i = kept; i < significant; ++i)
        dropped = dropped || value.digits[first + static_cast<size_t>(i)] != '0';

    // The default precision is raised to the digits the magnitude needs, and never left at 0.
    if (precision == 0) {
        precision = defaultPrecision > kMaxNumericDigits ? kMaxNumericDigits : defaultPrecision;
        if (precision < magnitudeDigits)
            precision = static_cast<int>(magnitudeDigits);
        if (precision == 0)
            precision = 1;
    }
    *numeric = SQL_NUMERIC_STRUCT{};
    numeric->precision = static_cast<SQLCHAR>(precision);
    numeric->scale = static_cast<SQLSCHAR>(scale);
    // sign 1 means positive. A negative value whose magnitude is 0, such as -0.4 at scale 0, is
    // stored as positive.
    numeric->sign = value.negative && magnitude != 0 ? 0 : 1;
    // The magnitude is stored least significant byte first.
    for (int i = 0; i < SQL_MAX_NUMERIC_LEN; ++i)
        numeric->val[i] = static_cast<SQLCHAR>(magnitude >> (8 * i));
    if (dropped) {
        if (*err != ERR_DATA_WAS_TRUNCATED)
            *err = ERR_FRACTIONAL_TRUNCATION;
        return SQL_SUCCESS_WITH_INFO;
    }
    // *err is read on entry, so the caller must set it first. A truncation recorded earlier still
    // yields SQL_SUCCESS_WITH_INFO.
    return *err == ERR_DATA_WAS_TRUNCATED ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

SQLRETURN DoubleToNumeric(double x, SQL_NUMERIC_STRUCT* numeric, int scale, int precision, int* err,
                          int defaultPrecision) {
    // This test must come first, because DecimalOfDouble only handles finite values.
    if (!std::isfinite(x))
        return ConvertFailed(err, ERR_NUMERIC_VALUE_OUT_OF_RANGE);
    return DecimalToNumeric(DecimalOfDouble(x), numeric, scale, precision, defaultPrecision, err);
}

void NumericToText(const SQL_NUMERIC_STRUCT* numeric, char* dest, size_t destSize) {
    // A buffer of size 0 gets nothing, not even a NUL.
    if (destSize == 0)
        return;
    u128 magnitude = 0;
    // The bytes are read most significant first to rebuild the 128-bit value. At most 39 digits
    // come out, which fits the 40-byte buffer.
    for (int i = SQL_MAX_NUMERIC_LEN - 1; i >= 0; --i)
        magnitude = magnitude << 8 | numeric->val[i];
    char digits[40];
    size_t n = 0;
    // The do-while makes a zero magnitude produce the single digit "0". Digits come out least
    // significant first and are reversed below.
    do {
        digits[n++] = static_cast<char>('0' + static_cast<int>(magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    const bool zero = n == 1 && digits[0] == '0';

    std::string text;
    // sign 0 is negative, but a zero magnitude never gets a minus.
    if (numeric->sign == 0 && !zero)
        text.push_back('-');
    const int scale = numeric->scale;
    // A scale of 0 or less appends -scale zeros: 12 at scale -2 gives "1200", while zero stays
    // "0".
    if (scale <= 0) {
        for (size_t i = n; i > 0; --i)
            text.push_back(digits[i - 1]);
        if (!zero)
            text.append(static_cast<size_t>(-scale), '0');
    } else {
        const auto fraction = static_cast<size_t>(scale);
        // When the fraction needs more digits than exist, the text is padded: 5 at scale 2 gives
        // "0.05".
        if (n <= fraction) {
            text += "0.";
            text.append(fraction - n, '0');
            for (size_t i = n; i > 0; --i)
                text.push_back(digits[i - 1]);
        } else {
            // The point goes after the digit whose index equals the scale: 12345 at scale 2 gives
            // "123.45".
            for (size_t i = n; i > 0; --i) {
                text.push_back(digits[i - 1]);
                if (i - 1 == fraction)
                    text.push_back('.');
            }
        }
    }
    // Longer text is cut to destSize - 1 bytes, and the result always ends in a NUL.
    const size_t len = text.size() < destSize - 1 ? text.size() : destSize - 1;
    std::memcpy(dest, text.data(), len);
    dest[len] = '\0';
}

SQLRETURN ConvertLONG(int64_t value, bool isSigned, int32_t cType, void* dst, SQLLEN dstLen, SQLLEN* outLen,
                      int* err, int scale, int precision) {
    // Source width 4, with 9 digits as the default precision.
    return ConvertInteger(value, isSigned, 4, 9, cType, dst, dstLen, outLen, err, scale, precision);
}

SQLRETURN ConvertSHORT(int64_t value, bool isSigned, int32_t cType, void* dst, SQLLEN dstLen, SQLLEN* outLen,
                       int* err, int scale, int precision) {
    // Source width 2, with 4 digits as the default precision.
    return ConvertInteger(value, isSigned, 2, 4, cType, dst, dstLen, outLen, err, scale, precision);
}

SQLRETURN ConvertBYTE(int64_t value, bool isSigned, int32_t cType, void* dst, SQLLEN dstLen, SQLLEN* outLen,
                      int* err, int scale, int precision) {
    // Source width 1, with 2 digits as the default precision.
    return ConvertInteger(value, isSigned, 1, 2, cType, dst, dstLen, outLen, err, scale, precision);
}

SQLRETURN ConvertDOUBLE(double value, int32_t cType, void* dst, SQLLEN dstLen, SQLLEN* outLen, int* err, int scale,
                        int precision) {
    return ConvertFloating(value, false, cType, dst, dstLen, outLen, err, scale, precision);
}

SQLRETURN ConvertFLOAT(float value, int32_t cType, void* dst, SQLLEN dstLen, SQLLEN* outLen, int* err, int scale,
                       int precision) {
    // The float widens exactly, and isFloat keeps the real's own digits.
    return ConvertFloating(value, true, cType, dst, dstLen, outLen, err, scale, precision);
}
