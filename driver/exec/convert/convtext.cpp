// Conversion from narrow and wide text values, and the text parsers.
#include "driver/exec/convert/convtext.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "driver/exec/convert/convnum.h"
#include "driver/exec/convert/valtypes.h"
#include "util/charset.h"
#include "util/errcode.h"

namespace {

// CharToDecimal fails when len >= this, so 512 bytes still parse.
constexpr SQLLEN kMaxDecimalText = 513;   // bytes from which a decimal text is refused
// ReadDecimal stops adding exponent digits once it reaches this limit, so the exponent stays under
// 1000000 and fits the int in DecimalValue.
constexpr long kExponentLimit = 100000;   // beyond every double and every numeric alike

// White space of the C locale, whatever locale the application set: numbers read the same
// everywhere, and the check stays inline on the path of every fetched number text.
bool IsSpace(char c) {
    // The range '\t' to '\r' covers tab, newline, vertical tab, form feed and carriage return.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads "[ws][+-](d+[.d*]|.d+)[(e|E)[+-]d+]" and, when trailingSpace, white space after it;
// false when anything else is left. The exponent saturates far beyond any target.
bool ReadDecimal(std::string_view s, bool trailingSpace, DecimalValue* out) {
    size_t i = 0;
    while (i < s.size() && IsSpace(s[i]))
        ++i;
    out->negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        out->negative = s[i++] == '-';
    out->digits.clear();
    long exponent = 0;
    while (i < s.size() && IsDigit(s[i]))
        out->digits.push_back(s[i++]);
    // any requires at least one digit, so "" and "." fail while "5." and ".5" pass.
    bool any = !out->digits.empty();
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && IsDigit(s[i])) {
            out->digits.push_back(s[i++]);
            // Each fraction digit lowers the exponent: "12.34" gives digits "1234" with exponent
            // -2.
            --exponent;
            any = true;
        }
    }
    if (!any)
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            negative = s[i++] == '-';
        // An exponent needs at least one digit after its sign, so "1e" and "1e+" fail.
        if (i == s.size() || !IsDigit(s[i]))
            return false;
        long e = 0;
        // Digits past the limit are still consumed, so the text ends cleanly; they just do not
        // change e.
        while (i < s.size() && IsDigit(s[i])) {
            if (e < kExponentLimit)
                e = e * 10 + (s[i] - '0');
            ++i;
        }
        exponent += negative ? -e : e;
    }
    // Without trailingSpace, trailing white space leaves i short of the end, and the read fails.
    while (trailingSpace && i < s.size() && IsSpace(s[i]))
        ++i;
    out->exponent = static_cast<int>(exponent);
    return i == s.size();
}

// Wide text reaches the parsers as a UTF-8 copy of its units.
class Utf8Copy {
public:
    Utf8Copy(const SQLWCHAR* text, SQLLEN units) {
        // A negative unit count reads as none.
        if (units < 0)
            units = 0;
        // Three bytes a unit at most: a pair of units makes four.
        const SQLLEN limit = units * 3;
        // One extra byte beyond the limit is allocated. When text is null, len_ stays 0 while ok()
        // stays true.
        data_.reset(static_cast<char*>(std::malloc(static_cast<size_t>(limit) + 1)));
        if (data_ != nullptr && text != nullptr)
            len_ = ut_Ucs2ToUtf8N(text, units, data_.get(), limit, nullptr);
    }
    // This is false only when the allocation failed.
    bool ok() const { return data_ != nullptr; }
    const char* data() const { return data_.get(); }
    SQLLEN len() const { return len_; }

private:
    std::unique_ptr<char, UtFree> data_;
    SQLLEN len_ = 0;
};

// Digits counted for SQL_C_NUMERIC when no precision is given: every character but "."
// from the first digit up to an exponent letter, or every digit when there is none.
int CountedPrecision(std::string_view s) {
    // With an exponent, "1.50e3" counts 1, 5 and 0, giving 3. Without one, every digit counts,
    // leading zeros too: "-0012.50" gives 6.
    const size_t e = s.find_first_of("eE");
    int n = 0;
    if (e != std::string_view::npos) {
        const size_t first = s.find_first_of("0123456789");
        for (size_t i = first; i < e; ++i)
            n += s[i] != '.' ? 1 : 0;
    } else {
        for (char c : s)
            n += IsDigit(c) ? 1 : 0;
    }
    return n;
}

// max is unsigned so that UINT64_MAX fits; min is signed for the negative bounds.
struct IntRange {
    int32_t cType;
    int64_t min;
    uint64_t max;
    int bytes;
};

