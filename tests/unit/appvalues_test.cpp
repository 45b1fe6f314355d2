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

}  // namespace
