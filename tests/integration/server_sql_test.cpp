// What the embedded server does not speak is refused by name, through unixODBC in both
// libraries and on both roads (SQLExecDirect, SQLPrepare then SQLExecute): SQLite's own forms
// that would otherwise run, the statements the server keeps nothing for (GRANT, REVOKE, SET,
// LOCK TABLE, procedure calls), SQL-92's forms SQLGetInfo does not claim, and a trigger body
// that would replace rows or keep part of a failed statement. Each answers 42000 "<the form>
// is not part of this server's SQL" and changes nothing; the server's own forms beside them
// keep working, and a guard trigger's RAISE(ABORT) and RAISE(ROLLBACK) leave nothing of the
// statement, or of the transaction, to another connection.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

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

constexpr char kTables[] = "CREATE TABLE t (id INTEGER, v VARCHAR(10), s VARCHAR(10), ts TIMESTAMP);";

void Ok(Session& s, const std::string& sql) {
    EXPECT_TRUE(SQL_SUCCEEDED(s.Exec(sql))) << sql << ": " << Diag(SQL_HANDLE_STMT, s.stmt);
}

// The rows of t, u and rb and every table, view and trigger the file holds, as text.
std::vector<std::string> Contents(Session& s) {
    std::vector<std::string> all = s.Column("SELECT id || v || s FROM t ORDER BY id");
    for (const char* sql : {"SELECT k FROM u ORDER BY k", "SELECT a FROM rb ORDER BY a",
                            "SELECT TBL FROM SYSPROGRESS.SYSTABLES WHERE OWNER = 'PUB' ORDER BY TBL",
                            "SELECT count(*) FROM SYSPROGRESS.SYSCOLUMNS WHERE OWNER = 'PUB'",
                            "SELECT count(*) FROM SYSPROGRESS.SYSINDEXES"}) {
        std::vector<std::string> more = s.Column(sql);
        all.insert(all.end(), more.begin(), more.end());
    }
    return all;
}

void MakeTables(Session& s) {
    for (const char* sql : {"INSERT INTO t VALUES (1, 'a', 'hello', {ts '2020-01-02 03:04:05'})",
                            "INSERT INTO t VALUES (2, NULL, 'xyx', NULL)", "CREATE TABLE u (k INTEGER)",
                            "INSERT INTO u VALUES (1)", "CREATE TABLE rb (a INTEGER)", "INSERT INTO rb VALUES (1)",
                            "INSERT INTO rb VALUES (2)", "CREATE TABLE rbt (a INTEGER)"})
        Ok(s, sql);
}

struct Refused {
    const char* sql;
    const char* form;   // what the message names, before " is not part of this server's SQL"
};

