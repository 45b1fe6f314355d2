// Statements whose text takes another road than the server's, through unixODBC in both
// libraries: COMMIT [WORK] and ROLLBACK [WORK] end the transaction as SQLEndTran does
// (every check it makes, nothing reported committed that is not); a query led by WITH
// answers its rows; a verb is found past comments and parentheses under every cursor type; a computed value arrives whole or fails with 22001; a definition the
// server would refuse at use is refused when made. Each case then checks that the
// database holds what it should.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/integration/odbc_session.h"

namespace {

using itest::AllDiags;
using itest::Diag;
using itest::kLibs;
using itest::Lib;
using itest::RunText;
using itest::Session;
using itest::SetAutocommit;

constexpr char kTable[] = "CREATE TABLE t (k INTEGER, v VARCHAR(10));";

std::vector<std::string> Keys(Session& s) { return s.Column("SELECT k FROM t ORDER BY k"); }

struct EndText {
    const char* text;
    bool commit;
};
const EndText kEndTexts[] = {
    {"COMMIT", true},
    {"commit work", true},
    {" /* end */ Commit\n\tWORK ;", true},
    {"-- done\nCOMMIT;;", true},
    {"ROLLBACK", false},
    {"rollback Work", false},
    {"\tROLLBACK /* all */ ;", false},
};

// In manual commit the text ends the transaction: a commit keeps the row through a later
// SQLEndTran rollback, a rollback takes it away. The statement has no result set and no
// row count. In autocommit each succeeds and changes nothing.
TEST(StatementRoads, CommitAndRollbackTextsEndTheTransactionAsSQLEndTranDoes) {
    for (const Lib& lib : kLibs) {
        SCOPED_TRACE(lib.driver);
        Session s(lib, "roads-end", kTable);
        for (bool direct : {true, false}) {
            for (const EndText& e : kEndTexts) {
                SCOPED_TRACE(std::string(e.text) + (direct ? " (SQLExecDirect)" : " (SQLPrepare, SQLExecute)"));
                SetAutocommit(s, false);
                const SQLRETURN deleted = s.Exec("DELETE FROM t");
                ASSERT_TRUE(deleted == SQL_SUCCESS || deleted == SQL_NO_DATA) << AllDiags(s.stmt);
                ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, s.dbc, SQL_COMMIT), SQL_SUCCESS);
                ASSERT_EQ(s.Exec("INSERT INTO t VALUES (1, 'a')"), SQL_SUCCESS) << AllDiags(s.stmt);
                EXPECT_EQ(RunText(s, e.text, direct), SQL_SUCCESS) << AllDiags(s.stmt);
                SQLSMALLINT cols = -1;
                EXPECT_EQ(SQLNumResultCols(s.stmt, &cols), SQL_SUCCESS);
                EXPECT_EQ(cols, 0);
                SQLLEN count = 0;
                EXPECT_EQ(SQLRowCount(s.stmt, &count), SQL_SUCCESS);
                EXPECT_EQ(count, -1);
                EXPECT_EQ(SQLFetch(s.stmt), SQL_ERROR);
                EXPECT_EQ(s.State(), "24000");
                ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, s.dbc, SQL_ROLLBACK), SQL_SUCCESS);
                EXPECT_EQ(Keys(s), e.commit ? std::vector<std::string>{"1"} : std::vector<std::string>{});

                SetAutocommit(s, true);
                EXPECT_EQ(RunText(s, e.text, direct), SQL_SUCCESS) << AllDiags(s.stmt);
                EXPECT_EQ(Keys(s), e.commit ? std::vector<std::string>{"1"} : std::vector<std::string>{});
            }
        }
        // A statement prepared as a commit runs again; the text after another prepare is
        // the server's again.
        SetAutocommit(s, false);
        ASSERT_EQ(s.Prepare("COMMIT WORK"), SQL_SUCCESS);
        ASSERT_EQ(s.Exec("INSERT INTO t VALUES (2, 'b')"), SQL_SUCCESS) << AllDiags(s.stmt);
        ASSERT_EQ(s.Prepare("COMMIT WORK"), SQL_SUCCESS);
        EXPECT_EQ(SQLExecute(s.stmt), SQL_SUCCESS) << AllDiags(s.stmt);
        EXPECT_EQ(SQLExecute(s.stmt), SQL_SUCCESS) << AllDiags(s.stmt);
        ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, s.dbc, SQL_ROLLBACK), SQL_SUCCESS);
        EXPECT_EQ(Keys(s), std::vector<std::string>{"2"});
        SetAutocommit(s, true);
    }
}

