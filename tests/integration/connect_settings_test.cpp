// The settings a connect string gives a connection (MAXROWS, DEFTXNISO, SQLDBMSNAME) through
// unixODBC, in both libraries: each connection keeps the values of its own connect, a
// keyword left out gives the default, and a later connect changes no earlier connection.
// Uses the private configuration that driver_manager_test.cpp writes for the process.
#include <string>

#include "tests/integration/odbc_session.h"

namespace {

using itest::Diag;
using itest::kLibs;
using itest::Lib;

// How many rows "SELECT k FROM r" gives on the connection.
int RowsSeen(itest::Connection& c) {
    SQLFreeStmt(c.stmt, SQL_CLOSE);
    SQLCHAR sql[] = "SELECT k FROM r";
    SQLRETURN rc = c.wide ? SQLExecDirectW(c.stmt, itest::Wide("SELECT k FROM r").data(), SQL_NTS)
                          : SQLExecDirect(c.stmt, sql, SQL_NTS);
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << Diag(SQL_HANDLE_STMT, c.stmt);
    int n = 0;
    while (SQL_SUCCEEDED(SQLFetch(c.stmt)))
        ++n;
    return n;
}

SQLUINTEGER DefaultIsolation(itest::Connection& c) {
    SQLUINTEGER v = 0;
    EXPECT_EQ(SQLGetInfo(c.dbc, SQL_DEFAULT_TXN_ISOLATION, &v, sizeof v, nullptr), SQL_SUCCESS);
    return v;
}

std::string DbmsName(itest::Connection& c) {
    char name[64] = {};
    SQLSMALLINT len = 0;
    EXPECT_TRUE(SQL_SUCCEEDED(SQLGetInfo(c.dbc, SQL_DBMS_NAME, name, sizeof name, &len)));
    return name;
}

TEST(ConnectSettings, EachConnectionKeepsTheValuesOfItsOwnConnect) {
    for (const Lib& lib : kLibs) {
        itest::Session base(lib, "settings", "create table r (k integer)");
        for (int k = 1; k <= 5; ++k)
            ASSERT_TRUE(SQL_SUCCEEDED(base.Exec("insert into r values (" + std::to_string(k) + ")")))
                << Diag(SQL_HANDLE_STMT, base.stmt);
        const std::string db = "DATABASENAME=" + base.db + ";";
        itest::Connection one(lib.driver, lib.wide,
                              db + "MAXROWS=1;DEFTXNISO=Serializable;SQLDBMSNAME=Sales Server");
        EXPECT_EQ(RowsSeen(one), 1) << lib.driver;
        EXPECT_EQ(DefaultIsolation(one), static_cast<SQLUINTEGER>(SQL_TXN_SERIALIZABLE));
        EXPECT_EQ(DbmsName(one), "Sales Server");
        const std::string defaultName = DbmsName(base);

        itest::Connection three(lib.driver, lib.wide, db + "MAXROWS=3");
        EXPECT_EQ(RowsSeen(three), 3) << lib.driver;
        // The later connect left out DEFTXNISO and SQLDBMSNAME: the defaults, not the
        // first connection's values.
        EXPECT_EQ(DefaultIsolation(three), static_cast<SQLUINTEGER>(SQL_TXN_READ_COMMITTED));
        EXPECT_EQ(DbmsName(three), defaultName);

        itest::Connection plain(lib.driver, lib.wide, db);
        EXPECT_EQ(RowsSeen(plain), 5) << lib.driver;
        // Nothing a later connect gave reached the earlier connections.
        EXPECT_EQ(RowsSeen(one), 1) << lib.driver;
        EXPECT_EQ(RowsSeen(three), 3) << lib.driver;
        EXPECT_EQ(DefaultIsolation(one), static_cast<SQLUINTEGER>(SQL_TXN_SERIALIZABLE));
        EXPECT_EQ(DbmsName(one), "Sales Server");
    }
}

}  // namespace