const Refused kRefused[] = {
    // A trigger's body takes what a statement takes: nothing that replaces rows or keeps
    // part of a failed statement.
    {"CREATE TRIGGER g AFTER INSERT ON rbt FOR EACH ROW BEGIN REPLACE INTO rb VALUES (9); END", "REPLACE"},
    {"CREATE TRIGGER g AFTER INSERT ON rbt FOR EACH ROW BEGIN INSERT OR REPLACE INTO rb VALUES (9); END",
     "INSERT OR REPLACE"},
    {"CREATE TRIGGER g AFTER INSERT ON rbt FOR EACH ROW BEGIN DELETE FROM u; UPDATE OR IGNORE rb SET a = 1; END",
     "UPDATE OR IGNORE"},
    {"CREATE TRIGGER g AFTER INSERT ON rbt FOR EACH ROW BEGIN INSERT INTO rb VALUES (9) ON CONFLICT DO NOTHING; END",
     "ON CONFLICT"},
    {"CREATE TRIGGER g BEFORE INSERT ON rbt FOR EACH ROW WHEN new.a = 2 BEGIN SELECT RAISE(FAIL, 'no 2'); END",
     "RAISE(FAIL)"},
    {"CREATE TRIGGER g BEFORE INSERT ON rbt FOR EACH ROW BEGIN SELECT raise ( ignore ); END", "RAISE(IGNORE)"},
    {"CREATE TRIGGER g AFTER INSERT ON rbt FOR EACH ROW BEGIN UPDATE rb SET a = x.k FROM u x; END", "UPDATE ... FROM"},
    {"CREATE TRIGGER g AFTER INSERT ON rbt FOR EACH ROW BEGIN INSERT INTO rb VALUES (1) RETURNING a; END",
     "RETURNING"},
    // SQLite's forms that would run.
    {"SELECT id FROM t WHERE v NOT NULL", "postfix NOT NULL"},
    {"CREATE TABLE c (a INTEGER CHECK (a NOT NULL))", "postfix NOT NULL"},
    {"SELECT id FROM t WHERE v IN ()", "an empty IN list (IN ())"},
    {"SELECT CAST(id AS) FROM t", "CAST without a type"},
    {"SELECT id FROM t WHERE id NOT IN u", "a table after IN (IN u)"},
    {"DELETE FROM t WHERE id IN \"u\"", "a table after IN (IN u)"},
    {"UPDATE t SET v = 'b' FROM u WHERE u.k = t.id", "UPDATE ... FROM"},
    {"WITH x AS MATERIALIZED (SELECT 1 AS a) SELECT a FROM x", "AS MATERIALIZED"},
    {"WITH x AS NOT MATERIALIZED (SELECT 1 AS a) SELECT a FROM x", "AS NOT MATERIALIZED"},
    {"SELECT _rowid_ FROM t", "the implicit column _rowid_"},
    {"SELECT id FROM t WHERE \"OID\" = 1", "the implicit column OID"},
    {"UPDATE t SET v = 'z' WHERE t.oid = 1", "the implicit column oid"},
    {"CREATE TABLE c (a, b INTEGER)", "a column without a type (a)"},
    {"CREATE TABLE c (a INTEGER, \"b\" NOT NULL)", "a column without a type (b)"},
    {"ALTER TABLE t ADD COLUMN z", "a column without a type (z)"},
    {"ALTER TABLE t ADD z DEFAULT 1", "a column without a type (z)"},
    {"CREATE INDEX pi ON t (v) WHERE id > 0", "a partial index (CREATE INDEX ... WHERE)"},
    {"SELECT v FROM t ORDER BY v COLLATE ESQL_DECIMAL", "the collation ESQL_DECIMAL"},
    {"CREATE TABLE c (a VARCHAR(5) COLLATE \"ESQL_DATE\")", "the collation ESQL_DATE"},
    {"SELECT id FROM t WHERE v = 'a' COLLATE esql_time", "the collation esql_time"},
    // Statements the server keeps nothing for: no users or privileges, settings, locks or
    // procedures.
    {"GRANT SELECT ON t TO PUBLIC", "GRANT"},
    {"revoke all on t from public", "REVOKE"},
    {"SET SCHEMA 'PUB'", "SET SCHEMA"},
    {"LOCK TABLE t IN EXCLUSIVE MODE", "LOCK TABLE"},
    {"{call p(1)}", "a procedure call ({call} or CALL)"},
    {"CALL p()", "a procedure call ({call} or CALL)"},
    {"(PRAGMA table_info(t))", "PRAGMA table_info"},
    {"((VACUUM))", "VACUUM"},
    // SQL-92's forms SQLGetInfo does not claim.
    {"SELECT POSITION('l' IN s) FROM t", "POSITION"},
    {"SELECT {fn TIMESTAMPADD(SQL_TSI_DAY, 1, ts)} FROM t", "TIMESTAMPADD"},
    {"SELECT {fn TIMESTAMPDIFF(SQL_TSI_DAY, ts, ts)} FROM t", "TIMESTAMPDIFF"},
    {"SELECT EXTRACT(YEAR FROM ts) FROM t", "EXTRACT"},
    {"SELECT {fn CHAR_LENGTH(s)} FROM t", "CHAR_LENGTH"},
    {"SELECT DATE '2020-01-02' FROM t", "DATE '2020-01-02'"},
    {"SELECT id FROM t WHERE ts < timestamp '2021-01-01 00:00:00'", "TIMESTAMP '2021-01-01 00:00:00'"},
    {"SELECT TRIM(BOTH 'x' FROM s) FROM t", "TRIM(BOTH ... FROM ...)"},
    {"SELECT trim(leading FROM s) FROM t", "TRIM(LEADING ... FROM ...)"},
    {"SELECT TRIM('x' FROM s) FROM t", "TRIM(... FROM ...)"},
    {"SELECT SUBSTRING(s FROM 2 FOR 3) FROM t", "SUBSTRING(... FROM ... FOR ...)"},
    {"SELECT SUBSTRING(s FROM 2) FROM t", "SUBSTRING(... FROM ...)"},
};

