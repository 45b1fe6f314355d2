// SQLGetTypeInfo against a scripted agent: the SQL type reaches the agent signed, the
// catalog replaces what was prepared, and the agent's refusal reaches the application with
// its messages.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlucode.h>

#include <string>
#include <vector>

#include "conn_fixture.h"
#include "stmt_table_fixture.h"
#include "driver/handlers/typeinfo.h"
#include "util/errcode.h"

using namespace conn_fixture;

namespace {

// The real handler, dispatched on a statement handle through the same path an application call
// takes.
constexpr auto kGetTypeInfoRec = MakeCall<DoGetTypeInfo>("GetTypeInfo", "", 1, CALL_KIND_STMT);

std::vector<int> g_asked;   // the SQL types slot 35 was given
// What FakeGetTypeInfo returns; SetUp resets it to 0, which the success tests rely on.
int g_typeInfoRc = 0;

// Records each type it is asked for and returns the scripted code, standing in for the agent's
// type-info entry.
int FakeGetTypeInfo(uint32_t, int16_t sqlType) {
    g_asked.push_back(sqlType);
    return g_typeInfoRc;
}

// The fixture's statement table with only the type-info entry replaced, built once before any test
// runs.
const OA_OPTABLE kTable = [] {
    OA_OPTABLE t = stmt_table::StmtTable();
    t.DRV_GetTypeInfo = FakeGetTypeInfo;
    return t;
}();

// Installed before the connection opens, so the opened connection binds kTable and its fake.
int BindTable(OA_OPHOLDER* holder) {
    holder->state = 0;
    holder->ops = &kTable;
    return 0;
}

class GetTypeInfoTest : public ConnTest {
protected:
    // The fakes and close counter are reset per test; the statement object is looked up by its
    // handle id so tests can set and read its state and flags directly.
    void SetUp() override {
        ConnTest::SetUp();
        g_asked.clear();
        g_typeInfoRc = 0;
        stmt_table::g_closes = 0;
        ConnSetOpTableBinder(BindTable);
        ConnOpen(conn, 'A');
        ASSERT_EQ(conn->state, CONN_CONNECTED);
        SQLHANDLE h = nullptr;
        ASSERT_EQ(DoAllocStmt(conn, OutHandleArgs{&h}), SQL_SUCCESS);
        hstmt = h;
        stmt = static_cast<STMT*>(hdl_Lookup(&Drv().stmtTable, HandleId(h)));
    }
    SQLRETURN Call(SQLSMALLINT type) { return CallODBC(kGetTypeInfoRec, hstmt, GetTypeInfoArgs{type}); }

    SQLHANDLE hstmt = nullptr;
    STMT* stmt = nullptr;
};

TEST_F(GetTypeInfoTest, OpensTheCatalogInPlaceOfWhatWasPrepared) {
    // A prepared statement with an open cursor: the call must close that cursor once, ask for the
    // type, and leave the catalog as the open cursor with the prepared flag cleared, while the
    // state stays PREPARED until StmtClose brings it to ALLOCATED.
    stmt->flags |= STMT_FLAG_PREPARED | STMT_FLAG_CURSOR_OPEN;
    stmt->state = STMT_STATE_PREPARED;
    ASSERT_EQ(Call(SQL_WVARCHAR), SQL_SUCCESS);
    EXPECT_EQ(stmt_table::g_closes, 1);   // the open cursor was closed first
    EXPECT_EQ(g_asked, std::vector<int>{SQL_WVARCHAR});
    EXPECT_EQ(stmt->state, STMT_STATE_PREPARED);
    EXPECT_EQ(stmt->flags & (STMT_FLAG_PREPARED | STMT_FLAG_CURSOR_OPEN), STMT_FLAG_CURSOR_OPEN);
    // Its close leaves nothing prepared behind.
    StmtClose(stmt);
    EXPECT_EQ(stmt->state, STMT_STATE_ALLOCATED);
    // Later calls on the same statement pass each type through unchanged and in order.
    ASSERT_EQ(Call(SQL_ALL_TYPES), SQL_SUCCESS);
    ASSERT_EQ(Call(SQL_TYPE_TIMESTAMP), SQL_SUCCESS);
    EXPECT_EQ(g_asked, (std::vector<int>{SQL_WVARCHAR, SQL_ALL_TYPES, SQL_TYPE_TIMESTAMP}));
}

TEST_F(GetTypeInfoTest, AgentRefusalReachesTheApplicationWithItsMessages) {
    // The agent fails with a general error and one queued message; the call returns SQL_ERROR, the
    // statement carries that code and message, and no cursor is left open.
    g_typeInfoRc = ERR_GENERAL_ERROR;
    fake.errors[stmt_table::kAgentStmt] = {"[Progress Server]catalog unavailable[SQLSTATE:HY000]"};
    EXPECT_EQ(Call(SQL_CHAR), SQL_ERROR);
    EXPECT_EQ(stmt->diag.errCode, ERR_GENERAL_ERROR);
    EXPECT_EQ(Messages(stmt->diag), std::vector<std::string>{"[Progress Server]catalog unavailable[SQLSTATE:HY000]"});
    EXPECT_EQ(stmt->state, STMT_STATE_ALLOCATED);
    EXPECT_EQ(stmt->flags & STMT_FLAG_CURSOR_OPEN, 0);
}

}  // namespace