// A commit of writes on a file deleted under the connection answers 08S01 and rolls back,
// by the statement as by SQLEndTran; nothing says committed.
TEST(StatementRoads, ACommitTextOnADeletedFileFailsAsSQLEndTranDoes) {
    for (const Lib& lib : kLibs) {
        for (bool direct : {true, false}) {
            SCOPED_TRACE(std::string(lib.driver) + (direct ? " (SQLExecDirect)" : " (SQLPrepare, SQLExecute)"));
            Session s(lib, "roads-gone", kTable);
            SetAutocommit(s, false);
            ASSERT_EQ(s.Exec("INSERT INTO t VALUES (1, 'a')"), SQL_SUCCESS) << AllDiags(s.stmt);
            std::filesystem::remove(s.db);
            EXPECT_EQ(RunText(s, "commit work", direct), SQL_ERROR);
            EXPECT_EQ(s.State(), "08S01") << AllDiags(s.stmt);
            EXPECT_NE(AllDiags(s.stmt).find("the transaction is rolled back"), std::string::npos) << AllDiags(s.stmt);
            EXPECT_FALSE(std::filesystem::exists(s.db));
        }
    }
}

// A WITH at the head of a query returns the query's rows, as the same query as a derived
// table does; a WITH before an INSERT counts the rows it wrote.
TEST(StatementRoads, AQueryLedByWithAnswersItsRows) {
    for (const Lib& lib : kLibs) {
        SCOPED_TRACE(lib.driver);
        Session s(lib, "roads-with", kTable);
        for (const char* sql : {"INSERT INTO t VALUES (1, 'a')", "INSERT INTO t VALUES (2, 'b')"})
            ASSERT_EQ(s.Exec(sql), SQL_SUCCESS) << AllDiags(s.stmt);
        struct Case {
            const char* sql;
            std::vector<std::string> rows;
        };
        const Case cases[] = {
            {"WITH r(n) AS (SELECT 1 FROM t WHERE k = 1) SELECT n FROM r", {"1"}},
            {"with r as (select k, v from t) select v from r order by k desc", {"b", "a"}},
            {"WITH \"insert\" AS (SELECT k FROM t) /* update */ SELECT count(*) FROM \"insert\"", {"2"}},
            {"SELECT n FROM (SELECT 1 AS n FROM t WHERE k = 1) r", {"1"}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.sql);
            ASSERT_EQ(s.Prepare(c.sql), SQL_SUCCESS) << AllDiags(s.stmt);
            SQLSMALLINT cols = 0;
            EXPECT_EQ(SQLNumResultCols(s.stmt, &cols), SQL_SUCCESS);
            EXPECT_EQ(cols, 1);
            EXPECT_EQ(s.Column(c.sql), c.rows);
        }
        // A scrollable cursor reads it too.
        for (SQLULEN type : {SQL_CURSOR_STATIC, SQL_CURSOR_KEYSET_DRIVEN}) {
            SCOPED_TRACE(type == SQL_CURSOR_STATIC ? "static" : "keyset-driven");
            SQLFreeStmt(s.stmt, SQL_CLOSE);
            ASSERT_TRUE(SQL_SUCCEEDED(
                SQLSetStmtAttr(s.stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(type), 0)));
            ASSERT_TRUE(SQL_SUCCEEDED(s.Exec("WITH r AS (SELECT k, v FROM t) SELECT v FROM r ORDER BY k")))
                << AllDiags(s.stmt);
            ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(s.stmt, SQL_FETCH_LAST, 0))) << AllDiags(s.stmt);
            char buf[16] = {};
            SQLLEN ind = 0;
            ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(s.stmt, 1, SQL_C_CHAR, buf, sizeof buf, &ind))) << AllDiags(s.stmt);
            EXPECT_STREQ(buf, "b");
            SQLFreeStmt(s.stmt, SQL_CLOSE);
            ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(s.stmt, SQL_ATTR_CURSOR_TYPE,
                                                     reinterpret_cast<SQLPOINTER>(SQL_CURSOR_FORWARD_ONLY), 0)));
        }
        ASSERT_EQ(s.Exec("WITH r AS (SELECT k + 10 AS k, v FROM t) INSERT INTO t SELECT k, v FROM r"), SQL_SUCCESS)
            << AllDiags(s.stmt);
        SQLLEN count = 0;
        EXPECT_EQ(SQLRowCount(s.stmt, &count), SQL_SUCCESS);
        EXPECT_EQ(count, 2);
        EXPECT_EQ(Keys(s), (std::vector<std::string>{"1", "2", "11", "12"}));
    }
}

