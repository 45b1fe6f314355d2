// Conversion from numeric values: one table of source x C type x value, and the exact
// decimal text of numeric structures.
#include "driver/exec/convert/convnum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "convert_support.h"
#include "util/errcode.h"

namespace {

using convtest::Expect;
using convtest::OK;
using convtest::INFO;
using convtest::ERR;
using convtest::TRUNC;
using convtest::FRAC;
using convtest::RANGE;
using convtest::TYPE;

// Picks the entry point and the signedness flag for a case. The six integer kinds go through
// ConvertLONG, ConvertSHORT or ConvertBYTE with true for signed and false for unsigned. Dbl goes
// to ConvertDOUBLE. Flt goes to ConvertFLOAT.
enum class Src { S32, U32, S16, U16, S8, U8, Dbl, Flt };

// One row of the conversion table. It holds the source kind and value, the target C type and the
// destination buffer length. It also holds the scale and precision handed to the converter, and
// the expected return kind, error code, reported length and rendered result.
struct Case {
    Src src;
    double value;   // every integer source value below is exact as a double
    int32_t cType;
    // Given to convtest::Run, which hands it back as the buffer length the lambda passes on. 3, 4,
    // 5 and 8 probe cut text and short binary buffers.
    SQLLEN dstLen;
    int scale;
    // As the NUMERIC rows show, 0 takes a default that depends on the source: 9 for 32-bit
    // integers, 3 for 8-bit, 15 for doubles and 7 for reals. A value with more digits widens it,
    // so 3000000000 reports 10. A nonzero precision is a limit: 12345 with precision 4 is out of
    // range.
    int precision;
    Expect expect;
};

// The non-finite rows convert to text ("inf") but fail with a range error for each numeric,
// NUMERIC and binary target tried.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Routes one case to its converter. Integer kinds receive the value truncated once to int64_t,
// which is exact for every integer source value in the table.
SQLRETURN Convert(const Case& c, void* dst, SQLLEN dstLen, SQLLEN* len, int* err) {
    const auto i = static_cast<int64_t>(c.value);
    switch (c.src) {
    // The flag decides how the value is read. S32 -1 to SQL_C_ULONG gives 4294967295 through its
    // sign-extended bits, while U32 3000000000 to SQL_C_LONG is out of range.
    case Src::S32: return ConvertLONG(i, true, c.cType, dst, dstLen, len, err, c.scale, c.precision);
    case Src::U32: return ConvertLONG(i, false, c.cType, dst, dstLen, len, err, c.scale, c.precision);
    case Src::S16: return ConvertSHORT(i, true, c.cType, dst, dstLen, len, err, c.scale, c.precision);
    case Src::U16: return ConvertSHORT(i, false, c.cType, dst, dstLen, len, err, c.scale, c.precision);
    case Src::S8: return ConvertBYTE(i, true, c.cType, dst, dstLen, len, err, c.scale, c.precision);
    case Src::U8: return ConvertBYTE(i, false, c.cType, dst, dstLen, len, err, c.scale, c.precision);
    case Src::Dbl: return ConvertDOUBLE(c.value, c.cType, dst, dstLen, len, err, c.scale, c.precision);
    // Only Flt reaches this branch. Narrowing to float first lets the converter see the real's own
    // digits, so 0.1 prints as "0.1" as text but as 0.10000000149011612 once widened to
    // SQL_C_DOUBLE.
    default:
        return ConvertFLOAT(static_cast<float>(c.value), c.cType, dst, dstLen, len, err, c.scale, c.precision);
    }
}

// The NUMERIC expectations read precision,scale:digits and the binary ones read as hex of the
// bytes written. A negative scale drops low digits with a fractional-truncation warning: 12345 at
// scale -2 becomes 12300.
TEST(ConvNum, SourceByTargetByValue) {
    // Range limits traced from the rows: 1e19 has 20 digits against precision 18, and 1e38 has 39
    // digits against the 38 that 1e37 fits. 1e30 at scale 10 needs 41 digits. 0x12345678 to
    // SQL_C_BINARY gives 78563412, least significant byte first, and a 3-byte buffer is too short
    // for 4 bytes.
    const Case cases[] = {
        // 32-bit integers: a narrower unsigned target tests the range, a wider one takes
        // the sign-extended bits.
        {Src::S32, -1, SQL_C_ULONG, 32, 0, 0, {OK, 0, 4, "4294967295"}},
        {Src::S32, -1, SQL_C_UTINYINT, 32, 0, 0, {ERR, RANGE, 0, ""}},
        {Src::S32, -1, SQL_C_UBIGINT, 32, 0, 0, {OK, 0, 8, "18446744073709551615"}},
        {Src::S32, 2147483647, SQL_C_SBIGINT, 32, 0, 0, {OK, 0, 8, "2147483647"}},
        {Src::U32, 3000000000, SQL_C_LONG, 32, 0, 0, {ERR, RANGE, 0, ""}},
        {Src::U32, 3000000000, SQL_C_SHORT, 32, 0, 0, {ERR, RANGE, 0, ""}},
        {Src::U32, 3000000000, SQL_C_DOUBLE, 32, 0, 0, {OK, 0, 8, "3000000000"}},
        // The precision grows to the digits the magnitude has: 10 above the default 9.
        {Src::U32, 3000000000, SQL_C_NUMERIC, 32, 0, 0, {OK, 0, 19, "10,0:3000000000"}},
        {Src::S32, -5, SQL_C_NUMERIC, 32, 0, 0, {OK, 0, 19, "9,0:-5"}},
        {Src::S32, 123, SQL_C_NUMERIC, 32, 2, 0, {OK, 0, 19, "9,2:123.00"}},
        {Src::S32, 12345, SQL_C_NUMERIC, 32, -2, 0, {INFO, FRAC, 19, "9,-2:12300"}},
        {Src::S32, 12345, SQL_C_NUMERIC, 32, 0, 4, {ERR, RANGE, 0, ""}},
        {Src::S32, -2147483648.0, SQL_C_CHAR, 32, 0, 0, {OK, 0, 11, "-2147483648"}},
        {Src::S32, 1, SQL_C_BIT, 32, 0, 0, {OK, 0, 1, "1"}},
        {Src::S32, 2, SQL_C_BIT, 32, 0, 0, {ERR, RANGE, 0, ""}},
        {Src::S32, 0x12345678, SQL_C_BINARY, 4, 0, 0, {OK, 0, 4, "78563412"}},
        {Src::S32, 1, SQL_C_BINARY, 3, 0, 0, {ERR, RANGE, 0, ""}},
        {Src::S32, 1, SQL_C_TYPE_DATE, 32, 0, 0, {ERR, TYPE, 0, ""}},
        {Src::S32, 1, SQL_C_GUID, 32, 0, 0, {ERR, TYPE, 0, ""}},
        // 16 and 8 bits.
        {Src::S16, -5, SQL_C_CHAR, 2, 0, 0, {INFO, TRUNC, 2, "-"}},
        {Src::S16, -5, SQL_C_WCHAR, 4, 0, 0, {INFO, TRUNC, 4, "-"}},
        {Src::S16, -5, SQL_C_WCHAR, 6, 0, 0, {OK, 0, 4, "-5"}},
        {Src::S16, -1, SQL_C_USHORT, 32, 0, 0, {OK, 0, 2, "65535"}},
        {Src::U16, 40000, SQL_C_SHORT, 32, 0, 0, {ERR, RANGE, 0, ""}},
        {Src::U16, 40000, SQL_C_LONG, 32, 0, 0, {OK, 0, 4, "40000"}},
        {Src::S16, 300, SQL_C_UTINYINT, 32, 0, 0, {ERR, RANGE, 0, ""}},
        {Src::S8, -128, SQL_C_TINYINT, 32, 0, 0, {OK, 0, 1, "-128"}},
        {Src::S8, -1, SQL_C_USHORT, 32, 0, 0, {OK, 0, 2, "65535"}},
        {Src::U8, 200, SQL_C_STINYINT, 32, 0, 0, {ERR, RANGE, 0, ""}},
        {Src::U8, 200, SQL_C_UTINYINT, 32, 0, 0, {OK, 0, 1, "200"}},
        {Src::U8, 200, SQL_C_NUMERIC, 32, 0, 0, {OK, 0, 19, "3,0:200"}},
        // Doubles: truncated toward zero, a dropped fraction warns, an exact value never.
        {Src::Dbl, 2.5, SQL_C_LONG, 32, 0, 0, {INFO, FRAC, 4, "2"}},
        {Src::Dbl, -2.5, SQL_C_LONG, 32, 0, 0, {INFO, FRAC, 4, "-2"}},
        {Src::Dbl, 2.0, SQL_C_LONG, 32, 0, 0, {OK, 0, 4, "2"}},
        {Src::Dbl, -0.5, SQL_C_UTINYINT, 32, 0, 0, {INFO, FRAC, 1, "0"}},
        {Src::Dbl, -1.0, SQL_C_UTINYINT, 32, 0, 0, {ERR, RANGE, 0, ""}},
        {Src::Dbl, 1.5, SQL_C_BIT, 32, 0, 0, {ERR, RANGE, 0, ""}},
        {Src::Dbl, 1.0, SQL_C_BIT, 32, 0, 0, {OK, 0, 1, "1"}},
        {Src::Dbl, 2147483647.0, SQL_C_LONG, 32, 0, 0, {OK, 0, 4, "2147483647"}},
        {Src::Dbl, 2147483648.0, SQL_C_LONG, 32, 0, 0, {ERR, RANGE, 0, ""}},
        {Src::Dbl, -2147483649.0, SQL_C_SLONG, 32, 0, 0, {ERR, RANGE, 0, ""}},
        {Src::Dbl, 4294967295.5, SQL_C_ULONG, 32, 0, 0, {INFO, FRAC, 4, "4294967295"}},
        // 2^63 and 2^64 are the first values beyond the 64-bit targets.
        {Src::Dbl, 9223372036854775808.0, SQL_C_SBIGINT, 32, 0, 0, {ERR, RANGE, 0, ""}},
        {Src::Dbl, -9223372036854775808.0, SQL_C_SBIGINT, 32, 0, 0, {OK, 0, 8, "-9223372036854775808"}},
        {Src::Dbl, 18446744073709551616.0, SQL_C_UBIGINT, 32, 0, 0, {ERR, RANGE, 0, ""}},
        {Src::Dbl, 18446744073709549568.0, SQL_C_UBIGINT, 32, 0, 0, {OK, 0, 8, "18446744073709549568"}},
        // NaN and infinities: out of range for every target but text.
        {Src::Dbl, kNaN, SQL_C_LONG, 32, 0, 0, {ERR, RANGE, 0, ""}},
        {Src::Dbl, kNaN, SQL_C_DOUBLE, 32, 0, 0, {ERR, RANGE, 0, ""}},
        {Src::Dbl, kNaN, SQL_C_NUMERIC, 32, 0, 0, {ERR, RANGE, 0, ""}},
        {Src::Dbl, kNaN, SQL_C_BINARY, 32, 0, 0, {ERR, RANGE, 0, ""}},
        {Src::Dbl, kInf, SQL_C_SBIGINT, 32, 0, 0, {ERR, RANGE, 0, ""}},
        {Src::Dbl, -kInf, SQL_C_FLOAT, 32, 0, 0, {ERR, RANGE, 0, ""}},
        {Src::Dbl, kInf, SQL_C_CHAR, 32, 0, 0, {OK, 0, 3, "inf"}},
        {Src::Dbl, 1e39, SQL_C_FLOAT, 32, 0, 0, {ERR, RANGE, 0, ""}},
        {Src::Dbl, 3e38, SQL_C_FLOAT, 32, 0, 0, {OK, 0, 4, "3.00000001e+38"}},
        // FLT_MAX as printed rounds to FLT_MAX; what rounds to infinity is out of range.
        {Src::Dbl, 3.4028235e38, SQL_C_FLOAT, 32, 0, 0, {OK, 0, 4, "3.40282347e+38"}},
        {Src::Dbl, -3.4028235e38, SQL_C_FLOAT, 32, 0, 0, {OK, 0, 4, "-3.40282347e+38"}},
        {Src::Dbl, 3.4028236e38, SQL_C_FLOAT, 32, 0, 0, {ERR, RANGE, 0, ""}},
        // Text: the shortest that reads back as the same double.
        {Src::Dbl, 0.1, SQL_C_CHAR, 32, 0, 0, {OK, 0, 3, "0.1"}},
        {Src::Dbl, -0.0, SQL_C_CHAR, 32, 0, 0, {OK, 0, 2, "-0"}},
        {Src::Dbl, 1.0 / 3, SQL_C_CHAR, 5, 0, 0, {INFO, TRUNC, 18, "0.33"}},
        {Src::Dbl, 1.0, SQL_C_BINARY, 4, 0, 0, {ERR, RANGE, 0, ""}},
        {Src::Dbl, 1.0, SQL_C_BINARY, 8, 0, 0, {OK, 0, 8, "000000000000F03F"}},
        {Src::Dbl, 1.0, SQL_C_TIME, 32, 0, 0, {ERR, TYPE, 0, ""}},
        // SQL_C_NUMERIC from a double: the double's shortest decimal digits, exactly.
        {Src::Dbl, 123.456, SQL_C_NUMERIC, 32, 2, 0, {INFO, FRAC, 19, "15,2:123.45"}},
        {Src::Dbl, 123.45, SQL_C_NUMERIC, 32, 2, 0, {OK, 0, 19, "15,2:123.45"}},
        {Src::Dbl, -0.05, SQL_C_NUMERIC, 32, 3, 0, {OK, 0, 19, "15,3:-0.050"}},
        {Src::Dbl, 4294967296.0, SQL_C_NUMERIC, 32, 0, 0, {OK, 0, 19, "15,0:4294967296"}},
        {Src::Dbl, 1e16, SQL_C_NUMERIC, 32, 0, 18, {OK, 0, 19, "18,0:10000000000000000"}},
        {Src::Dbl, 1e19, SQL_C_NUMERIC, 32, 0, 18, {ERR, RANGE, 0, ""}},
        {Src::Dbl, 1e20, SQL_C_NUMERIC, 32, 0, 0, {OK, 0, 19, "21,0:100000000000000000000"}},
        {Src::Dbl, 1e37, SQL_C_NUMERIC, 32, 0, 0, {OK, 0, 19, "38,0:10000000000000000000000000000000000000"}},
        {Src::Dbl, 1e38, SQL_C_NUMERIC, 32, 0, 0, {ERR, RANGE, 0, ""}},
        {Src::Dbl, 1e30, SQL_C_NUMERIC, 32, 10, 0, {ERR, RANGE, 0, ""}},
        {Src::Dbl, 0.004, SQL_C_NUMERIC, 32, 2, 0, {INFO, FRAC, 19, "15,2:0.00"}},
        // Reals: their own digits, not those of the widened double.
        {Src::Flt, 0.1, SQL_C_CHAR, 32, 0, 0, {OK, 0, 3, "0.1"}},
        {Src::Flt, 0.1, SQL_C_NUMERIC, 32, 1, 0, {OK, 0, 19, "7,1:0.1"}},
        {Src::Flt, 0.1, SQL_C_DOUBLE, 32, 0, 0, {OK, 0, 8, "0.10000000149011612"}},
        {Src::Flt, 2147483648.0, SQL_C_LONG, 32, 0, 0, {ERR, RANGE, 0, ""}},
        {Src::Flt, kNaN, SQL_C_SHORT, 32, 0, 0, {ERR, RANGE, 0, ""}},
        {Src::Flt, 1.0, SQL_C_BINARY, 4, 0, 0, {OK, 0, 4, "0000803F"}},
    };
    for (const Case& c : cases) {
        // Run receives the case's buffer length and calls the lambda with the destination it
        // prepared. The lambda forwards everything to Convert together with the case.
        const auto o = convtest::Run(c.dstLen, [&](void* d, SQLLEN l, SQLLEN* len, int* err) {
            return Convert(c, d, l, len, err);
        });
        // The trace message names the source by its enumerator index and the target by its numeric
        // C type code, so a failing row can be found in the table.
        convtest::Check(o, c.cType, c.expect,
                        "source " + std::to_string(static_cast<int>(c.src)) + " value " + std::to_string(c.value) +
                            " to " + std::to_string(c.cType));
    }
}

// A clean, exact conversion returns SQL_SUCCESS_WITH_INFO when err already holds
// ERR_DATA_WAS_TRUNCATED, and it leaves that code in place.
TEST(ConvNum, EarlierTruncationMarksTheRow) {
    // 01004 left by an earlier column of the row turns a clean conversion into a warning,
    // and an exact value keeps it.
    int err = ERR_DATA_WAS_TRUNCATED;
    // Four bytes, the width SQL_C_LONG reports in the table. The call passes a buffer length of 0,
    // yet the value is still written.
    int32_t v = 0;
    SQLLEN len = 0;
    EXPECT_EQ(ConvertDOUBLE(7.0, SQL_C_LONG, &v, 0, &len, &err, 0, 0), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(err, ERR_DATA_WAS_TRUNCATED);
    EXPECT_EQ(v, 7);
}

// 2^32 is 1 followed by four zero bytes in the little-endian magnitude. A positive value gets sign
// 1, the same convention NumericToText reads below.
TEST(ConvNum, NumericMagnitudeBytes) {
    // 2^32 needs the fifth byte; the bytes are little-endian.
    SQL_NUMERIC_STRUCT n{};
    int err = 0;
    ASSERT_EQ(DoubleToNumeric(4294967296.0, &n, 0, 0, &err), SQL_SUCCESS);
    // The array is zero-filled past byte 4, so the memcmp over SQL_MAX_NUMERIC_LEN also requires
    // every higher byte to stay zero.
    const unsigned char expected[SQL_MAX_NUMERIC_LEN] = {0, 0, 0, 0, 1};
    EXPECT_EQ(std::memcmp(n.val, expected, sizeof expected), 0);
    EXPECT_EQ(n.sign, 1);
}

// The magnitude is read little-endian, the scale places the decimal point and sign 0 means
// negative. For example {0x39, 0x30} is 0x3039, or 12345; scale 2 makes it 123.45 and sign 0 adds
// the minus.
TEST(ConvNum, NumericToExactText) {
    struct Case {
        std::initializer_list<unsigned char> val;
        int scale;
        int sign;
        const char* text;
    };
    // Zero keeps its scale's fraction ("0.00") and drops the minus although sign is 0. A negative
    // scale on zero gives "0", not a run of zeros. Sixteen 0xFF bytes are the largest magnitude,
    // 2^128-1, which has 39 digits.
    const Case cases[] = {
        {{0x39, 0x30}, 2, 0, "-123.45"},
        {{5}, 3, 1, "0.005"},
        {{123}, -2, 1, "12300"},
        {{0}, 2, 0, "0.00"},
        {{0}, -3, 1, "0"},
        {{0x15, 0x81, 0xE9, 0x7D, 0xF4, 0x10, 0x22, 0x11}, 0, 1, "1234567890123456789"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         0, 1, "340282366920938463463374607431768211455"},
    };
    for (const Case& c : cases) {
        // Value-initialized, so val bytes beyond the list and every other field start at zero.
        SQL_NUMERIC_STRUCT n{};
        std::copy(c.val.begin(), c.val.end(), n.val);
        n.scale = static_cast<SQLSCHAR>(c.scale);
        n.sign = static_cast<SQLCHAR>(c.sign);
        char text[NUMERIC_TEXT_MAX];
        NumericToText(&n, text, sizeof text);
        EXPECT_STREQ(text, c.text);
    }
    // The widest forms fit the documented size.
    SQL_NUMERIC_STRUCT n{};
    // Largest magnitude with sign 0, giving a negative value, for the two longest renderings.
    std::fill(std::begin(n.val), std::end(n.val), 0xFF);
    n.sign = 0;
    char text[NUMERIC_TEXT_MAX];
    // Scale -128 appends 128 zeros after the 39 digits: 1 + 39 + 128 = 168 characters, the longest
    // form, so NUMERIC_TEXT_MAX must hold that plus the terminator.
    n.scale = -128;
    NumericToText(&n, text, sizeof text);
    EXPECT_EQ(std::string(text), "-340282366920938463463374607431768211455" + std::string(128, '0'));
    // Scale 127 puts 127 digits after the point, 88 leading zeros and then the 39 digits, plus
    // "-0.", for 130 characters.
    n.scale = 127;
    NumericToText(&n, text, sizeof text);
    EXPECT_EQ(std::string(text), "-0." + std::string(127 - 39, '0') + "340282366920938463463374607431768211455");
}

}  // namespace