// Each is refused on both roads with 42000 naming the form, and the file holds what it held.
TEST(ServerSql, WhatTheServerDoesNotSpeakIsRefusedByName) {
    for (const Lib& lib : kLibs) {
        SCOPED_TRACE(lib.driver);
        Session s(lib, "server-sql-refused", kTables);
        MakeTables(s);
        const std::vector<std::string> before = Contents(s);
        ASSERT_FALSE(before.empty());
        for (bool direct : {true, false})
            for (const Refused& r : kRefused) {
                SCOPED_TRACE(std::string(direct ? "direct: " : "prepared: ") + r.sql);
                EXPECT_EQ(RunText(s, r.sql, direct), SQL_ERROR);
                const std::string diag = Diag(SQL_HANDLE_STMT, s.stmt);
                EXPECT_EQ(diag.substr(0, 5), "42000") << diag;
                EXPECT_NE(diag.find(std::string("]") + r.form + " is not part of this server's SQL"), std::string::npos)
                    << diag;
            }
        EXPECT_EQ(Contents(s), before);
    }
}

// Beside those forms the server's own run: NOT NULL as a column's constraint, IS NOT NULL,
// IN with a list or a query, SQLite's collations, columns, aliases and tables named as
// SQLite's words, a real column named oid, ROWID, TRIM and SUBSTRING in their call forms,
// the escapes' literals, a guard trigger that raises ABORT or ROLLBACK.
TEST(ServerSql, TheServersOwnFormsBesideThemKeepWorking) {
    for (const Lib& lib : kLibs) {
        SCOPED_TRACE(lib.driver);
        Session s(lib, "server-sql-kept", kTables);
        MakeTables(s);
        for (const char* sql : {
                 "CREATE TABLE keys (a INTEGER NOT NULL, \"oid\" INTEGER DEFAULT 0 NOT NULL,"
                 " b VARCHAR(5) CHECK (b IS NOT NULL) NOT NULL, PRIMARY KEY (a), CONSTRAINT kb UNIQUE (b))",
                 "ALTER TABLE keys ADD c INTEGER NOT NULL DEFAULT 0",
                 "ALTER TABLE keys ADD COLUMN materialized VARCHAR(3)",
                 "INSERT INTO keys (a, oid, b) VALUES (1, 7, 'x')",
                 "CREATE INDEX keys_oid ON keys (oid)",
                 "CREATE VIEW kv (position, x) AS SELECT oid, b FROM keys",
                 "CREATE TRIGGER ga BEFORE INSERT ON rbt FOR EACH ROW WHEN new.a = 2 BEGIN"
                 " SELECT RAISE(ABORT, 'no 2'); END",
                 "CREATE TRIGGER gr BEFORE INSERT ON rbt FOR EACH ROW WHEN new.a = 3 BEGIN"
                 " SELECT RAISE(ROLLBACK, 'no 3'); END",
                 "CREATE TRIGGER gu AFTER UPDATE OF a ON rbt FOR EACH ROW BEGIN"
                 " UPDATE rb SET a = (SELECT max(k) FROM u WHERE k IN (1, 2)) WHERE a = old.a; END",
             })
            Ok(s, sql);
        struct Kept {
            const char* sql;
            const char* first;   // the first row's first column
        } kept[] = {
            {"SELECT count(*) FROM t WHERE v IS NOT NULL AND id IN (1, 2) AND id NOT IN (SELECT k FROM u)", "0"},
            {"SELECT oid FROM keys WHERE keys.oid = 7", "7"},
            {"SELECT position FROM kv", "7"},
            {"SELECT materialized AS materialized FROM keys", "NULL"},
            {"SELECT count(*) FROM t WHERE v = 'A' COLLATE NOCASE", "1"},
            {"SELECT count(*) FROM t WHERE ROWID = 1", "1"},
            {"SELECT TRIM(s) || SUBSTRING(s, 2, 3) FROM t WHERE id = 1", "helloell"},
            {"SELECT count(*) FROM t WHERE ts = {ts '2020-01-02 03:04:05'} AND {d '2020-01-02'} IS NOT NULL", "1"},
            {"WITH x AS (SELECT k FROM u) SELECT k FROM x", "1"},
        };
        for (const Kept& k : kept) {
            SCOPED_TRACE(k.sql);
            const std::vector<std::string> rows = s.Column(k.sql);
            ASSERT_FALSE(rows.empty());
            EXPECT_EQ(rows[0], k.first);
        }
    }
}

