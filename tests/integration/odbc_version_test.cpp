// Applications of ODBC 3.80 through unixODBC, both libraries: the driver behaves for them as
// for ODBC 3. Uses the private configuration that driver_manager_test.cpp writes for the process.
#include <string>

#include "tests/integration/odbc_session.h"

namespace {

using itest::Diag;
using itest::kLibs;
using itest::Lib;

// unixODBC hands the driver the version the application asked for and reads it back; any other
// answer turns every connect into SQL_SUCCESS_WITH_INFO 01000 "Driver does not support the
// requested version". The connection then speaks ODBC 3: its SQLSTATEs and its datetime types.
TEST(OdbcVersion, Odbc380ApplicationsConnectCleanlyAndGetOdbc3Behaviour) {
    for (const Lib& lib : kLibs) {
        SCOPED_TRACE(lib.driver);
        itest::OwnFile db(itest::DbBase("odbc380") + ".db");
        SQLHENV env = nullptr;
        SQLHDBC dbc = nullptr;
        SQLHSTMT stmt = nullptr;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
        ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3_80), 0),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
        std::string in = std::string("DRIVER={") + lib.driver + "};CREATEDATABASE=1;DATABASENAME=" + db.path;
        SQLRETURN rc = lib.wide ? SQLDriverConnectW(dbc, nullptr, itest::Wide(in).data(), SQL_NTS, nullptr, 0, nullptr,
                                                    SQL_DRIVER_NOPROMPT)
                                : SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(in.data()), SQL_NTS,
                                                   nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
        EXPECT_EQ(rc, SQL_SUCCESS) << Diag(SQL_HANDLE_DBC, dbc);
        SQLUINTEGER version = 0;
        EXPECT_EQ(SQLGetEnvAttr(env, SQL_ATTR_ODBC_VERSION, &version, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(version, SQL_OV_ODBC3_80);

        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
        auto exec = [&](const std::string& text) {
            SQLFreeStmt(stmt, SQL_CLOSE);
            return lib.wide ? SQLExecDirectW(stmt, itest::Wide(text).data(), SQL_NTS)
                            : SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())),
                                            SQL_NTS);
        };
        EXPECT_EQ(exec("select a from no_such_table"), SQL_ERROR);
        EXPECT_EQ(Diag(SQL_HANDLE_STMT, stmt).substr(0, 5), "42S02");  // S0002 in ODBC 2
        ASSERT_EQ(exec("create table t (a integer, d date)"), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(exec("insert into t values (1, '2024-05-06')"), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(exec("update t set a = 2 where a = 99"), SQL_NO_DATA);  // SQL_SUCCESS in ODBC 2
        ASSERT_EQ(exec("select a, d from t"), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, stmt);
        SQLLEN type = 0;
        EXPECT_EQ(SQLColAttribute(stmt, 2, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &type), SQL_SUCCESS);
        EXPECT_EQ(type, SQL_TYPE_DATE);  // SQL_DATE in ODBC 2
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
        char text[8] = {};
        SQLLEN ind = 0;
        EXPECT_EQ(SQLGetData(stmt, 9, SQL_C_CHAR, text, sizeof text, &ind), SQL_ERROR);
        EXPECT_EQ(Diag(SQL_HANDLE_STMT, stmt).substr(0, 5), "07009");  // S1002 in ODBC 2

        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
}

}  // namespace
