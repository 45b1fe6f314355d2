// A query left part-way in autocommit (a loop that breaks off, a result nobody frees) does
// not hold its connection's snapshot, in both libraries: the connection's next statements
// see what another connection committed and write without a lock conflict, and the query
// then delivers exactly the rows it had left.
// Uses the private configuration that driver_manager_test.cpp writes for the process.
#include <string>
#include <utility>
#include <vector>

#include "tests/integration/odbc_session.h"

namespace {

using itest::AllDiags;
using itest::kLibs;
using itest::Lib;

SQLRETURN ExecText(const Lib& lib, SQLHSTMT stmt, const std::string& text) {
    return lib.wide ? SQLExecDirectW(stmt, itest::Wide(text).data(), SQL_NTS)
                    : SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS);
}

// Runs text on stmt (its cursor closed first) and answers the first column of each row.
std::vector<std::string> Column(const Lib& lib, SQLHSTMT stmt, const std::string& text) {
    std::vector<std::string> out;
    SQLFreeStmt(stmt, SQL_CLOSE);
    EXPECT_EQ(ExecText(lib, stmt, text), SQL_SUCCESS) << text << ": " << AllDiags(stmt);
    while (SQL_SUCCEEDED(SQLFetch(stmt))) {
        SQLINTEGER v = 0;
        SQLLEN ind = 0;
        SQLGetData(stmt, 1, SQL_C_SLONG, &v, 0, &ind);
        out.push_back(ind == SQL_NULL_DATA ? "NULL" : std::to_string(v));
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    return out;
}

using Ids = std::vector<std::string>;

// Three rows fit in the driver's first block; 5000 leave most of them at the server.
TEST(OpenQuerySnapshot, TheConnectionsNextStatementsSeeCommitsAndWrite) {
    for (const auto& [lib, rows] : {std::pair{kLibs[0], 3}, std::pair{kLibs[1], 3}, std::pair{kLibs[0], 5000},
                                    std::pair{kLibs[1], 5000}}) {
        SCOPED_TRACE(std::string(lib.driver) + ", " + std::to_string(rows) + " rows");
        itest::Session a(lib, "snapshot", "create table t (id integer)");
        itest::Connection b(lib.driver, lib.wide, "CREATEDATABASE=1;DATABASENAME=" + a.path);
        SQLHSTMT second = nullptr;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, a.dbc, &second), SQL_SUCCESS);

        ASSERT_EQ(ExecText(lib, a.stmt,
                           "insert into t with recursive n(i) as (select 1 union all select i + 1 from n where i < " +
                               std::to_string(rows) + ") select i from n"),
                  SQL_SUCCESS)
            << AllDiags(a.stmt);
        // The first row, the query left open.
        ASSERT_EQ(ExecText(lib, a.stmt, "select id from t order by id"), SQL_SUCCESS) << AllDiags(a.stmt);
        SQLINTEGER id = 0;
        SQLLEN ind = 0;
        ASSERT_EQ(SQLBindCol(a.stmt, 1, SQL_C_SLONG, &id, 0, &ind), SQL_SUCCESS);
        ASSERT_EQ(SQLFetch(a.stmt), SQL_SUCCESS) << AllDiags(a.stmt);
        EXPECT_EQ(id, 1);

        ASSERT_EQ(ExecText(lib, b.stmt, "insert into t values (-1)"), SQL_SUCCESS) << AllDiags(b.stmt);
        EXPECT_EQ(Column(lib, second, "select count(*) from t"), Ids{std::to_string(rows + 1)});
        EXPECT_EQ(ExecText(lib, second, "insert into t values (-2)"), SQL_SUCCESS) << AllDiags(second);
        EXPECT_EQ(Column(lib, b.stmt, "select id from t where id < 0 order by id"), (Ids{"-2", "-1"}));

        // The open query goes on where it was, in the snapshot it started with.
        Ids rest, expected;
        SQLRETURN rc;
        while ((rc = SQLFetch(a.stmt)) == SQL_SUCCESS)
            rest.push_back(std::to_string(id));
        EXPECT_EQ(rc, SQL_NO_DATA) << AllDiags(a.stmt);
        for (int i = 2; i <= rows; ++i)
            expected.push_back(std::to_string(i));
        EXPECT_EQ(rest, expected);
        SQLFreeStmt(a.stmt, SQL_CLOSE);
        SQLFreeHandle(SQL_HANDLE_STMT, second);
    }
}

}  // namespace