// A statement's verb is found past comments and parentheses: a query so written answers its
// rows under every cursor type (one the cursor library cannot key changes to another, with
// 01S02), a write its count, and a text that is only comments fails with 42000.
TEST(StatementRoads, AVerbBehindCommentsAndParenthesesIsFound) {
    struct Case {
        const char* sql;
        std::vector<std::string> rows;
        bool keyed;   // the cursor library keys it; else keyset and dynamic become static
    };
    const Case cases[] = {
        {"-- list\nSELECT k FROM t ORDER BY k", {"1", "2"}, true},
        {"/* list */ SELECT k FROM t ORDER BY k", {"1", "2"}, true},
        {"/* a */ -- b\n\t/* c */ (SELECT k FROM t) ORDER BY k", {"1", "2"}, false},
        {"((SELECT v FROM t WHERE k = 2))", {"b"}, false},
        {"(SELECT k FROM t WHERE k = 1) UNION (SELECT k + 10 FROM t WHERE k = 2) ORDER BY 1", {"1", "12"}, false},
        {"SELECT k /* ; ' */ FROM t -- it's; \n ORDER BY k", {"1", "2"}, true},
        {"SELECT '--' || v FROM t WHERE v <> '/* x' ORDER BY k", {"--a", "--b"}, true},
        {"/* x */ WITH r AS (SELECT k FROM t) SELECT k FROM r ORDER BY k", {"1", "2"}, false},
    };
    const std::pair<SQLULEN, const char*> types[] = {{SQL_CURSOR_FORWARD_ONLY, "forward-only"},
                                                     {SQL_CURSOR_STATIC, "static"},
                                                     {SQL_CURSOR_KEYSET_DRIVEN, "keyset-driven"},
                                                     {SQL_CURSOR_DYNAMIC, "dynamic"}};
    for (const Lib& lib : kLibs) {
        SCOPED_TRACE(lib.driver);
        Session s(lib, "roads-verb", "CREATE TABLE t (k INTEGER PRIMARY KEY, v VARCHAR(10));");
        for (const char* sql : {"INSERT INTO t VALUES (1, 'a')", "INSERT INTO t VALUES (2, 'b')"})
            ASSERT_EQ(s.Exec(sql), SQL_SUCCESS) << AllDiags(s.stmt);
        for (const auto& [type, name] : types) {
            SCOPED_TRACE(name);
            for (const Case& c : cases) {
                SCOPED_TRACE(c.sql);
                // A statement of its own: a prepared one takes no other cursor type.
                SQLFreeHandle(SQL_HANDLE_STMT, s.stmt);
                ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &s.stmt), SQL_SUCCESS);
                ASSERT_EQ(SQLSetStmtAttr(s.stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(type), 0),
                          SQL_SUCCESS);
                const SQLRETURN rc = RunText(s, c.sql, type != SQL_CURSOR_STATIC);
                ASSERT_TRUE(SQL_SUCCEEDED(rc)) << AllDiags(s.stmt);
                // The cursor type stays, or changed with 01S02.
                const std::string state = s.State();
                SQLULEN got = 99;
                EXPECT_EQ(SQLGetStmtAttr(s.stmt, SQL_ATTR_CURSOR_TYPE, &got, 0, nullptr), SQL_SUCCESS);
                const bool changes = !c.keyed && (type == SQL_CURSOR_KEYSET_DRIVEN || type == SQL_CURSOR_DYNAMIC);
                EXPECT_EQ(rc, changes ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS) << AllDiags(s.stmt);
                EXPECT_EQ(state, changes ? "01S02" : "");
                EXPECT_EQ(got, changes ? SQLULEN{SQL_CURSOR_STATIC} : type);
                SQLSMALLINT cols = 0;
                EXPECT_EQ(SQLNumResultCols(s.stmt, &cols), SQL_SUCCESS);
                EXPECT_EQ(cols, 1);
                // Read twice where the cursor scrolls: forward, then again from the first row.
                for (int pass = 0; pass < (type == SQL_CURSOR_FORWARD_ONLY ? 1 : 2); ++pass) {
                    std::vector<std::string> rows;
                    SQLSMALLINT orientation = pass == 0 ? SQL_FETCH_NEXT : SQL_FETCH_FIRST;
                    while (SQL_SUCCEEDED(SQLFetchScroll(s.stmt, orientation, 0))) {
                        char buf[16] = {};
                        SQLLEN ind = 0;
                        EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(s.stmt, 1, SQL_C_CHAR, buf, sizeof buf, &ind)))
                            << AllDiags(s.stmt);
                        rows.push_back(buf);
                        orientation = SQL_FETCH_NEXT;
                    }
                    EXPECT_EQ(rows, c.rows) << "pass " << pass << ": " << AllDiags(s.stmt);
                }
            }
        }
        SQLFreeHandle(SQL_HANDLE_STMT, s.stmt);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &s.stmt), SQL_SUCCESS);
        // A write behind a comment counts its rows and has no result set.
        for (const char* sql : {"/* add */ INSERT INTO t VALUES (3, 'c')", "-- drop it\nDELETE FROM t WHERE k = 3"}) {
            SCOPED_TRACE(sql);
            ASSERT_EQ(s.Exec(sql), SQL_SUCCESS) << AllDiags(s.stmt);
            SQLLEN count = 0;
            EXPECT_EQ(SQLRowCount(s.stmt, &count), SQL_SUCCESS);
            EXPECT_EQ(count, 1);
            SQLSMALLINT cols = -1;
            EXPECT_EQ(SQLNumResultCols(s.stmt, &cols), SQL_SUCCESS);
            EXPECT_EQ(cols, 0);
        }
        // A comment's quote and marker are none of the statement's.
        ASSERT_EQ(s.Prepare("-- it's?\nSELECT k FROM t /* '?' */ WHERE k = ?"), SQL_SUCCESS) << AllDiags(s.stmt);
        SQLSMALLINT params = 0;
        EXPECT_EQ(SQLNumParams(s.stmt, &params), SQL_SUCCESS);
        EXPECT_EQ(params, 1);
        // Only comments, or a comment that never ends, are no statement.
        for (const char* sql : {"-- SELECT k FROM t", "/* SELECT k FROM t */", "/* SELECT k FROM t"}) {
            SCOPED_TRACE(sql);
            EXPECT_EQ(s.Exec(sql), SQL_ERROR);
            EXPECT_EQ(s.State(), "42000") << AllDiags(s.stmt);
        }
        EXPECT_EQ(Keys(s), (std::vector<std::string>{"1", "2"}));
    }
}