// Plain LONG, SHORT and TINYINT have signed ranges here.
constexpr IntRange kIntRanges[] = {
    {SQL_C_LONG, INT32_MIN, INT32_MAX, 4},       {SQL_C_SLONG, INT32_MIN, INT32_MAX, 4},
    {SQL_C_SHORT, INT16_MIN, INT16_MAX, 2},      {SQL_C_SSHORT, INT16_MIN, INT16_MAX, 2},
    {SQL_C_TINYINT, INT8_MIN, INT8_MAX, 1},      {SQL_C_STINYINT, INT8_MIN, INT8_MAX, 1},
    {SQL_C_ULONG, 0, UINT32_MAX, 4},             {SQL_C_USHORT, 0, UINT16_MAX, 2},
    {SQL_C_UTINYINT, 0, UINT8_MAX, 1},           {SQL_C_SBIGINT, INT64_MIN, INT64_MAX, 8},
    {SQL_C_UBIGINT, 0, UINT64_MAX, 8},
};

// A linear search; nullptr means the type is not an integer target.
const IntRange* FindIntRange(int32_t cType) {
    for (const IntRange& r : kIntRanges)
        if (r.cType == cType)
            return &r;
    return nullptr;
}

bool IsDateTimeTarget(int32_t cType) {
    switch (cType) {
    case SQL_C_DATE: case SQL_C_TIME: case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_DATE: case SQL_C_TYPE_TIME: case SQL_C_TYPE_TIMESTAMP:
        return true;
    default:
        return false;
    }
}

// The numeric, bit and floating targets that narrow and wide text share, from the text
// (a UTF-8 copy for wide text). false when cType is none of them.
bool ConvertParsed(const char* text, SQLLEN len, int32_t cType, void* dst, SQLLEN* outLen, int* err, int scale,
                   int precision, SQLRETURN* rc) {
    if (const IntRange* r = FindIntRange(cType)) {
        uint64_t bits = 0;
        *rc = CharToNumber64(text, len, r->min, r->max, &bits, err);
        if (*rc != SQL_ERROR) {
            // The low bytes of the value (little-endian host).
            *rc = CopyFixedOut(dst, &bits, static_cast<size_t>(r->bytes), outLen, err);
        }
        return true;
    }
    switch (cType) {
    case SQL_C_BIT: {
        int64_t v = 0;
        // Whatever the text's fault, a bit reports it as out of range.
        if (CharToNumber(text, len, 0, 1, &v, err) == SQL_ERROR) {
            *rc = ConvertFailed(err, ERR_NUMERIC_VALUE_OUT_OF_RANGE);
            return true;
        }
        // CharToNumber allowed only 0 or 1 here.
        const unsigned char bit = static_cast<unsigned char>(v);
        *rc = CopyFixedOut(dst, &bit, 1, outLen, err);
        return true;
    }
    // The text is read as a double first. A float target then narrows it, after the RoundsToFloat
    // test.
    case SQL_C_FLOAT: case SQL_C_DOUBLE: {
        double d = 0;
        *rc = CharToDecimal(text, len, &d, err);
        if (*rc == SQL_ERROR)
            return true;
        if (cType == SQL_C_DOUBLE) {
            *rc = CopyFixedOut(dst, &d, sizeof d, outLen, err);
        } else if (!RoundsToFloat(d)) {
            *rc = ConvertFailed(err, ERR_NUMERIC_VALUE_OUT_OF_RANGE);
        } else {
            const auto f = static_cast<float>(d);
            *rc = CopyFixedOut(dst, &f, sizeof f, outLen, err);
        }
        return true;
    }
    case SQL_C_NUMERIC: {
        SQL_NUMERIC_STRUCT n{};
        *rc = CharToNumeric(text, len, &n, scale, precision, err);
        // Nothing is written on error, and the copy's own result is not used.
        if (*rc != SQL_ERROR)
            CopyFixedOut(dst, &n, sizeof n, outLen, err);
        return true;
    }
    default:
        // false leaves the choice of error to the caller.
        return false;
    }
}

}  // namespace

// Optional white space around an optional sign and digits only: a point, exponent or comma fails,
// so "12.0" gives ERR_ERROR_IN_ASSIGNMENT. For an unsigned range the negative limit is 0, so "-0"
// passes but "-1" is out of range.
SQLRETURN CharToNumber64(const char* text, SQLLEN len, int64_t min, uint64_t max, uint64_t* bits, int* err) {
    const std::string_view s(text, len > 0 ? static_cast<size_t>(len) : 0);
    size_t i = 0;
    while (i < s.size() && IsSpace(s[i]))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    // -min without overflow: INT64_MIN's magnitude is one above INT64_MAX.
    const uint64_t limit = negative ? (min < 0 ? static_cast<uint64_t>(-(min + 1)) + 1 : 0) : max;
    uint64_t value = 0;
    bool any = false, overflow = false;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
        any = true;
        const auto digit = static_cast<uint64_t>(s[i] - '0');
        // Overflow is found before the multiply. With limit 255, value 25 and digit 6, the digit
        // exceeds 255 % 10 = 5, so overflow is set. Scanning goes on to check what follows.
        if (overflow || value > limit / 10 || (value == limit / 10 && digit > limit % 10))
            overflow = true;
        else
            value = value * 10 + digit;
    }
    while (i < s.size() && IsSpace(s[i]))
        ++i;
    // A syntax fault outranks overflow: "99999999999x" gives ERR_ERROR_IN_ASSIGNMENT.
    if (!any || i != s.size())
        return ConvertFailed(err, ERR_ERROR_IN_ASSIGNMENT);
    if (overflow)
        return ConvertFailed(err, ERR_NUMERIC_VALUE_OUT_OF_RANGE);
    *bits = negative ? 0 - value : value;
    return SQL_SUCCESS;
}