// A guard trigger's RAISE(ABORT) undoes its whole statement, of one row or many, and
// RAISE(ROLLBACK) the whole transaction, which the application is told (25S03): another
// connection never reads a row of either.
TEST(ServerSql, AGuardTriggerLeavesNothingOfAFailedStatement) {
    for (const Lib& lib : kLibs) {
        SCOPED_TRACE(lib.driver);
        Session s(lib, "server-sql-guard", kTables);
        MakeTables(s);
        Ok(s, "INSERT INTO rb VALUES (3)");
        Ok(s, "CREATE TRIGGER ga BEFORE INSERT ON rbt FOR EACH ROW WHEN new.a = 2 BEGIN SELECT RAISE(ABORT, 'no 2'); END");
        Ok(s, "CREATE TRIGGER gr BEFORE INSERT ON rbt FOR EACH ROW WHEN new.a = 30 BEGIN"
               " SELECT RAISE(ROLLBACK, 'no 30'); END");
        itest::Connection other(lib.driver, lib.wide, "DATABASENAME=" + s.db);
        auto rows = [&] { return other.Column("SELECT count(*) FROM rbt"); };
        for (bool direct : {true, false})
            for (const char* sql : {"INSERT INTO rbt SELECT a FROM rb", "INSERT INTO rbt VALUES (1), (2), (3)"}) {
                SCOPED_TRACE(sql);
                EXPECT_EQ(RunText(s, sql, direct), SQL_ERROR);
                EXPECT_EQ(s.State(), "23000") << Diag(SQL_HANDLE_STMT, s.stmt);
                EXPECT_EQ(rows(), std::vector<std::string>{"0"});
            }
        Ok(s, "INSERT INTO rbt VALUES (1), (5)");
        Ok(s, "CREATE TRIGGER gu BEFORE UPDATE ON rbt FOR EACH ROW WHEN new.a = 2 BEGIN"
               " SELECT RAISE(ABORT, 'no 2'); END");
        EXPECT_EQ(s.Exec("UPDATE rbt SET a = a + 1"), SQL_ERROR);
        EXPECT_EQ(s.State(), "23000") << Diag(SQL_HANDLE_STMT, s.stmt);
        EXPECT_EQ(other.Column("SELECT sum(a) FROM rbt"), std::vector<std::string>{"6"});
        // RAISE(ROLLBACK) in manual commit: the transaction's earlier work goes too.
        SetAutocommit(s, false);
        Ok(s, "INSERT INTO u VALUES (5)");
        EXPECT_EQ(s.Exec("INSERT INTO rbt VALUES (30)"), SQL_ERROR);
        const std::string diags = AllDiags(s.stmt);
        EXPECT_EQ(diags.substr(0, 5), "23000") << diags;
        EXPECT_NE(diags.find("no 30"), std::string::npos) << diags;
        EXPECT_NE(diags.find("\n25S03 "), std::string::npos) << diags;
        EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, s.dbc, SQL_COMMIT), SQL_ERROR);
        EXPECT_EQ(Diag(SQL_HANDLE_DBC, s.dbc).substr(0, 5), "25S03");
        EXPECT_EQ(other.Column("SELECT count(*) FROM u WHERE k = 5"), std::vector<std::string>{"0"});
        EXPECT_EQ(rows(), std::vector<std::string>{"2"});
    }
}

