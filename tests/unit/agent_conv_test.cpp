// Value conversion between the server's layouts and the dataset's internal types: fetched
// values into every internal type with cuts to the element, and parameter values into the
// server's layouts, with the refusals of values the server cannot take.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "drv_pro9/db_conv.h"
#include "drv_pro9/db_types.h"
#include "drv_pro9/oa_err.h"
#include "tests/unit/agent_conv_support.h"
#include "tests/unit/dataset_fixture.h"
#include "util/errcode.h"

namespace {

using namespace convtest;

// True for the fuzzed parameter types whose server element is not text: the binaries, the unsigned
// integers (SMALLINT, INTEGER and BIGINT on the server) and time. The last loop checks for a
// trailing NUL only on the other types.
bool IsNotTextParam(int32_t t) {
    return t == DS_BINARY || t == DS_VARBINARY8 || t == DS_VARBINARY16 || t == DS_VARBINARY32 ||
           t == DS_UTINYINT || t == DS_USHORT || t == DS_ULONG || t == DS_TIME;
}

// One fetch conversion: a label, the server type, the raw source element, the internal type and
// its element width, and what RenderDs is expected to show for the filled element.
struct FetchCase {
    const char* what;
    int32_t server;
    std::string src;
    int32_t ds;
    uint32_t width;
    const char* expected;
};

// Each case converts one source element into row 1 of a two-row column. The cases sit just inside
// their limits, so the refusal test can take one byte less. For example, the UTF-8 text is six
// bytes (é takes two), and a NUL-ended CHARZ needs 7 ≤ 10. As UCS-2 it is five units: 12 bytes
// with the NUL fit 14, and a fixed WCHAR of exactly 10 bytes needs no NUL.
TEST(AgentConv, FetchedValuesFillEveryInternalTypeWithinTheElement) {
    const std::string numeric = NumericElem("-12.50", 10);
    // INT64_MIN gives the longest BIGINT text: 20 characters with the sign, 21 with the NUL, and
    // 42 bytes as UCS-2.
    const std::string big = Bytes(INT64_MIN);
    // Fifty nines as NUMERIC text need 51 bytes with the NUL, which fits the 54-byte element.
    const std::string fifty(50, '9');
    const FetchCase cases[] = {
        {"text", ESQL_VARCHAR, TextElem(kHello, 8), DS_CHARZ, 10, "h\xC3\xA9llo"},
        {"source without NUL", ESQL_CHARACTER, TextElem("abcdef", 4), DS_CHARZ, 10, "abcd"},
        {"text to UCS-2", ESQL_VARCHAR, TextElem(kHello, 8), DS_WCHARZ, 14, "h\xC3\xA9llo"},
        {"text to fixed UCS-2", ESQL_VARCHAR, TextElem(kHello, 8), DS_WCHAR, 10, "h\xC3\xA9llo"},
        {"text into fixed CHAR", ESQL_VARCHAR, TextElem(kHello, 8), DS_CHAR, 6, "h\xC3\xA9llo"},
        {"NUMERIC as text", ESQL_NUMERIC, numeric, DS_CHARZ, 13, "-12.50"},
        {"NUMERIC to UCS-2", ESQL_NUMERIC, numeric, DS_WCHARZ, 28, "-12.50"},
        {"NUMERIC of 50 digits", ESQL_NUMERIC, NumericElem(fifty, 50), DS_CHARZ, 54, fifty.c_str()},
        {"BIGINT as text", ESQL_BIGINT, big, DS_CHARZ, 21, "-9223372036854775808"},
        {"BIGINT to UCS-2", ESQL_BIGINT, big, DS_WCHARZ, 42, "-9223372036854775808"},
        {"DATE", ESQL_DATE, Bytes(ESQL_DATE_VALUE{2012, 3, 4}), DS_DATE, 6, "2012-3-4"},
        {"TIME", ESQL_TIME, Bytes(ESQL_TIME_VALUE{13, 14, 15, {0, 0, 0}}), DS_TIME, 6, "13:14:15"},
        {"TIMESTAMP", ESQL_TIMESTAMP, Bytes(ESQL_TIMESTAMP_VALUE{2012, 3, 4, 13, 14, 15, 0, 123}), DS_TIMESTAMP,
         16, "2012-3-4 13:14:15.123000000"},
        {"BINARY padded", ESQL_BINARY, BinaryElem(3, "abc"), DS_BINARY, 5, "6162630000"},
        {"VARBINARY by reference", ESQL_VARBINARY, BinaryElem(3, "abc"), DS_LONGBINARY, 16, "3:616263"},
        {"negative byte count", ESQL_BINARY, BinaryElem(-5, "abc"), DS_LONGBINARY, 16, "0:"},
    };
    for (const FetchCase& c : cases) {
        // The value goes into row 1, so any byte written before the element lands in row 0, which
        // must stay zero.
        auto ds = dsfix::Make({{c.ds, c.width}}, 2);
        auto src = reinterpret_cast<const unsigned char*>(c.src.data());
        const unsigned char* cursor = src;
        // The third argument is the target row. The last two are the source element length and the
        // server type that picks the conversion rule.
        ASSERT_EQ(db_ConvDBMSToKVR(&cursor, &ds->cols[0], 1, static_cast<uint32_t>(c.src.size()), c.server), 0)
            << c.what;
        EXPECT_EQ(cursor, src + c.src.size()) << c.what;   // one element on
        // RenderDs shows binary as hex, and by-reference binary as count:hex.
        EXPECT_EQ(RenderDs(&ds->cols[0], 1), c.expected) << c.what;
        // Row 0 and the spare byte stay untouched: nothing is written past the element.
        for (uint32_t k = 0; k < c.width; ++k)
            ASSERT_EQ(ds->cols[0].data[k], 0) << c.what;
        // Offset 2 * width is the first byte past row 1.
        EXPECT_EQ(ds->cols[0].data[2 * c.width], 0) << c.what;
    }
}

// A value longer than its element is refused with 57 (22001), its element left as it was:
// never a text, a number's text or a binary value cut short.
TEST(AgentConv, FetchedValuesLongerThanTheElementAreRefused) {
    const std::string numeric = NumericElem("-12.50", 10);
    const struct {
        const char* what;
        int32_t server;
        std::string src;
        int32_t ds;
        uint32_t width;
    } cases[] = {
        {"text", ESQL_VARCHAR, TextElem(kHello, 8), DS_CHARZ, 6},   // six bytes and the NUL
        {"text into fixed CHAR", ESQL_VARCHAR, TextElem(kHello, 8), DS_CHAR, 5},
        {"text to UCS-2", ESQL_VARCHAR, TextElem(kHello, 8), DS_WCHARZ, 10},
        {"text to fixed UCS-2", ESQL_VARCHAR, TextElem(kHello, 8), DS_WCHAR, 8},
        {"NUMERIC", ESQL_NUMERIC, numeric, DS_CHARZ, 6},
        {"BIGINT", ESQL_BIGINT, Bytes(INT64_MIN), DS_CHARZ, 20},
        {"BINARY", ESQL_BINARY, BinaryElem(3, "abc"), DS_BINARY, 2},
    };
    for (const auto& c : cases) {
        auto ds = dsfix::Make({{c.ds, c.width}}, 2);
        auto src = reinterpret_cast<const unsigned char*>(c.src.data());
        const unsigned char* cursor = src;
        // Each width is one short of what the value needs. For example, BIGINT into 20 bytes fails
        // because INT64_MIN needs 20 characters plus a NUL.
        EXPECT_EQ(db_ConvDBMSToKVR(&cursor, &ds->cols[0], 1, static_cast<uint32_t>(c.src.size()), c.server),
                  ERR_STRING_DATA_RIGHT_TRUNCATION)
            << c.what;
        // Rows 0 and 1 and the byte after them are all checked: a refused value leaves no partial
        // write behind.
        for (uint32_t k = 0; k <= 2 * c.width; ++k)
            ASSERT_EQ(ds->cols[0].data[k], 0) << c.what;
    }
}

// A fetched column converts in one call, with loops of its own for BIGINT text and dates:
// every row holds what the value-by-value conversion writes, the whole element included,
// and a NULL row keeps what it held.
TEST(AgentConv, FetchedColumnMatchesTheConversionOfEachValue) {
    LogLines quiet;           // the short DATE logs its refusal
    const std::string null;   // an empty source marks a NULL row
    const struct {
        const char* what;
        int32_t server;
        // Every row's source element has this fixed length; the rows lie back to back in one
        // buffer.
        uint32_t srcLen;
        int32_t ds;
        uint32_t width;
        std::vector<std::string> rows;
    } cases[] = {
        {"BIGINT text", ESQL_BIGINT, 8, DS_CHARZ, 21, {Bytes(INT64_MIN), Bytes(int64_t{0}), null, Bytes(INT64_MAX)}},
        {"BIGINT text cut", ESQL_BIGINT, 8, DS_CHARZ, 9, {Bytes(int64_t{12345678}), Bytes(int64_t{-123456789})}},
        {"BIGINT into UCS-2", ESQL_BIGINT, 8, DS_WCHARZ, 42, {Bytes(int64_t{-7}), null}},
        {"DATE", ESQL_DATE, 4, DS_DATE, 6, {Bytes(ESQL_DATE_VALUE{2024, 2, 29}), null, Bytes(ESQL_DATE_VALUE{1, 1, 1})}},
        {"DATE too short", ESQL_DATE, 2, DS_DATE, 6, {Bytes(int16_t{1})}},
        {"text", ESQL_VARCHAR, 8, DS_CHARZ, 6, {TextElem(kHello, 8), null, TextElem("ab", 8)}},
    };
    for (const auto& c : cases) {
        const auto n = static_cast<int32_t>(c.rows.size());
        std::string src;
        // A NULL row gets srcLen zero bytes; other rows are cut to srcLen. The short DATE case is
        // therefore a 2-byte element of a type that normally takes 4.
        for (const std::string& r : c.rows)
            src += r.empty() ? std::string(c.srcLen, '\0') : r.substr(0, c.srcLen);
        // Both columns have the same shape: whole is filled by the column call, each by one value
        // call per row.
        auto whole = dsfix::Make({{c.ds, c.width}}, n);
        auto each = dsfix::Make({{c.ds, c.width}}, n);
        for (auto* ds : {whole.get(), each.get()}) {
            // The 0xAB filler makes bytes that neither call writes visible. The NULL rows, and the
            // tail of an element past a shorter value, must match between the two.
            std::memset(ds->cols[0].data, 0xAB, static_cast<size_t>(n) * c.width);
            for (int32_t r = 0; r < n; ++r)
                ds->cols[0].indicators[r] = c.rows[r].empty() ? DS_IND_NULL : 0;
        }
        auto data = reinterpret_cast<const unsigned char*>(src.data());
        int expected = 0;
        // Converting stops at the first non-zero code, which the column call must then return. In
        // "BIGINT text cut", 12345678 fits 9 bytes with its NUL, but -123456789 needs 11, so the
        // expected code is the truncation refusal.
        for (int32_t r = 0; r < n && expected == 0; ++r) {
            const unsigned char* cursor = data + static_cast<size_t>(r) * c.srcLen;
            // NULL rows are not converted value by value, so the column call must also leave their
            // filler as it was.
            if (!c.rows[r].empty())
                expected = db_ConvDBMSToKVR(&cursor, &each->cols[0], r, c.srcLen, c.server);
        }
        EXPECT_EQ(db_ConvDBMSColumnToKVR(data, c.srcLen, c.server, &whole->cols[0], n), expected) << c.what;
        // The whole data region of both columns is compared, not only the rows that were written.
        EXPECT_EQ(Hex(whole->cols[0].data, static_cast<size_t>(n) * c.width),
                  Hex(each->cols[0].data, static_cast<size_t>(n) * c.width))
            << c.what;
    }
}

// The 32000-byte source holds a 4-byte count and 31996 data bytes. Its count claims 40000, but the
// stored reference length is capped at DB_BINARY_MAX.
TEST(AgentConv, FetchedBinaryCountIsBoundedByItsElement) {
    auto ds = dsfix::Make({{DS_LONGBINARY, 16}}, 1);
    std::string src = BinaryElem(40000, std::string(31996, 'x'));
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(src.data());
    ASSERT_EQ(db_ConvDBMSToKVR(&cursor, &ds->cols[0], 0, 32000, ESQL_BINARY), 0);
    DS_REFVAL ref;
    // The reference is copied out of the element bytes rather than read through a cast.
    std::memcpy(&ref, ds->cols[0].data, sizeof ref);
    EXPECT_EQ(ref.length, DB_BINARY_MAX);

    // A second value for the same element replaces the first block (the dataset owns it).
    std::string next = BinaryElem(1, "z");
    cursor = reinterpret_cast<const unsigned char*>(next.data());
    // Row 0 already holds a block from the first conversion; the new one-byte value takes its
    // place.
    ASSERT_EQ(db_ConvDBMSToKVR(&cursor, &ds->cols[0], 0, 32000, ESQL_BINARY), 0);
    EXPECT_EQ(RenderDs(&ds->cols[0], 0), "1:7a");

    // While this object lives, allocation is made to fail, so the replacement block cannot be had
    // and the call reports the allocation failure.
    dsfix::FailAfter none(0);
    cursor = reinterpret_cast<const unsigned char*>(next.data());
    EXPECT_EQ(db_ConvDBMSToKVR(&cursor, &ds->cols[0], 0, 32000, ESQL_BINARY), ERR_MEMORY_ALLOCATION_FAILURE);
}

// Conversions with no rule fail with ERR_GENERAL_ERROR and write exactly one log line. The cases
// are an INTEGER into a long, a DATE from a 2-byte element, and a NUMERIC whose digit count the
// renderer cannot handle.
TEST(AgentConv, FetchedConversionsWithoutARuleFail) {
    LogLines log;
    std::string four = Bytes(int32_t{7});
    std::string bad = NumericElem("1", 5);
    bad[3] = 60;   // more digits than the layout holds
    struct Case {
        int32_t server;
        std::string src;
        int32_t ds;
        uint32_t width;
        const char* line;
    } cases[] = {
        {ESQL_INTEGER, four, DS_SLONG, 4, "db_ConvDBMSToKVR: Unhandled conversion\n"},
        {ESQL_DATE, Bytes(int16_t{1}), DS_DATE, 6, "db_ConvDBMSToKVR: Unhandled conversion\n"},
        {ESQL_NUMERIC, bad, DS_CHARZ, 40, "db_ConvDBMSToKVR: cannot render a value of type 2\n"},
    };
    for (const Case& c : cases) {
        // The log is cleared for each case, so the size check counts only this conversion's lines.
        log.lines.clear();
        auto ds = dsfix::Make({{c.ds, c.width}}, 1);
        const unsigned char* cursor = reinterpret_cast<const unsigned char*>(c.src.data());
        EXPECT_EQ(db_ConvDBMSToKVR(&cursor, &ds->cols[0], 0, static_cast<uint32_t>(c.src.size()), c.server),
                  ERR_GENERAL_ERROR);
        ASSERT_EQ(log.lines.size(), 1u) << c.line;
        EXPECT_EQ(log.lines[0], c.line);
    }
}

// --- parameters ---------------------------------------------------------------------------

struct ParamCase {
    const char* what;
    int32_t ds;
    uint32_t width;
    std::string bytes;     // the element, or the block of a by-reference value
    int64_t refLength;     // by-reference length, -1 for an element value
    // The server type that db_DsCTypeToDbmsType must choose for the internal type.
    int32_t server;
    // The expected server element size. Wide text gets four bytes per unit plus a NUL: five units
    // give 21, four give 17.
    uint32_t elem;
    const char* expected;
};

// Each internal parameter type maps to a server layout. The element sizes follow from the widths.
// A VARCHAR16 of width 6 loses its 2-byte prefix and keeps 4 characters plus a NUL, making 5. The
// time's nanoseconds 123456789 arrive as 123 milliseconds. A 1-byte count of 9 in a 3-byte element
// yields only the 2 bytes that follow it.
TEST(AgentConv, ParameterValuesTakeTheServersLayouts) {
    const ParamCase cases[] = {
        {"u8", DS_UTINYINT, 1, "\xC8", -1, ESQL_SMALLINT, 2, "200"},
        {"u16", DS_USHORT, 2, Bytes(uint16_t{60000}), -1, ESQL_INTEGER, 4, "60000"},
        {"u32", DS_ULONG, 4, Bytes(uint32_t{4000000000u}), -1, ESQL_BIGINT, 8, "4000000000"},
        {"date", DS_DATE, 6, Bytes(SQL_DATE_STRUCT{2012, 3, 4}), -1, ESQL_DATE, 4, "2012-3-4"},
        {"time", DS_TIME, 6, Bytes(SQL_TIME_STRUCT{13, 14, 15}), -1, ESQL_TIME, 6, "13:14:15|000"},
        {"timestamp keeps milliseconds", DS_TIMESTAMP, 16,
         Bytes(SQL_TIMESTAMP_STRUCT{2012, 3, 4, 13, 14, 15, 123456789}), -1, ESQL_TIMESTAMP, 10,
         "2012-3-4 13:14:15.123|0"},
        {"fixed binary", DS_BINARY, 3, "abc", -1, ESQL_BINARY, 32000, "3:616263"},
        {"binary by reference", DS_LONGBINARY, 16, "xyz", 3, ESQL_VARBINARY, 32000, "3:78797a"},
        {"binary, 1-byte length", DS_VARBINARY8, 5, "\x02" "ab", -1, ESQL_VARBINARY, 32000, "2:6162"},
        {"1-byte length past the element", DS_VARBINARY8, 3, "\x09" "ab", -1, ESQL_VARBINARY, 32000, "2:6162"},
        {"binary, 2-byte length", DS_VARBINARY16, 6, Prefixed(uint16_t{3}, "abc"), -1, ESQL_VARBINARY, 32000,
         "3:616263"},
        {"binary, 4-byte length", DS_VARBINARY32, 8, Prefixed(int32_t{3}, "abc"), -1, ESQL_VARBINARY, 32000,
         "3:616263"},
        {"text by reference", DS_LONGCHAR, 16, "hello", 5, ESQL_VARCHAR, 6, "hello"},
        {"text, 1-byte length", DS_VARCHAR8, 4, "\x03" "abc", -1, ESQL_VARCHAR, 4, "abc"},
        {"text, 2-byte length", DS_VARCHAR16, 6, Prefixed(uint16_t{3}, "abc"), -1, ESQL_VARCHAR, 5, "abc"},
        {"text, 4-byte length", DS_VARCHAR32, 8, Prefixed(int32_t{4}, "abcd"), -1, ESQL_VARCHAR, 5, "abcd"},
        {"4-byte length past the element", DS_VARCHAR32, 8, Prefixed(int32_t{99}, "abcd"), -1, ESQL_VARCHAR, 5,
         "abcd"},
        {"fixed UCS-2", DS_WCHAR, 10, U16(kHello), -1, ESQL_CHARACTER, 21, "h\xC3\xA9llo"},
        {"UCS-2 up to its NUL", DS_WCHARZ, 8, U16("h\xC3\xA9"), -1, ESQL_VARCHAR, 17, "h\xC3\xA9"},
        {"UCS-2 by reference", DS_LONGWCHAR, 16, U16(kHello), 5, ESQL_VARCHAR, 21, "h\xC3\xA9llo"},
        {"UCS-2 after a count", DS_WVARCHAR32, 12, Prefixed(int32_t{2}, U16("h\xC3\xA9!")), -1, ESQL_VARCHAR, 17,
         "h\xC3\xA9"},
    };
    for (const ParamCase& c : cases) {
        bool convert = false;
        ASSERT_EQ(db_DsCTypeToDbmsType(c.ds, &convert), c.server) << c.what;
        // Every mapped type here needs a conversion, not a plain copy.
        ASSERT_TRUE(convert) << c.what;
        // Row 1 holds the value between two NULL rows.
        auto ds = dsfix::Make({{c.ds, c.width}}, 3);
        if (c.refLength >= 0)
            PutRef(&ds->cols[0], 1, c.bytes, static_cast<uint32_t>(c.refLength));
        else
            Put(&ds->cols[0], 1, c.bytes);
        DB_VALBUF out;
        // This converts rows 0 to 2. The fifth argument is the parameter number the error messages
        // name.
        ASSERT_EQ(db_ConvKVRToDBMS(&ds->cols[0], 0, 3, &out, 1, nullptr), 0) << c.what;
        EXPECT_EQ(out.elemSize, c.elem) << c.what;
        EXPECT_EQ(out.rows, 3) << c.what;
        EXPECT_EQ(RenderServer(c.server, out.elem(1), out.elemSize), c.expected) << c.what;
        // NULL rows reach the server as all-zero elements.
        for (int32_t row : {0, 2})
            for (uint32_t k = 0; k < out.elemSize; ++k)
                ASSERT_EQ(out.elem(row)[k], 0) << c.what << " NULL row " << row;
        // The rows of a single-row binding start at the given row.
        DB_VALBUF one;
        ASSERT_EQ(db_ConvKVRToDBMS(&ds->cols[0], 1, 1, &one, 1, nullptr), 0) << c.what;
        EXPECT_EQ(RenderServer(c.server, one.elem(0), one.elemSize), c.expected) << c.what;
    }
}

// A client told ISO-8859-1 at connect (the ANSI library) gets wide parameter text in that
// code page, not UTF-8 (which it would take for Latin-1 and encode a second time).
TEST(AgentConv, WideTextToALatin1ClientIsNarrowed) {
    auto ds = dsfix::Make({{DS_LONGWCHAR, 16}}, 1);
    const std::string units = U16("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80!");  // é € 😀 !
    PutRef(&ds->cols[0], 0, units, static_cast<uint32_t>(units.size() / 2));
    DB_VALBUF out;
    // The trailing true marks the client as ISO-8859-1.
    ASSERT_EQ(db_ConvKVRToDBMS(&ds->cols[0], 0, 1, &out, 1, nullptr, true), 0);
    EXPECT_EQ(RenderServer(ESQL_VARCHAR, out.elem(0), out.elemSize), "\xE9?" "?!");
}

// Wide text reaches the server in the client's code page whatever mix of characters it
// holds: ASCII runs of every length around a word of units, with a character beyond ASCII,
// a pair, a NUL or a lone half of a pair after them. The whole element is compared: bytes
// left behind by a first attempt would show.
TEST(AgentConv, WideTextOfEveryMixReachesTheServerWhole) {
    const std::string u16Hi = U16("\xC3\xA9");  // é
    const std::string pair = U16("\xF0\x9F\x98\x80");  // 😀, two units
    const std::string nul(2, '\0');
    const std::string lone("\x00\xD8", 2);  // a high half alone
    struct Case {
        const char* what;
        std::string units;
        std::string utf8;    // the whole element after the text, NULs included
        // Latin-1 output stops at a NUL unit, while UTF-8 output carries the units after it.
        // Compare "ab" with "ab\0cdefg".
        std::string latin1;  // "" when refused
    } cases[] = {
        {"empty", "", "", ""},
        {"three", U16("abc"), "abc", "abc"},
        {"four", U16("abcd"), "abcd", "abcd"},
        {"nine", U16("abcdefghi"), "abcdefghi", "abcdefghi"},
        {"beyond ASCII in the second word", U16("abcdef") + u16Hi + U16("g"), "abcdef\xC3\xA9g", "abcdef\xE9g"},
        {"beyond ASCII in the tail", U16("abcd") + u16Hi, "abcd\xC3\xA9", "abcd\xE9"},
        {"a pair", U16("abcde") + pair, "abcde\xF0\x9F\x98\x80", "abcde?"},
        {"a NUL in a word", U16("ab") + nul + U16("cdefg"), std::string("ab\0cdefg", 8), "ab"},
        {"a NUL in the tail", U16("abcd") + nul + U16("e"), std::string("abcd\0e", 6), "abcd"},
    };
    for (const Case& c : cases) {
        for (bool latin1 : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (latin1 ? ", ISO-8859-1 client" : ", UTF-8 client"));
            // Reference lengths for wide text count two-byte units, not bytes.
            const uint32_t units = static_cast<uint32_t>(c.units.size() / 2);
            auto ds = dsfix::Make({{DS_LONGWCHAR, 16}}, 1);
            PutRef(&ds->cols[0], 0, c.units, units);
            DB_VALBUF out;
            ASSERT_EQ(db_ConvKVRToDBMS(&ds->cols[0], 0, 1, &out, 1, nullptr, latin1), 0);
            std::string want = latin1 ? c.latin1 : c.utf8;
            // The expected text is padded with NULs to the element size, so leftover bytes
            // anywhere in the element fail the comparison.
            want.resize(out.elemSize, '\0');
            EXPECT_EQ(std::string(reinterpret_cast<char*>(out.elem(0)), out.elemSize), want);
        }
    }
    // Fixed wide text ends at its first NUL unit, wherever it is, or fills its element.
    const std::string ten = U16("abcdefghij");
    // A nulAt of 10 puts no NUL in the text, so all ten units must come through.
    for (size_t nulAt = 0; nulAt <= 10; ++nulAt) {
        SCOPED_TRACE("NUL at " + std::to_string(nulAt));
        std::string units = ten;
        if (nulAt < 10)
            units[2 * nulAt] = units[2 * nulAt + 1] = '\0';
        // Twenty bytes hold the ten units exactly.
        auto ds = dsfix::Make({{DS_WCHAR, 20}}, 1);
        Put(&ds->cols[0], 0, units);
        DB_VALBUF out;
        ASSERT_EQ(db_ConvKVRToDBMS(&ds->cols[0], 0, 1, &out, 1, nullptr), 0);
        std::string want = std::string("abcdefghij").substr(0, nulAt);
        want.resize(out.elemSize, '\0');
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out.elem(0)), out.elemSize), want);
    }
    // Half a pair after ASCII is refused, not replaced, on either client.
    for (bool latin1 : {false, true}) {
        // The lone half follows a short ASCII run inside the text, or a longer run at its end.
        for (const std::string& units : {U16("abcd") + lone + U16("efg"), U16("abcdefgh") + lone}) {
            auto ds = dsfix::Make({{DS_LONGWCHAR, 16}}, 1);
            PutRef(&ds->cols[0], 0, units, static_cast<uint32_t>(units.size() / 2));
            OA_ERRLIST errors;
            DB_VALBUF out;
            // Parameter number 3 goes into the message. The refusal is also appended to the error
            // list with SQLSTATE 22018.
            EXPECT_EQ(db_ConvKVRToDBMS(&ds->cols[0], 0, 1, &out, 3, &errors, latin1),
                      ERR_INVALID_CHARACTER_VALUE_FOR_CAST_SPECIFICATION);
            ASSERT_NE(errors.head, nullptr);
            EXPECT_STREQ(errors.head->sqlstate, "22018");
        }
    }
}