// *out is written only on SQL_SUCCESS. A negative comes back through the cast from its
// two's-complement bits.
SQLRETURN CharToNumber(const char* text, SQLLEN len, int64_t min, int64_t max, int64_t* out, int* err) {
    uint64_t bits = 0;
    const SQLRETURN rc = CharToNumber64(text, len, min, static_cast<uint64_t>(max), &bits, err);
    if (rc == SQL_SUCCESS)
        *out = static_cast<int64_t>(bits);
    return rc;
}

SQLRETURN CharToDecimal(const char* text, SQLLEN len, double* out, int* err) {
    if (len >= kMaxDecimalText)
        return ConvertFailed(err, ERR_NUMERIC_VALUE_OUT_OF_RANGE);
    std::string_view s(text, len > 0 ? static_cast<size_t>(len) : 0);
    // One leading '$' is dropped, then every comma: "$1,234.5" becomes "1234.5".
    if (!s.empty() && s.front() == '$')
        s.remove_prefix(1);
    std::string work;
    for (char c : s)
        if (c != ',')
            work.push_back(c);
    // Text that is empty, or holds only '$' and commas, reads as 0.
    if (work.empty()) {
        *out = 0.0;
        return SQL_SUCCESS;
    }
    // The grammar first: strtod would also take hexadecimal, "inf" and "nan".
    DecimalValue d;
    // Trailing white space is not allowed here, unlike in CharToNumeric.
    if (!ReadDecimal(work, false, &d))
        return ConvertFailed(err, ERR_ERROR_IN_ASSIGNMENT);
    const size_t first = d.digits.find_first_not_of('0');
    // Any all-zero digits give a signed zero without calling from_chars.
    if (first == std::string::npos) {
        *out = d.negative ? -0.0 : 0.0;
        return SQL_SUCCESS;
    }
    // For example, "-0012.50" becomes "1250e-2"; the sign is applied afterwards.
    std::string canonical = d.digits.substr(first) + "e" + std::to_string(d.exponent);
    double v = 0;
    const std::from_chars_result r = std::from_chars(canonical.data(), canonical.data() + canonical.size(), v);
    // from_chars reports both overflow and underflow this way. order is digits plus exponent:
    // 1e400 gives 401 and fails, while 1e-400 gives -399 and reads as 0.
    if (r.ec == std::errc::result_out_of_range) {
        // Beyond the largest double is an error; below the smallest reads as zero.
        const long order = static_cast<long>(d.digits.size() - first) + d.exponent;
        if (order > 0)
            return ConvertFailed(err, ERR_NUMERIC_VALUE_OUT_OF_RANGE);
        v = 0.0;
    } else if (r.ec != std::errc() || !std::isfinite(v)) {
        return ConvertFailed(err, ERR_NUMERIC_VALUE_OUT_OF_RANGE);
    }
    *out = d.negative ? -v : v;
    return SQL_SUCCESS;
}

SQLRETURN CharToNumeric(const char* text, SQLLEN len, SQL_NUMERIC_STRUCT* numeric, int scale, int precision,
                        int* err) {
    const std::string_view s(text, len > 0 ? static_cast<size_t>(len) : 0);
    DecimalValue d;
    if (!ReadDecimal(s, true, &d))
        return ConvertFailed(err, ERR_INVALID_CHARACTER_VALUE_FOR_CAST_SPECIFICATION);
    // Trailing white space is allowed here, but '$' and commas are not. With precision 0, the
    // counted digits become the default precision: "12.50" gives 4.
    return DecimalToNumeric(d, numeric, scale, precision, precision == 0 ? CountedPrecision(s) : precision, err);
}