// A query expression in parentheses runs wherever a query may stand, a binary literal
// aliased without AS keeps its name and type, and a failure names the application's words,
// never the text the server wrote around them (its helpers, the checks after a column).
TEST(ServerSql, QueryExpressionsAndMessagesAreTheApplications) {
    for (const Lib& lib : kLibs) {
        SCOPED_TRACE(lib.driver);
        Session s(lib, "server-sql-queries", kTables);
        MakeTables(s);
        for (bool direct : {true, false}) {
            SCOPED_TRACE(direct ? "direct" : "prepared");
            s.Exec("DROP TABLE w");   // none on the first pass
            Ok(s, "CREATE TABLE w (k INTEGER)");
            EXPECT_TRUE(SQL_SUCCEEDED(RunText(s, "INSERT INTO w (k) (SELECT a FROM rb) UNION (SELECT id + 10 FROM t)",
                                              direct)))
                << Diag(SQL_HANDLE_STMT, s.stmt);
            EXPECT_TRUE(SQL_SUCCEEDED(
                RunText(s, "CREATE VIEW pv AS (SELECT TOP 1 k FROM w ORDER BY k DESC) UNION (SELECT k FROM u)", direct)))
                << Diag(SQL_HANDLE_STMT, s.stmt);
            EXPECT_EQ(s.Column("SELECT k FROM pv ORDER BY k"), (std::vector<std::string>{"1", "12"}));
            EXPECT_EQ(s.Column("SELECT count(*) FROM w WHERE k IN ((SELECT k FROM u) UNION (SELECT id + 10 FROM t))"),
                      std::vector<std::string>{"3"});
            EXPECT_EQ(s.Column("SELECT count(*) FROM ((SELECT k FROM w) EXCEPT (SELECT a FROM rb)) x"),
                      std::vector<std::string>{"2"});
            Ok(s, "DROP VIEW pv");
        }

        ASSERT_TRUE(SQL_SUCCEEDED(s.Exec("SELECT X'4142' AS a, X'4142' b FROM u")));
        for (SQLUSMALLINT col : {1, 2}) {
            SQLCHAR name[32] = {};
            SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            ASSERT_EQ(SQLDescribeCol(s.stmt, col, name, sizeof name, &nameLen, &type, &size, &digits, &nullable),
                      SQL_SUCCESS);
            EXPECT_STREQ(reinterpret_cast<char*>(name), col == 1 ? "a" : "b");
            EXPECT_EQ(type, SQL_VARBINARY) << col;
        }

        Ok(s, "CREATE TABLE w3 (a INTEGER, b DATE, c INTEGER)");
        Ok(s, "CREATE TRIGGER tw AFTER INSERT ON rbt FOR EACH ROW BEGIN"
              " INSERT INTO w3 (a, b, c) SELECT new.a, {d '2020-01-02'}; END");
        const struct {
            const char* sql;
            const char* message;
        } failures[] = {
            {"INSERT INTO rbt VALUES (1)", "2 values for 3 columns"},
            {"SELECT CAST(v AS CHAR(99999999999999999999)) FROM t",
             "data type CHAR(99999999999999999999) has a length outside 1 to 31982"},
            {"CREATE TABLE d (a INTEGER DEFAULT -)", "Syntax error in SQL statement at or about \")\""},
            {"CREATE TABLE d (a DATE NOT, b INTEGER)", "Syntax error in SQL statement at or about \",\""},
            {"SELECT LEFT(v) FROM t", "wrong number of arguments to function left()"},
            // The wrappers the server writes around written values are never the place.
            {"INSERT INTO t (id, ts) VALUES (1 +, {ts '2020-01-01 00:00:00'})",
             "Syntax error in SQL statement at or about \",\""},
            {"UPDATE t SET ts = {ts '2020-01-01 00:00:00'} +",
             "Syntax error in SQL statement at or about the end of the statement"},
            {"ALTER TABLE t ADD d INTEGER DEFAULT", "Syntax error in SQL statement at or about the end of the statement"},
        };
        for (const auto& f : failures) {
            SCOPED_TRACE(f.sql);
            EXPECT_EQ(s.Exec(f.sql), SQL_ERROR);
            const std::string diag = Diag(SQL_HANDLE_STMT, s.stmt);
            EXPECT_EQ(diag.substr(0, 5), "42000") << diag;
            const std::string whole = std::string("]") + f.message;
            EXPECT_TRUE(diag.size() >= whole.size() && diag.compare(diag.size() - whole.size(), whole.size(), whole) == 0)
                << diag;
            EXPECT_EQ(diag.find("esql_"), std::string::npos) << diag;
        }
    }
}

}  // namespace