// Narrow text of the Unicode library is ISO-8859-1 and reaches the server as UTF-8: a
// character above 0x7F before, inside or after a run of ASCII, and every character of a
// text whose UTF-8 form is twice its length.
TEST(AgentConv, Latin1TextReachesTheServerAsUtf8) {
    const struct {
        const char* what;
        std::string latin1;
        std::string utf8;
    } cases[] = {
        {"ASCII across words", "abcdefghijklmnopq", "abcdefghijklmnopq"},
        {"high first", "\xE9" "bcdefghij", "\xC3\xA9" "bcdefghij"},
        {"high in the second word", "abcdefghi\xFF" "klm", "abcdefghi\xC3\xBF" "klm"},
        {"high last", "abcdefgh\xE0", "abcdefgh\xC3\xA0"},
        {"all high", std::string(9, '\xE9'), [] {
             std::string s;
             for (int k = 0; k < 9; ++k)
                 s += "\xC3\xA9";
             return s;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto ds = dsfix::Make({{DS_LONGCHAR, 16}}, 2);
        PutRef(&ds->cols[0], 0, c.latin1, static_cast<uint32_t>(c.latin1.size()));
        // A one-byte second row shows that its element is padded to the size the longest row
        // needs.
        PutRef(&ds->cols[0], 1, "x", 1);
        DB_VALBUF out;
        // The final true turns on the narrow ISO-8859-1 to UTF-8 conversion this test checks; the
        // Latin-1 client flag stays false.
        ASSERT_EQ(db_ConvKVRToDBMS(&ds->cols[0], 0, 2, &out, 1, nullptr, false, nullptr, true), 0);
        std::string want = c.utf8;
        want.resize(out.elemSize, '\0');
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out.elem(0)), out.elemSize), want);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out.elem(1)), 2), std::string("x\0", 2));
    }
}