SQLRETURN CharToGuid(const char* text, SQLLEN len, SQLGUID* guid, int* err) {
    // Braces or any other length fail here, before any character is checked.
    if (len != static_cast<SQLLEN>(GUID_TEXT_LENGTH))
        return ConvertFailed(err, ERR_STRING_LENGTH_MISMATCH);
    for (size_t i = 0; i < GUID_TEXT_LENGTH; ++i) {
        // A misplaced hyphen is ERR_ERROR_IN_ASSIGNMENT; any other character that is not a hex
        // digit is an invalid character.
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen && text[i] != '-')
            return ConvertFailed(err, ERR_ERROR_IN_ASSIGNMENT);
        if (!hyphen && !IsHexDigit(text[i]))
            return ConvertFailed(err, ERR_INVALID_CHARACTER_VALUE_FOR_CAST_SPECIFICATION);
    }
    // hex reads its digits most significant first.
    auto hex = [text](size_t at, size_t digits) {
        uint32_t v = 0;
        for (size_t i = 0; i < digits; ++i)
            v = v * 16 + static_cast<uint32_t>(HexDigitValue(text[at + i]));
        return v;
    };
    guid->Data1 = hex(0, 8);
    guid->Data2 = static_cast<uint16_t>(hex(9, 4));
    guid->Data3 = static_cast<uint16_t>(hex(14, 4));
    // Two bytes come from the fourth group, then six from the last, skipping the hyphen at 23.
    static constexpr size_t kData4At[8] = {19, 21, 24, 26, 28, 30, 32, 34};
    for (size_t i = 0; i < 8; ++i)
        guid->Data4[i] = static_cast<unsigned char>(hex(kData4At[i], 2));
    return SQL_SUCCESS;
}

SQLRETURN ConvertCHAR(const char* text, SQLLEN len, SQLLEN total, int32_t cType, void* dst, SQLLEN dstLen,
                      SQLLEN* outLen, int* err, int scale, int precision, NarrowCode textCode, NarrowCode code) {
    // Text, wide and binary copies are served here; GUID is parsed from narrow text.
    switch (cType) {
    case SQL_C_CHAR:
        return CopyTextToChar(text, len, len, total, true, dst, dstLen, outLen, err, textCode, code);
    case SQL_C_WCHAR:
        return CopyCharToWChar(text, len, len, total, true, true, dst, dstLen, outLen, err, textCode);
    case SQL_C_BINARY:
        return CopyCharOut(text, len, len, total, false, true, dst, dstLen, outLen, err);
    case SQL_C_GUID: {
        SQLGUID guid{};
        if (CharToGuid(text, len, &guid, err) == SQL_ERROR)
            return SQL_ERROR;
        return CopyFixedOut(dst, &guid, sizeof guid, outLen, err);
    }
    default:
        break;
    }
    SQLRETURN rc = SQL_ERROR;
    if (ConvertParsed(text, len, cType, dst, outLen, err, scale, precision, &rc))
        return rc;
    // Date and time targets report ERR_DRIVER_NOT_CAPABLE; every other target reports 07006.
    return ConvertFailed(err, IsDateTimeTarget(cType) ? ERR_DRIVER_NOT_CAPABLE : ERR_RESTRICTED_DATATYPE_ATTRIBUTE_VIOLATION);
}

SQLRETURN ConvertWCHAR(const SQLWCHAR* text, SQLLEN len, SQLLEN total, int32_t cType, void* dst, SQLLEN dstLen,
                       SQLLEN* outLen, int* err, int scale, int precision, NarrowCode code) {
    // len is in bytes, two for each SQLWCHAR unit. The total is halved the same way, unless it is
    // SQL_NO_TOTAL.
    const SQLLEN chars = len / 2;
    switch (cType) {
    case SQL_C_CHAR:
        return CopyWCharToChar(text, chars, chars, total == SQL_NO_TOTAL ? SQL_NO_TOTAL : total / 2, true, true, dst,
                               dstLen, outLen, err, code);
    case SQL_C_WCHAR:
        return CopyWCharOut(text, len, len, total, true, true, dst, dstLen, outLen, err);
    case SQL_C_BINARY:
        return CopyCharOut(text, len, len, total, false, true, dst, dstLen, outLen, err);
    default:
        break;
    }
    if (IsDateTimeTarget(cType))
        return ConvertFailed(err, ERR_DRIVER_NOT_CAPABLE);
    // Targets are checked before the copy, so an unsupported one fails without allocating;
    // SQL_C_GUID is not in this list.
    if (FindIntRange(cType) == nullptr && cType != SQL_C_BIT && cType != SQL_C_FLOAT && cType != SQL_C_DOUBLE &&
        cType != SQL_C_NUMERIC)
        return ConvertFailed(err, ERR_RESTRICTED_DATATYPE_ATTRIBUTE_VIOLATION);
    const Utf8Copy copy(text, chars);
    if (!copy.ok())
        return ConvertFailed(err, ERR_MEMORY_ALLOCATION_FAILURE);
    SQLRETURN rc = SQL_ERROR;
    // The filter above ensures ConvertParsed handles cType, so its return value is not needed.
    ConvertParsed(copy.data(), copy.len(), cType, dst, outLen, err, scale, precision, &rc);
    return rc;
}
