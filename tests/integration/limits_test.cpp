// The driver's and the embedded server's limits as an application meets them through
// unixODBC, in both libraries: a column length is kept only up to the size every description
// gives (31,982), a statement holds at most the 1,024 parameter markers SQLBindParameter
// takes, each refused when the statement is made with 42000 naming the limit; and a cursor
// type set on a prepared statement is refused by the Driver Manager itself (HY011).
// Uses the private configuration that driver_manager_test.cpp writes for the process.
#include <string>
#include <vector>

#include "tests/integration/odbc_session.h"

namespace {

using itest::AllDiags;
using itest::Diag;
using itest::kLibs;
using itest::Lib;

constexpr SQLULEN kLargestLength = 31982;

struct Session : itest::Session {
    explicit Session(const Lib& l) : itest::Session(l, "limits", "create table base (k integer)") {}

    // The state of the first record and whether some record's text holds `part`.
    std::string Refusal(const std::string& part) {
        const std::string all = AllDiags(stmt);
        return all.substr(0, 5) + (all.find(part) != std::string::npos ? " named" : " unnamed: " + all);
    }

    // SQLDescribeCol's column size and SQL_DESC_LENGTH of result column 1 of the prepared text.
    std::pair<SQLULEN, SQLLEN> Described(const std::string& query) {
        EXPECT_EQ(Prepare(query), SQL_SUCCESS) << AllDiags(stmt);
        SQLSMALLINT type = 0, digits = 0, nullable = 0, len = 0;
        SQLULEN size = 0;
        SQLCHAR name[64];
        EXPECT_EQ(SQLDescribeCol(stmt, 1, name, sizeof name, &len, &type, &size, &digits, &nullable), SQL_SUCCESS)
            << AllDiags(stmt);
        SQLLEN length = 0;
        EXPECT_EQ(SQLColAttribute(stmt, 1, SQL_DESC_LENGTH, nullptr, 0, nullptr, &length), SQL_SUCCESS)
            << AllDiags(stmt);
        SQLFreeStmt(stmt, SQL_CLOSE);
        return {size, length};
    }

    // SQLColumns' COLUMN_SIZE of the table's column.
    SQLINTEGER ListedSize(const std::string& table, const std::string& column) {
        SQLFreeStmt(stmt, SQL_CLOSE);
        std::string t = table, c = column;
        EXPECT_EQ(SQLColumns(stmt, nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(t.data()), SQL_NTS,
                             reinterpret_cast<SQLCHAR*>(c.data()), SQL_NTS),
                  SQL_SUCCESS)
            << AllDiags(stmt);
        SQLINTEGER size = -1;
        SQLLEN ind = 0;
        EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS) << AllDiags(stmt);
        SQLGetData(stmt, 7, SQL_C_SLONG, &size, 0, &ind);
        SQLFreeStmt(stmt, SQL_CLOSE);
        return size;
    }
};

// Each type with a length takes 31,982 and describes it so in every call; 31,983 is refused
// at CREATE TABLE and at ALTER TABLE ADD, naming the limit, and nothing is made.
TEST(Limits, ColumnLengthsStopAtTheSizeEveryDescriptionGives) {
    const char* const types[] = {"VARCHAR", "CHARACTER VARYING", "CHAR", "VARBINARY", "BINARY"};
    for (const Lib& lib : kLibs) {
        SCOPED_TRACE(lib.driver);
        Session s(lib);
        int n = 0;
        for (const char* type : types) {
            SCOPED_TRACE(type);
            const std::string table = "t" + std::to_string(++n), column = "c" + std::to_string(n);
            const std::string largest = std::string(type) + "(" + std::to_string(kLargestLength) + ")";
            const std::string beyond = std::string(type) + "(" + std::to_string(kLargestLength + 1) + ")";

            EXPECT_EQ(s.Exec("create table " + table + " (v " + beyond + ")"), SQL_ERROR);
            EXPECT_EQ(s.Refusal("1 to 31982"), "42000 named");
            EXPECT_EQ(s.Exec("alter table base add " + column + " " + beyond), SQL_ERROR);
            EXPECT_EQ(s.Refusal("1 to 31982"), "42000 named");
            EXPECT_EQ(s.Exec("select * from " + table), SQL_ERROR);   // nothing was made
            EXPECT_EQ(s.Exec("select " + column + " from base"), SQL_ERROR);

            ASSERT_EQ(s.Exec("create table " + table + " (v " + largest + ")"), SQL_SUCCESS) << AllDiags(s.stmt);
            ASSERT_EQ(s.Exec("alter table base add " + column + " " + largest), SQL_SUCCESS) << AllDiags(s.stmt);
            const std::pair<SQLULEN, SQLLEN> exact{kLargestLength, static_cast<SQLLEN>(kLargestLength)};
            EXPECT_EQ(s.Described("select v from " + table), exact);
            EXPECT_EQ(s.Described("select " + column + " from base"), exact);
            EXPECT_EQ(s.ListedSize(table, "v"), static_cast<SQLINTEGER>(kLargestLength));
            EXPECT_EQ(s.ListedSize("base", column), static_cast<SQLINTEGER>(kLargestLength));
        }
    }
}

