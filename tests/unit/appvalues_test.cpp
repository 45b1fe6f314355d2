// The one inbound road of application buffers: a parameter (SQLExecute), a SQLSetPos row
// and a SQLBulkOperations row given the same C type, buffer and length/indicator make the
// same dataset cell, or are refused with the same code, from one table of cases; the
// lengths that mean something to one call alone (SQL_DEFAULT_PARAM to a parameter,
// SQL_COLUMN_IGNORE to a row) are the only differences. Against the scripted agent, whose
// slots 12, 37 and 42 render the cell they are handed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "conn_fixture.h"
#include "stmt_table_fixture.h"
#include "driver/exec/appvalues.h"
#include "driver/handlers/fetch.h"
#include "driver/handlers/lifecycle.h"
#include "driver/handlers/params.h"
#include "driver/handlers/stmtattr.h"
#include "driver/handlers/stmttext.h"
#include "driver/objects/desc.h"
#include "exec_fixture.h"
#include "util/dsrow.h"
#include "util/errcode.h"
#include "util/utheap.h"

namespace {

using namespace conn_fixture;

// "type ind hex-of-the-element", the cell of column col, row 0.
std::string Render(const DATASET* ds, uint16_t col) {
    if (ds == nullptr || col >= ds->colsUsed || ds->rowsUsed < 1)
        return "no cell";
    const DATASET_COL& c = ds->cols[col];
    std::string out = std::to_string(c.type) + " " + std::to_string(c.indicators[0]) + " ";
    const auto* e = static_cast<const unsigned char*>(ds_Elem(&c, 0));
    for (uint32_t i = 0; i < c.width; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", e[i]);
        out += hex;
    }
    return out;
}

std::string g_seen;  // the cell the last slot 37 or 42 was handed

int FakeSetPos(uint32_t, int32_t, uint16_t, uint16_t, uint16_t** status, int32_t* count, DATASET* image,
               const uint16_t*, uint16_t) {
    g_seen = Render(image, 1);
    *count = 1;
    *status = static_cast<uint16_t*>(uh_Malloc(sizeof(uint16_t)));
    **status = SQL_ROW_UPDATED;
    return 0;
}
int FakeBulk(uint32_t, uint16_t, const int32_t*, uint32_t n, DATASET* image, const uint16_t*, uint16_t,
             uint16_t** status, uint32_t* count, DS_ROWSET**) {
    g_seen = Render(image, 1);
    *count = n;
    *status = static_cast<uint16_t*>(uh_Calloc(n, sizeof(uint16_t)));
    for (uint32_t i = 0; i < n; ++i)
        (*status)[i] = SQL_ROW_UPDATED;
    return 0;
}
int Prepare(uint32_t, const char*) { return 0; }
int16_t g_paramSqlType = SQL_VARCHAR;
int DescribeParams(uint32_t, uint16_t* count, COLDESC** descs) {
    *count = 1;
    *descs = static_cast<COLDESC*>(std::calloc(1, sizeof(COLDESC)));
    std::strcpy((*descs)[0].name, "p");
    (*descs)[0].sqlType = g_paramSqlType;
    (*descs)[0].columnSize = 20;
    return 0;
}

const OA_OPTABLE kTable = [] {
    OA_OPTABLE t = stmt_table::StmtTable();
    t.DRV_Prepare = Prepare;
    t.DRV_DescribeParams = DescribeParams;
    t.DRV_SetPos = FakeSetPos;
    t.DRV_BulkOperations = FakeBulk;
    exec_fixture::AddExecSlots(&t);
    return t;
}();

int BindTable(OA_OPHOLDER* holder) {
    holder->state = 0;
    holder->ops = &kTable;
    return 0;
}

// One case: the buffer as the application leaves it, the pieces it sends at execution
// when asked, and the cell every road makes ("refused <code>" when the call fails).
struct Case {
    const char* name;
    SQLSMALLINT cType;
    SQLSMALLINT sqlType;
    std::string bytes;  // the buffer's bytes; NUL-padded to 32
    SQLLEN len;         // the length/indicator
    std::vector<std::string> pieces;
    std::string cell;
    std::optional<std::string> asParameter = std::nullopt;  // where a parameter's differs
};

enum class Road { Parameter, SetPosRow, BulkRow };

class AppValuesTest : public ConnTest {
protected:
    void SetUp() override {
        ConnTest::SetUp();
        exec_fixture::g_exec = &exec;
        ConnSetOpTableBinder(BindTable);
        ConnOpen(conn, 'A');
        ASSERT_EQ(conn->state, CONN_CONNECTED);
        conn->cn_hasParamOp = 1;
        conn->cn_hasV2DAE = 0;
        conn->cn_hasScrlCurs = 1;
    }
    void TearDown() override {
        ConnTest::TearDown();
        exec_fixture::g_exec = nullptr;
    }