// A computed value longer than its column can return fails its fetch with 22001, by a
// bound column and by SQLGetData; one that fits arrives whole, in pieces that add up to it,
// the first piece's indicator giving its full length.
TEST(StatementRoads, AComputedValueArrivesWholeOrNotAtAll) {
    for (const Lib& lib : kLibs) {
        SCOPED_TRACE(lib.driver);
        Session s(lib, "roads-whole", kTable);
        const std::string longValue(40000, 'x');
        struct Case {
            std::string sql;
            const std::string* param;
        };
        const Case tooLong[] = {
            {"SELECT REPEAT('ab', 20000) FROM SYSPROGRESS.SYSCALCTABLE", nullptr},
            {"SELECT ? FROM SYSPROGRESS.SYSCALCTABLE", &longValue},
        };
        for (const Case& c : tooLong) {
            SCOPED_TRACE(c.sql);
            SQLLEN len = c.param ? static_cast<SQLLEN>(c.param->size()) : 0;
            if (c.param) {
                ASSERT_EQ(SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, c.param->size(), 0,
                                           const_cast<char*>(c.param->data()), len, &len),
                          SQL_SUCCESS);
            }
            ASSERT_EQ(s.Exec(c.sql), SQL_SUCCESS) << AllDiags(s.stmt);
            EXPECT_EQ(SQLFetch(s.stmt), SQL_ERROR);
            EXPECT_EQ(s.State(), "22001") << AllDiags(s.stmt);
            EXPECT_NE(AllDiags(s.stmt).find("a value of 40000 characters is longer than"), std::string::npos)
                << AllDiags(s.stmt);
            SQLFreeStmt(s.stmt, SQL_RESET_PARAMS);
        }

        ASSERT_EQ(s.Exec("SELECT REPEAT('ab', 1000) FROM SYSPROGRESS.SYSCALCTABLE"), SQL_SUCCESS) << AllDiags(s.stmt);
        ASSERT_EQ(SQLFetch(s.stmt), SQL_SUCCESS) << AllDiags(s.stmt);
        std::string joined;
        char piece[301];
        SQLLEN ind = 0;
        SQLRETURN rc = SQLGetData(s.stmt, 1, SQL_C_CHAR, piece, sizeof piece, &ind);
        EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(ind, 2000);
        while (SQL_SUCCEEDED(rc)) {
            joined += piece;
            rc = SQLGetData(s.stmt, 1, SQL_C_CHAR, piece, sizeof piece, &ind);
        }
        EXPECT_EQ(rc, SQL_NO_DATA);
        std::string expected;
        for (int i = 0; i < 1000; ++i)
            expected += "ab";
        EXPECT_EQ(joined, expected);
    }
}