// A by-reference text element is sized for the longest row plus a NUL: "hello" gives 6. Shorter
// rows are NUL-padded to that size.
TEST(AgentConv, ByReferenceTextElementsHoldTheLongestValueAndItsNul) {
    auto ds = dsfix::Make({{DS_LONGCHAR, 16}}, 2);
    PutRef(&ds->cols[0], 0, "hello", 5);
    PutRef(&ds->cols[0], 1, "hi", 2);
    DB_VALBUF out;
    ASSERT_EQ(db_ConvKVRToDBMS(&ds->cols[0], 0, 2, &out, 1, nullptr), 0);
    ASSERT_EQ(out.elemSize, 6u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.elem(0)), 6), std::string("hello\0", 6));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.elem(1)), 6), std::string("hi\0\0\0\0", 6));
}

// Each refused value yields one error naming parameter 2, taken from the fifth argument. Month
// 268, hour 256 and second 300 do not fit a byte. Binary is capped at 31996 bytes, so 31997 and a
// 32000-byte fixed element are refused.
TEST(AgentConv, ParameterValuesTheServerCannotTakeAreRefused) {
    struct Case {
        const char* what;
        int32_t ds;
        uint32_t width;
        std::string bytes;
        int64_t refLength;
        int code;
        const char* state;
        const char* message;
    } cases[] = {
        {"zero date", DS_DATE, 6, Bytes(SQL_DATE_STRUCT{0, 0, 0}), -1, ERR_INVALID_DATETIME_FORMAT, "22007",
         "Invalid datetime value 0000-00-00 in parameter 2"},
        {"zero timestamp", DS_TIMESTAMP, 16, Bytes(SQL_TIMESTAMP_STRUCT{0, 0, 0, 10, 0, 0, 0}), -1,
         ERR_INVALID_DATETIME_FORMAT, "22007", "Invalid datetime value 0000-00-00 in parameter 2"},
        {"month past a byte", DS_DATE, 6, Bytes(SQL_DATE_STRUCT{2012, 268, 4}), -1, ERR_DATE_OVERFLOW, "22008",
         "Datetime field overflow in parameter 2"},
        {"hour past a byte", DS_TIMESTAMP, 16, Bytes(SQL_TIMESTAMP_STRUCT{2012, 1, 4, 256, 0, 0, 0}), -1,
         ERR_DATE_OVERFLOW, "22008", "Datetime field overflow in parameter 2"},
        {"second past a byte", DS_TIME, 6, Bytes(SQL_TIME_STRUCT{1, 2, 300}), -1, ERR_DATE_OVERFLOW, "22008",
         "Datetime field overflow in parameter 2"},
        {"long binary", DS_LONGBINARY, 16, std::string(31997, 'b'), 31997, ERR_STRING_DATA_RIGHT_TRUNCATION,
         "22001", "Binary value of 31997 bytes in parameter 2 is longer than the 31996 bytes a parameter can hold"},
        {"wide fixed binary", DS_BINARY, 32000, std::string(32000, 'b'), -1, ERR_STRING_DATA_RIGHT_TRUNCATION,
         "22001", "Binary value of 32000 bytes in parameter 2 is longer than the 31996 bytes a parameter can hold"},
    };
    for (const Case& c : cases) {
        auto ds = dsfix::Make({{c.ds, c.width}}, 2);
        // Row 0 is a NULL of the same bad value, which is never looked at.
        if (c.refLength >= 0) {
            PutRef(&ds->cols[0], 1, c.bytes, static_cast<uint32_t>(c.refLength));
        } else {
            Put(&ds->cols[0], 0, c.bytes);
            ds->cols[0].indicators[0] = DS_IND_NULL;
            Put(&ds->cols[0], 1, c.bytes);
        }
        OA_ERRLIST errors;
        DB_VALBUF out;
        // Only row 1 is examined, since row 0 is NULL.
        EXPECT_EQ(db_ConvKVRToDBMS(&ds->cols[0], 0, 2, &out, 2, &errors), c.code) << c.what;
        ASSERT_NE(errors.head, nullptr) << c.what;
        EXPECT_STREQ(errors.head->sqlstate, c.state) << c.what;
        EXPECT_STREQ(errors.head->message, c.message) << c.what;
        // Exactly one error is recorded, though two rows were passed.
        EXPECT_EQ(errors.head->next, nullptr);
        // Only the NULL row: nothing to refuse.
        DB_VALBUF nulls;
        EXPECT_EQ(db_ConvKVRToDBMS(&ds->cols[0], 0, 1, &nulls, 2, nullptr), 0) << c.what;
    }

    // The largest binary value still fits its element.
    auto ds = dsfix::Make({{DS_LONGBINARY, 16}}, 1);
    // DB_BINARY_MAX bytes is the largest value accepted, one less than the refused 31997.
    PutRef(&ds->cols[0], 0, std::string(DB_BINARY_MAX, 'b'), DB_BINARY_MAX);
    DB_VALBUF out;
    ASSERT_EQ(db_ConvKVRToDBMS(&ds->cols[0], 0, 1, &out, 1, nullptr), 0);
    int32_t count;
    // The server element starts with a 4-byte count, read here without assuming alignment.
    std::memcpy(&count, out.elem(0), 4);
    EXPECT_EQ(count, static_cast<int32_t>(DB_BINARY_MAX));
}