    STMT* NewStmt() {
        SQLHANDLE h = nullptr;
        EXPECT_EQ(DoAllocStmt(conn, OutHandleArgs{&h}), SQL_SUCCESS);
        return static_cast<STMT*>(hdl_Lookup(&Drv().stmtTable, HandleId(h)));
    }

    // A keyset cursor on a rowset of one row of (id integer, v of the case's SQL type),
    // id bound to a key that is written, v to the case's buffer.
    void OpenRowset(STMT* stmt, const Case& c) {
        ASSERT_EQ(DoPrepare(stmt, SqlTextArgs{"SELECT id, v FROM t", SQL_NTS}), SQL_SUCCESS);
        stmt->flags |= STMT_FLAG_CURSOR_OPEN;
        COLDESC* descs = ds_ColDescAlloc(2);
        descs[0].sqlType = SQL_INTEGER;
        descs[1].sqlType = c.sqlType;
        stmt->resultDescs.adopt(descs, 2);
        stmt->resultDescsLoaded = true;
        APP_CURSOR& cur = stmt->cursor;
        cur.cursorType = SQL_CURSOR_KEYSET_DRIVEN;
        cur.concurrency = SQL_CONCUR_VALUES;
        cur.useBookmarks = SQL_UB_VARIABLE;
        cur.rowsetSize = 1;
        cur.rowsetStart = 1;
        cur.position = 1;
        ASSERT_EQ(ds_RowsetNew(&cur.rowset, 1), 0);
        cur.rowset->rowStatus[0] = SQL_ROW_SUCCESS;
        ASSERT_EQ(DoBindCol(stmt, BindColArgs{1, SQL_C_SLONG, &key, 0, &keyLen}), SQL_SUCCESS);
        ASSERT_EQ(DoBindCol(stmt, BindColArgs{2, c.cType, buffer, sizeof buffer, &len}), SQL_SUCCESS);
        // The bookmark column as SQLBindCol leaves it (the scripted agent offers no bookmark
        // persistence to ask about).
        BINDCOL mark;
        mark.column = 0;
        mark.cType = SQL_C_UBIGINT;
        mark.data = &bookmark;
        mark.bufferLength = sizeof bookmark;
        stmt->boundCols.push_back(mark);
    }