// What the server refuses in a view, a trigger or a DEFAULT is refused when it is made
// (42000), and nothing of it is left: the catalog lists the same tables, and ALTER TABLE
// works after.
TEST(StatementRoads, DefinitionsAreRefusedWhenMade) {
    for (const Lib& lib : kLibs) {
        SCOPED_TRACE(lib.driver);
        Session s(lib, "roads-definitions", kTable);
        const std::string tables = "SELECT TBL FROM SYSPROGRESS.SYSTABLES WHERE OWNER = 'PUB' ORDER BY TBL";
        const std::vector<std::string> before = s.Column(tables);
        const char* const refused[] = {
            "CREATE VIEW vm AS SELECT name FROM sqlite_master",
            "CREATE VIEW vv AS SELECT sqlite_version() AS s FROM t",
            "CREATE VIEW vp AS SELECT * FROM pragma_database_list",
            "CREATE TRIGGER tg AFTER INSERT ON t BEGIN SELECT name FROM sqlite_master; END",
            "CREATE TABLE d (a INTEGER, b VARCHAR(80) DEFAULT (sqlite_version()))",
            "CREATE TABLE pragma_table_info (a INTEGER)",
        };
        for (bool autocommit : {true, false}) {
            SetAutocommit(s, autocommit);
            for (const char* sql : refused) {
                SCOPED_TRACE(sql);
                EXPECT_EQ(s.Exec(sql), SQL_ERROR);
                EXPECT_EQ(s.State(), "42000") << AllDiags(s.stmt);
                EXPECT_NE(AllDiags(s.stmt).find("is not part of this server's SQL"), std::string::npos)
                    << AllDiags(s.stmt);
            }
            ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, s.dbc, SQL_COMMIT), SQL_SUCCESS);
            EXPECT_EQ(s.Column(tables), before);
        }
        SetAutocommit(s, true);
        for (const char* sql : {"ALTER TABLE t RENAME COLUMN v TO w", "ALTER TABLE t RENAME TO t2"})
            EXPECT_EQ(s.Exec(sql), SQL_SUCCESS) << sql << ": " << AllDiags(s.stmt);
    }
}

}  // namespace