// A value as long as the column takes reads back whole into a buffer sized from the
// description, with no 01004.
TEST(Limits, ALongestValueFitsTheDescribedBuffer) {
    for (const Lib& lib : kLibs) {
        SCOPED_TRACE(lib.driver);
        Session s(lib);
        ASSERT_EQ(s.Exec("create table t (v varchar(31982))"), SQL_SUCCESS) << AllDiags(s.stmt);
        std::string value(kLargestLength, 'x');
        value[0] = 'a';
        value.back() = 'z';
        SQLLEN len = static_cast<SQLLEN>(value.size());
        ASSERT_EQ(s.Prepare("insert into t values (?)"), SQL_SUCCESS) << AllDiags(s.stmt);
        ASSERT_EQ(SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, value.size(), 0, value.data(),
                                   len, &len),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLExecute(s.stmt), SQL_SUCCESS) << AllDiags(s.stmt);
        SQLFreeStmt(s.stmt, SQL_RESET_PARAMS);
        ASSERT_EQ(s.Exec("insert into t values ('" + value + "y')"), SQL_ERROR);
        EXPECT_EQ(s.State(), "22001");

        ASSERT_EQ(s.Prepare("select v from t"), SQL_SUCCESS) << AllDiags(s.stmt);
        SQLULEN size = 0;
        SQLSMALLINT type = 0, digits = 0, nullable = 0;
        ASSERT_EQ(SQLDescribeCol(s.stmt, 1, nullptr, 0, nullptr, &type, &size, &digits, &nullable), SQL_SUCCESS);
        std::vector<char> buf(size + 1);
        SQLLEN ind = 0;
        ASSERT_EQ(SQLBindCol(s.stmt, 1, SQL_C_CHAR, buf.data(), static_cast<SQLLEN>(buf.size()), &ind), SQL_SUCCESS);
        ASSERT_EQ(SQLExecute(s.stmt), SQL_SUCCESS) << AllDiags(s.stmt);
        EXPECT_EQ(SQLFetch(s.stmt), SQL_SUCCESS) << AllDiags(s.stmt);
        EXPECT_EQ(ind, static_cast<SQLLEN>(value.size()));
        EXPECT_EQ(std::string(buf.data()), value);
    }
}

// "k in (?, ?, ...)" with n markers.
std::string InList(int n) {
    std::string text = "select k from t where k in (";
    for (int i = 0; i < n; ++i)
        text += i == 0 ? "?" : ", ?";
    return text + ")";
}