    // Runs the case on the road: the cell it made, or its refusal.
    std::string Run(Road road, const Case& c) {
        std::memset(buffer, 0, sizeof buffer);
        std::memcpy(buffer, c.bytes.data(), c.bytes.size());
        len = c.len;
        g_seen = "no call";
        exec.values.clear();
        STMT* stmt = NewStmt();
        if (stmt == nullptr)
            return "no statement";
        SQLRETURN rc = SQL_ERROR;
        switch (road) {
        case Road::Parameter:
            g_paramSqlType = c.sqlType;
            EXPECT_EQ(DoPrepare(stmt, SqlTextArgs{"INSERT INTO t VALUES (?)", SQL_NTS}), SQL_SUCCESS);
            EXPECT_EQ(DoBindParameter(stmt, BindParameterArgs{1, SQL_PARAM_INPUT, c.cType, c.sqlType, 20, 0, buffer,
                                                              sizeof buffer, &len}),
                      SQL_SUCCESS);
            rc = DoExecute(stmt, NoArgs{});
            break;
        case Road::SetPosRow:
            OpenRowset(stmt, c);
            rc = DoSetPos(stmt, SetPosArgs{1, SQL_UPDATE, SQL_LOCK_NO_CHANGE});
            break;
        case Road::BulkRow:
            OpenRowset(stmt, c);
            rc = DoBulkOperations(stmt, BulkOperationsArgs{SQL_UPDATE_BY_BOOKMARK});
            break;
        }
        if (rc == SQL_NEED_DATA) {
            SQLPOINTER token = nullptr;
            rc = DoParamData(stmt, ParamDataArgs{&token});
            EXPECT_EQ(token, static_cast<SQLPOINTER>(buffer));
            for (const std::string& p : c.pieces)
                EXPECT_EQ(DoPutData(stmt, PutDataArgs{const_cast<char*>(p.data()), static_cast<SQLLEN>(p.size())}),
                          SQL_SUCCESS);
            if (rc == SQL_NEED_DATA)
                rc = DoParamData(stmt, ParamDataArgs{&token});
        }
        std::string out;
        if (rc == SQL_ERROR)
            out = "refused " + std::to_string(stmt->diag.errCode);
        else if (road == Road::Parameter)
            out = exec.values.empty() ? "no call" : Render(exec.held.get(), 0);
        else
            out = g_seen;
        EXPECT_EQ(DoFreeHandleStmt(stmt, NoArgs{}), SQL_SUCCESS);
        return out;
    }