// An internal long has no parameter conversion; the log line gives the internal type by number.
// Converting four date rows while allocation is made to fail reports
// ERR_MEMORY_ALLOCATION_FAILURE.
TEST(AgentConv, ParameterConversionFailures) {
    LogLines log;
    auto ints = dsfix::Make({{DS_SLONG, 4}}, 1);
    DB_VALBUF out;
    EXPECT_EQ(db_ConvKVRToDBMS(&ints->cols[0], 0, 1, &out, 1, nullptr), ERR_GENERAL_ERROR);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "db_ConvKVRToDBMS: no conversion for internal type 5\n");

    auto dates = dsfix::Make({{DS_DATE, 6}}, 4);
    dsfix::FailAfter none(0);
    EXPECT_EQ(db_ConvKVRToDBMS(&dates->cols[0], 0, 4, &out, 1, nullptr), ERR_MEMORY_ALLOCATION_FAILURE);
}

// Whatever bytes the server leaves in an element, and whatever a parameter element holds,
// a conversion stays inside both elements (the sanitizer build sees every stray byte).
TEST(AgentConv, ArbitraryElementsStayInsideTheirElements) {
    // A fixed seed makes the generator repeat the same sequence on every run. Each draw takes the
    // bits above bit 16 of the new state.
    uint32_t seed = 777;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    auto noise = [&](size_t n) {
        std::string s(n, '\0');
        for (char& c : s)
            c = static_cast<char>(next(4) == 0 ? 0 : next(256));
        return s;
    };
    const int32_t servers[] = {ESQL_CHARACTER, ESQL_VARCHAR, ESQL_NUMERIC, ESQL_BIGINT, ESQL_DATE,
                               ESQL_TIME,      ESQL_TIMESTAMP, ESQL_BINARY, ESQL_VARBINARY};
    for (int iter = 0; iter < 600; ++iter) {
        for (bool wide : {false, true}) {
            // Each iteration pairs a random server type with both its table type and a wide text
            // element.
            int32_t server = servers[next(sizeof servers / sizeof servers[0])];
            // The table's type, or a wide text element, which the converter also fills.
            int32_t ds = wide ? DS_WCHARZ : db_DbmsTypeToDsCType(server, nullptr, nullptr);
            // A random declared length between 1 and 40 gives the server element size, never below
            // one byte.
            uint32_t srcLen = std::max<uint32_t>(db_ServerElemSize(server, 1 + next(40)), 1);
            if (server == ESQL_BINARY || server == ESQL_VARBINARY)
                srcLen = 4 + next(64);   // a short element: the count must not lead past it
            std::string src = noise(srcLen);
            // The width comes from a random length, so elements are often too small for the value.
            uint32_t width = ds_TypeWidth(ds, next(30));
            auto set = dsfix::Make({{ds, width}}, 1);
            const unsigned char* cursor = reinterpret_cast<const unsigned char*>(src.data());
            int rc = db_ConvDBMSToKVR(&cursor, &set->cols[0], 0, srcLen, server);
            // Only success, a refused rule or a truncation refusal is accepted; anything else, or
            // a stray write, fails.
            ASSERT_TRUE(rc == 0 || rc == ERR_GENERAL_ERROR || rc == ERR_STRING_DATA_RIGHT_TRUNCATION) << server << " " << ds << " " << width;
        }
    }
    const int32_t params[] = {DS_UTINYINT,   DS_USHORT,      DS_ULONG,       DS_TIME,       DS_BINARY,
                              DS_VARCHAR8,   DS_VARCHAR16,   DS_VARCHAR32,   DS_VARBINARY8, DS_VARBINARY16,
                              DS_VARBINARY32, DS_WCHAR,      DS_WCHARZ,      DS_WVARCHAR32};
    for (int iter = 0; iter < 600; ++iter) {
        int32_t ds = params[next(sizeof params / sizeof params[0])];
        uint32_t width = ds_TypeWidth(ds, next(40));
        auto set = dsfix::Make({{ds, width}}, 2);
        for (int32_t r = 0; r < 2; ++r)
            Put(&set->cols[0], r, noise(width));
        DB_VALBUF out;
        // Parameter number 1 is used for any message.
        int rc = db_ConvKVRToDBMS(&set->cols[0], 0, 2, &out, 1, nullptr);
        // Noise in wide text may hold half of a surrogate pair, which is refused.
        ASSERT_TRUE(rc == 0 || rc == ERR_DATE_OVERFLOW || rc == ERR_STRING_DATA_RIGHT_TRUNCATION ||
                    rc == ERR_INVALID_CHARACTER_VALUE_FOR_CAST_SPECIFICATION)
            << ds;
        // A text element that converted still ends in a NUL, however long its noise was.
        if (rc == 0 && !IsNotTextParam(ds)) {
            for (int32_t r = 0; r < 2; ++r)   // text elements keep their NUL
                ASSERT_EQ(out.elem(r)[out.elemSize - 1], 0) << ds << " " << width;
        }
    }
}


}  // namespace