// 1,024 markers prepare, bind and execute; 1,025 or 70,000 are refused by SQLPrepare and
// SQLExecDirect with one record naming the limit, whatever cursor the statement asks for,
// and the statement is then not prepared.
TEST(Limits, AStatementHoldsAtMost1024ParameterMarkers) {
    for (const Lib& lib : kLibs) {
        SCOPED_TRACE(lib.driver);
        Session s(lib);
        ASSERT_EQ(s.Exec("create table t (k integer not null primary key)"), SQL_SUCCESS) << AllDiags(s.stmt);
        ASSERT_EQ(s.Exec("insert into t values (700)"), SQL_SUCCESS) << AllDiags(s.stmt);

        ASSERT_EQ(s.Prepare(InList(1024)), SQL_SUCCESS) << AllDiags(s.stmt);
        SQLSMALLINT count = 0;
        EXPECT_EQ(SQLNumParams(s.stmt, &count), SQL_SUCCESS);
        EXPECT_EQ(count, 1024);
        std::vector<SQLINTEGER> values(1024);
        for (SQLUSMALLINT i = 0; i < 1024; ++i) {
            values[i] = i + 1;
            ASSERT_EQ(SQLBindParameter(s.stmt, i + 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &values[i], 0,
                                       nullptr),
                      SQL_SUCCESS)
                << i + 1 << ": " << AllDiags(s.stmt);
        }
        ASSERT_EQ(SQLExecute(s.stmt), SQL_SUCCESS) << AllDiags(s.stmt);
        SQLINTEGER k = 0;
        SQLLEN ind = 0;
        ASSERT_EQ(SQLFetch(s.stmt), SQL_SUCCESS) << AllDiags(s.stmt);
        SQLGetData(s.stmt, 1, SQL_C_SLONG, &k, 0, &ind);
        EXPECT_EQ(k, 700);
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        SQLFreeStmt(s.stmt, SQL_RESET_PARAMS);

        for (SQLULEN cursor : {SQLULEN{SQL_CURSOR_FORWARD_ONLY}, SQLULEN{SQL_CURSOR_STATIC},
                               SQLULEN{SQL_CURSOR_KEYSET_DRIVEN}, SQLULEN{SQL_CURSOR_DYNAMIC}}) {
            SCOPED_TRACE(cursor);
            SQLHSTMT h = nullptr;
            ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &h), SQL_SUCCESS);
            std::swap(h, s.stmt);
            SQLSetStmtAttr(s.stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(cursor), 0);
            // Past 65,535 no parameter area of the server holds them: the same refusal, not
            // a failed allocation.
            for (bool direct : {false, true}) {
                const int markers = direct ? 70000 : 1025;
                const SQLRETURN rc = direct ? s.Exec(InList(markers)) : s.Prepare(InList(markers));
                EXPECT_EQ(rc, SQL_ERROR) << (direct ? "SQLExecDirect " : "SQLPrepare ") << markers;
                EXPECT_EQ(AllDiags(s.stmt),
                          "42000 [Tessaryn][ODBC][Driver]Syntax error or access violation: a statement can hold at "
                          "most 1024 parameter markers\n");
                EXPECT_EQ(SQLNumParams(s.stmt, &count), SQL_ERROR);
                EXPECT_EQ(SQLExecute(s.stmt), SQL_ERROR);
                EXPECT_EQ(s.State(), "HY010");
            }
            std::swap(h, s.stmt);
            SQLFreeHandle(SQL_HANDLE_STMT, h);
        }
    }
}

// unixODBC refuses a cursor type or concurrency set on a prepared statement with HY011
// before the driver sees it: the statement keeps the cursor it was prepared with.
TEST(Limits, ACursorSetAfterPrepareIsRefusedByTheDriverManager) {
    for (const Lib& lib : kLibs) {
        SCOPED_TRACE(lib.driver);
        Session s(lib);
        ASSERT_EQ(s.Prepare("select k from base"), SQL_SUCCESS) << AllDiags(s.stmt);
        EXPECT_EQ(SQLSetStmtAttr(s.stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0),
                  SQL_ERROR);
        EXPECT_EQ(s.State(), "HY011");
        EXPECT_EQ(SQLSetStmtAttr(s.stmt, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_LOCK), 0),
                  SQL_ERROR);
        EXPECT_EQ(s.State(), "HY011");
        SQLULEN type = 99;
        EXPECT_EQ(SQLGetStmtAttr(s.stmt, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(type, SQLULEN{SQL_CURSOR_FORWARD_ONLY});
        EXPECT_EQ(SQLExecute(s.stmt), SQL_SUCCESS) << AllDiags(s.stmt);
    }
}

}  // namespace