    exec_fixture::ExecScript exec;
    char buffer[32] = {};
    SQLLEN len = 0;
    int32_t key = 1;
    SQLLEN keyLen = sizeof key;
    SQLULEN bookmark = 1;
};

const std::string kRefused21 = "refused " + std::to_string(ERR_INVALID_ARGUMENT_VALUE);
const std::string kRefusedNul = "refused " + std::to_string(ERR_TEXT_HOLDS_A_NUL);

TEST_F(AppValuesTest, EveryRoadMakesTheSameCell) {
    using namespace std::string_literals;
    const Case cases[] = {
        {"counted text", SQL_C_CHAR, SQL_VARCHAR, "abc", 3, {}, "1 0 61626300"},
        {"SQL_NTS text", SQL_C_CHAR, SQL_VARCHAR, "abc", SQL_NTS, {}, "1 0 61626300"},
        {"zero length", SQL_C_CHAR, SQL_VARCHAR, "abc", 0, {}, "1 0 00"},
        {"SQL_NULL_DATA", SQL_C_CHAR, SQL_VARCHAR, "abc", SQL_NULL_DATA, {}, "1 -1 00"},
        {"SQL_DATA_AT_EXEC", SQL_C_CHAR, SQL_VARCHAR, "", SQL_DATA_AT_EXEC, {"da", "e"}, "1 0 64616500"},
        {"SQL_LEN_DATA_AT_EXEC(3)", SQL_C_CHAR, SQL_VARCHAR, "", SQL_LEN_DATA_AT_EXEC(3), {"xyz"}, "1 0 78797a00"},
        {"at execution without a piece", SQL_C_CHAR, SQL_VARCHAR, "", SQL_DATA_AT_EXEC, {}, "1 0 00"},
        {"SQL_COLUMN_IGNORE", SQL_C_CHAR, SQL_VARCHAR, "abc", SQL_COLUMN_IGNORE, {}, "1 -4 00", kRefused21},
        {"SQL_DEFAULT_PARAM", SQL_C_CHAR, SQL_VARCHAR, "abc", SQL_DEFAULT_PARAM, {}, kRefused21, "1 -1 00"},
        {"another negative length", SQL_C_CHAR, SQL_VARCHAR, "abc", -7, {}, kRefused21},
        {"a negative length of a fixed type", SQL_C_SLONG, SQL_INTEGER, "\x2a", -7, {}, kRefused21},
        // Text reads back only up to a NUL: given with its length, in pieces, wide, or as
        // binary data for a text column, a NUL is refused; SQL_NTS ends the text before it.
        {"text holding a NUL", SQL_C_CHAR, SQL_VARCHAR, "a\0b"s, 3, {}, kRefusedNul},
        {"SQL_NTS text stops at its NUL", SQL_C_CHAR, SQL_VARCHAR, "a\0b"s, SQL_NTS, {}, "1 0 6100"},
        {"a piece holding a NUL", SQL_C_CHAR, SQL_VARCHAR, "", SQL_DATA_AT_EXEC, {"a", "\0b"s}, kRefusedNul},
        {"text ending in a NUL", SQL_C_CHAR, SQL_LONGVARCHAR, "ab\0"s, 3, {}, kRefusedNul},
        {"date text holding a NUL", SQL_C_CHAR, SQL_TYPE_DATE, "2024-02-29\0x"s, 12, {}, kRefusedNul},
        {"wide text holding U+0000", SQL_C_WCHAR, SQL_WVARCHAR, "a\0\0\0b\0"s, 6, {}, kRefusedNul},
        {"binary holding a NUL for a text column", SQL_C_BINARY, SQL_VARCHAR, "a\0b"s, 3, {}, kRefusedNul},
        {"binary holding a NUL", SQL_C_BINARY, SQL_VARBINARY, "a\0b"s, 3, {}, "23 0 03000000610062"},
        {"binary without a NUL for a text column", SQL_C_BINARY, SQL_VARCHAR, "ab"s, 2, {}, "23 0 020000006162"},
        {"integer", SQL_C_SLONG, SQL_INTEGER, "\x2a", 4, {}, "5 0 2a000000"},
        {"binary", SQL_C_BINARY, SQL_VARBINARY, "\x01\x02", 2, {}, "23 0 020000000102"},
        {"hexadecimal text for a binary type", SQL_C_CHAR, SQL_VARBINARY, "0A1B", SQL_NTS, {}, "23 0 020000000a1b"},
        {"date escape", SQL_C_CHAR, SQL_TYPE_DATE, "{d '2024-02-29'}", SQL_NTS, {}, "11 0 e80702001d00"},
        {"wide text", SQL_C_WCHAR, SQL_WVARCHAR, "a\0b\0"s, SQL_NTS, {}, "24 0 610062000000"},
        {"BIGINT", SQL_C_SBIGINT, SQL_BIGINT, "\x07", 8, {}, "28 0 0700000000000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Run(Road::Parameter, c), c.asParameter.value_or(c.cell)) << "parameter";
        EXPECT_EQ(Run(Road::SetPosRow, c), c.cell) << "SetPos row";
        EXPECT_EQ(Run(Road::BulkRow, c), c.cell) << "bulk row";
    }
}

// A NUL unit anywhere in wide text is found, at every place around a word of units, and
// nothing else counts as one: units with a zero byte, the largest units, a NUL byte left
// over after the last whole unit.
TEST(AppValueNul, WideTextHoldingANulUnitIsFoundWhereverItIs) {
    const auto wide = [](std::vector<SQLWCHAR> units) {
        return std::string(reinterpret_cast<const char*>(units.data()), units.size() * sizeof(SQLWCHAR));
    };
    std::vector<SQLWCHAR> plain = {0x61, 0x0100, 0x8000, 0xFFFF, 0x00FF, 0x0001, 0xFF00, 0x62, 0x63, 0x64, 0x65};
    const std::string text = wide(plain);
    EXPECT_FALSE(AppValueNulGoesIntoText(SQL_C_WCHAR, SQL_WVARCHAR, text.data(), text.size()));
    for (size_t at = 0; at < plain.size(); ++at) {
        std::vector<SQLWCHAR> units = plain;
        units[at] = 0;
        const std::string withNul = wide(units);
        EXPECT_TRUE(AppValueNulGoesIntoText(SQL_C_WCHAR, SQL_WVARCHAR, withNul.data(), withNul.size())) << at;
        // The units before it alone hold none.
        EXPECT_FALSE(AppValueNulGoesIntoText(SQL_C_WCHAR, SQL_WVARCHAR, withNul.data(), at * sizeof(SQLWCHAR)))
            << at;
    }
    const std::string odd = text + std::string(1, '\0');
    EXPECT_FALSE(AppValueNulGoesIntoText(SQL_C_WCHAR, SQL_WVARCHAR, odd.data(), odd.size()));
}

// ODBC's conversion of a double, float, numeric or text value to an integer SQL type: a
// value whose whole part the type holds loses its fraction (truncated toward zero) and its
// row is listed for 01S07; a value out of the type's range, a BIT's negative value and text
// that is no plain decimal number are left for the server to refuse or read; any other SQL
// type is untouched.
TEST(AppValueWhole, FractionsForIntegerTypesAreCutWithinTheirRange) {
    struct Case {
        int16_t cType;
        int16_t sqlType;
        const char* value;    // the C value: a double's or float's text, the text, a numeric's digits
        const char* written;  // what the element then holds, read back as text
        bool cut;
    } cases[] = {
        {SQL_C_DOUBLE, SQL_INTEGER, "1.5", "1", true},
        {SQL_C_DOUBLE, SQL_INTEGER, "-1.5", "-1", true},
        {SQL_C_DOUBLE, SQL_INTEGER, "-0.5", "0", true},
        {SQL_C_DOUBLE, SQL_INTEGER, "7", "7", false},
        {SQL_C_DOUBLE, SQL_INTEGER, "-2147483648.5", "-2147483648", true},
        {SQL_C_DOUBLE, SQL_INTEGER, "2147483648.5", "2147483648.5", false},
        {SQL_C_DOUBLE, SQL_INTEGER, "inf", "inf", false},
        {SQL_C_DOUBLE, SQL_BIT, "0.5", "0", true},
        {SQL_C_DOUBLE, SQL_BIT, "-0.5", "-0.5", false},
        {SQL_C_DOUBLE, SQL_BIGINT, "-4503599627370495.5", "-4503599627370495", true},
        {SQL_C_DOUBLE, SQL_REAL, "1.5", "1.5", false},
        {SQL_C_FLOAT, SQL_SMALLINT, "-32768.5", "-32768", true},
        {SQL_C_FLOAT, SQL_TINYINT, "127.75", "127", true},
        {SQL_C_FLOAT, SQL_TINYINT, "128.5", "128.5", false},
        {SQL_C_CHAR, SQL_INTEGER, "1.5", "1", true},
        {SQL_C_CHAR, SQL_INTEGER, " -01.50 ", "-1", true},
        {SQL_C_CHAR, SQL_INTEGER, "-.5", "0", true},
        {SQL_C_CHAR, SQL_INTEGER, "+3.25", "3", true},
        {SQL_C_CHAR, SQL_INTEGER, "7.000", "7.000", false},
        {SQL_C_CHAR, SQL_INTEGER, "1.5e0", "1.5e0", false},
        {SQL_C_CHAR, SQL_INTEGER, "1.5x", "1.5x", false},
        {SQL_C_CHAR, SQL_INTEGER, ".", ".", false},
        {SQL_C_CHAR, SQL_BIT, "-0.5", "-0.5", false},
        {SQL_C_CHAR, SQL_BIGINT, "9223372036854775807.9", "9223372036854775807", true},
        {SQL_C_CHAR, SQL_BIGINT, "9223372036854775808.1", "9223372036854775808.1", false},
        {SQL_C_CHAR, SQL_BIGINT, "-9223372036854775808.1", "-9223372036854775808", true},
        {SQL_C_CHAR, SQL_BIGINT, "00000000000000000000001.5", "1", true},
        {SQL_C_CHAR, SQL_VARCHAR, "1.5", "1.5", false},
        {SQL_C_WCHAR, SQL_INTEGER, "12.75", "12", true},
        {SQL_C_WCHAR, SQL_INTEGER, "12", "12", false},
        {SQL_C_NUMERIC, SQL_INTEGER, "-1275", "-12", true},   // scale 2
        {SQL_C_NUMERIC, SQL_INTEGER, "1200", "12.00", false},
        {SQL_C_NUMERIC, SQL_NUMERIC, "1275", "12.75", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.cType) + " " + std::to_string(k.sqlType) + " " + k.value);
        double d = std::strtod(k.value, nullptr);
        float f = static_cast<float>(d);
        std::vector<SQLWCHAR> wide(k.value, k.value + std::strlen(k.value));
        wide.push_back(0);
        SQL_NUMERIC_STRUCT numeric{};
        numeric.precision = 10;
        numeric.scale = 2;
        numeric.sign = k.value[0] == '-' ? 0 : 1;
        const unsigned long magnitude = std::strtoul(k.value + (k.value[0] == '-'), nullptr, 10);
        std::memcpy(numeric.val, &magnitude, sizeof magnitude);   // little-endian
        APP_COLUMN plan;
        plan.in.cType = k.cType;
        plan.in.sqlType = k.sqlType;
        plan.in.absentLength = SQL_NTS;
        switch (k.cType) {
        case SQL_C_DOUBLE: plan.in.data = &d; plan.in.fixed = sizeof d; break;
        case SQL_C_FLOAT: plan.in.data = &f; plan.in.fixed = sizeof f; break;
        case SQL_C_NUMERIC: plan.in.data = &numeric; plan.in.fixed = sizeof numeric; break;
        case SQL_C_WCHAR: plan.in.data = wide.data(); break;
        default: plan.in.data = k.value; break;
        }
        const uint32_t row = 0;
        std::vector<APP_CELL> cells;
        ASSERT_EQ(PlanAppColumn(APP_ROWS{&row, 1}, true, true, &plan, &cells), 0);
        EXPECT_EQ(!plan.cut.empty(), k.cut);
        // Only a column that loses a fraction pays for cutting it at every fill.
        const bool cutsAtFill = plan.form == APP_CELL_FORM::Whole || plan.form == APP_CELL_FORM::WholeText ||
                                plan.form == APP_CELL_FORM::WholeWide || plan.form == APP_CELL_FORM::WholeNumeric;
        EXPECT_EQ(cutsAtFill, k.cut);
        APP_CELL c;
        if (plan.cells != kNoAppCells)
            c = cells[plan.cells];
        else
            ASSERT_EQ(ReadAppCell(plan.in, 0, &c), 0);
        std::vector<unsigned char> elem(plan.width + sizeof(SQLWCHAR), 0);
        ASSERT_EQ(FillAppCell(plan, c, elem.data()), 0);
        std::string written;
        char text[64];
        if (k.cType == SQL_C_DOUBLE || k.cType == SQL_C_FLOAT) {
            double v = 0;
            if (k.cType == SQL_C_FLOAT) {
                float g = 0;
                std::memcpy(&g, elem.data(), sizeof g);
                v = g;
            } else {
                std::memcpy(&v, elem.data(), sizeof v);
            }
            std::snprintf(text, sizeof text, "%.17g", v);
            written = text;
        } else if (k.cType == SQL_C_WCHAR) {
            for (size_t i = 0; i + 1 < elem.size() && (elem[i] != 0 || elem[i + 1] != 0); i += 2)
                written += static_cast<char>(elem[i]);
        } else {
            written = reinterpret_cast<const char*>(elem.data());
        }
        EXPECT_EQ(written, k.written);
    }
}

}  // namespace
