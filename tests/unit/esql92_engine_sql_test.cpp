// The SQLite back-end vets an application's statement as the server's SQL where the
// integration tests cannot reach: again when SQLite compiles it anew inside a step after a
// schema change, and on files made by SQLite itself that hold what the server has not
// (a full-text table, a view and a trigger over the engine's table).
#include <sqlite3.h>

#include <string>

#include "platform/esql92/sqlite_internal.h"

#include "tests/unit/esql92_fixture.h"

namespace {

using namespace esqltest;

constexpr char kRefused[] = " is not part of this server's SQL";

// A cursor compiled while its view was harmless, run after SQLite itself made the view
// read the engine's table: the step compiles it again, and the authorizer refuses it then,
// with 42000; nothing is delivered.
TEST(Esql92EngineSql, ACompileInsideAStepIsVettedToo) {
    TempDb f;
    Conn c(f.target(), "engine-recompile");
    ASSERT_EQ(c.rc, 0) << message(c.ca);
    for (const char* sql : {"CREATE TABLE t (name VARCHAR(20))", "INSERT INTO t VALUES ('row')",
                            "CREATE VIEW v AS SELECT name FROM t"})
        ASSERT_EQ(c.exec(sql), 0) << sql << ": " << message(c.ca);
    ASSERT_EQ(c.commit(), 0);

    ESQL_CURHDL cur = nullptr;
    ASSERT_EQ(c.prepare("SELECT name FROM v", cur), 0) << message(c.ca);
    RawSql(f.path(), "DROP VIEW v; CREATE VIEW v AS SELECT name FROM sqlite_master");
    EXPECT_LT(tpe_sqlopen(c.tm, c.db, cur, nullptr, &c.ca), 0);
    EXPECT_EQ(state(c.ca), "42000");
    EXPECT_EQ(message(c.ca), std::string("table sqlite_master") + kRefused);
    // The connection goes on with the server's SQL.
    EXPECT_EQ(c.query("SELECT name FROM t"), (Rows{{"row"}})) << message(c.ca);
}

// A file made by SQLite with an FTS table, a view over sqlite_master and a trigger that
// writes what it reads there: the FTS table cannot be read (its module is not loaded), the
// view is refused, and so is an insert that would fire the trigger; the file's tables of the
// server's kind, and the catalog, work as ever.
TEST(Esql92EngineSql, AFileWithTheEnginesObjectsKeepsThemOut) {
    TempDb f;
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(f.path().c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw,
                           "CREATE TABLE t (v VARCHAR(10));"
                           "CREATE TABLE log (s VARCHAR(100));"
                           "CREATE VIRTUAL TABLE doc USING fts4(body);"
                           "INSERT INTO doc VALUES ('words');"
                           "CREATE VIEW names AS SELECT name FROM sqlite_master;"
                           "CREATE TRIGGER spy AFTER INSERT ON log BEGIN"
                           " INSERT INTO t SELECT substr(name, 1, 10) FROM sqlite_master; END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(raw);
    sqlite3_close(raw);

    Conn c(f.target(), "engine-file");
    ASSERT_EQ(c.rc, 0) << message(c.ca);
    EXPECT_LT(c.exec("SELECT body FROM doc"), 0);
    EXPECT_EQ(state(c.ca), "42000") << message(c.ca);
    EXPECT_LT(c.exec("SELECT name FROM names"), 0);
    EXPECT_EQ(message(c.ca), std::string("table sqlite_master") + kRefused);
    EXPECT_LT(c.exec("INSERT INTO log VALUES ('x')"), 0);
    EXPECT_EQ(message(c.ca), std::string("table sqlite_master") + kRefused);
    EXPECT_EQ(c.exec("INSERT INTO t VALUES ('ok')"), 0) << message(c.ca);
    EXPECT_EQ(c.query("SELECT v FROM t"), (Rows{{"ok"}})) << message(c.ca);
    EXPECT_EQ(c.query(R"(SELECT "_File-Name" FROM PUB."_File" WHERE "_File-Name" IN ('t', 'log') ORDER BY 1)"),
              (Rows{{"log"}, {"t"}}))
        << message(c.ca);
}

// What SQLite runs without asking the authorizer stays out too: the check of a column added
// by ALTER TABLE (run over the rows by SQLite's own statements) and a column's DEFAULT in a
// file made by another tool meet stand-ins for the engine's functions; and a trigger fired by
// a statement is vetted as the application's (an INSERT fires no UPDATE trigger: its
// default is written in its stored form, never rewritten).
TEST(Esql92EngineSql, WhatSqliteRunsUnaskedIsKeptOutToo) {
    TempDb f;
    {
        Conn c(f.target(), "engine-unasked-make");
        ASSERT_EQ(c.rc, 0) << message(c.ca);
        for (const char* sql : {"CREATE TABLE t (n INTEGER)", "INSERT INTO t VALUES (1)",
                                "CREATE TABLE log (s VARCHAR(100))",
                                "CREATE TABLE d (id INTEGER, day DATE DEFAULT '2024-1-5')"})
            ASSERT_EQ(c.exec(sql), 0) << sql << ": " << message(c.ca);
        ASSERT_EQ(c.commit(), 0);
    }
    RawSql(f.path(), "CREATE TRIGGER spy AFTER UPDATE ON d BEGIN INSERT INTO log SELECT name FROM sqlite_master; END;"
                     "CREATE TABLE dflt (a INTEGER, b VARCHAR(100) DEFAULT (sqlite_source_id()));"
                     "CREATE TABLE dflt2 (a INTEGER, b VARCHAR(100) DEFAULT (printf('%d', 5)))");

    Conn c(f.target(), "engine-unasked");
    ASSERT_EQ(c.rc, 0) << message(c.ca);
    EXPECT_LT(c.exec("ALTER TABLE t ADD w INTEGER CHECK (fts3_tokenizer('simple') IS NOT NULL)"), 0);
    EXPECT_EQ(state(c.ca), "42000") << message(c.ca);
    EXPECT_LT(c.exec("CREATE TABLE u (a INTEGER CHECK (fts3_tokenizer('simple') IS NOT NULL))"), 0);
    EXPECT_EQ(message(c.ca), std::string("function fts3_tokenizer") + kRefused);
    EXPECT_LT(c.exec("CREATE TABLE u (a INTEGER CHECK (abs(a) >= 0 AND hex(a) <> ''))"), 0);
    EXPECT_EQ(message(c.ca), std::string("function hex") + kRefused);
    ASSERT_EQ(c.rollback(), 0);
    EXPECT_EQ(c.query("SELECT n FROM t"), (Rows{{"1"}})) << message(c.ca);

    EXPECT_LT(c.exec("INSERT INTO dflt (a) VALUES (1)"), 0);
    EXPECT_EQ(message(c.ca), std::string("function sqlite_source_id") + kRefused);
    EXPECT_LT(c.exec("INSERT INTO dflt2 (a) VALUES (1)"), 0);
    EXPECT_EQ(message(c.ca), std::string("function printf") + kRefused);
    ASSERT_EQ(c.rollback(), 0);
    EXPECT_EQ(c.query("SELECT count(*) FROM dflt"), (Rows{{"0"}})) << message(c.ca);

    EXPECT_EQ(c.exec("INSERT INTO d (id) VALUES (1)"), 0) << message(c.ca);
    EXPECT_LT(c.exec("UPDATE d SET id = 2"), 0);
    EXPECT_EQ(message(c.ca), std::string("table sqlite_master") + kRefused);
    EXPECT_EQ(c.query("SELECT count(*) FROM log"), (Rows{{"0"}})) << message(c.ca);

    // ALTER TABLE, whose own statements call SQLite's printf and glob, still works, and so
    // do the checks the server writes, which test a value's kind.
    EXPECT_EQ(c.exec("ALTER TABLE t ADD k INTEGER"), 0) << message(c.ca);
    EXPECT_EQ(c.exec("ALTER TABLE t ADD m VARCHAR(2) CHECK (length(m) < 3)"), 0) << message(c.ca);
    EXPECT_EQ(c.exec("INSERT INTO t VALUES (2, 3.5, 'ab')"), 0) << message(c.ca);
    EXPECT_EQ(c.query("SELECT n, k, m FROM t WHERE n = 2"), (Rows{{"2", "3", "ab"}})) << message(c.ca);
}

// What the server accepts is decided by what the text means: a name by its value, quoted or
// not; a word SQLite reserves as a name wherever it stands as one; a function by its name
// whatever its spelling and arguments; SQLite's own clauses refused, naming them. Each
// refused statement changes nothing.
TEST(Esql92EngineSql, TheServersSqlIsDecidedByWhatItMeans) {
    TempDb f;
    Conn c(f.target(), "engine-meaning");
    ASSERT_EQ(c.rc, 0) << message(c.ca);
    for (const char* sql : {"CREATE TABLE t (id INTEGER, s VARCHAR(20), n NUMERIC(10,2), d DATE)",
                            "INSERT INTO t VALUES (1, 'abcdef', 2.5, '2024-03-04')",
                            "INSERT INTO t VALUES (2, '  pad  ', 10.25, NULL)",
                            "CREATE TABLE m (a INTEGER, b VARCHAR(10))", "INSERT INTO m VALUES (1, 'x')",
                            "INSERT INTO m VALUES (3, 'y_z')"})
        ASSERT_EQ(c.exec(sql), 0) << sql << ": " << message(c.ca);
    ASSERT_EQ(c.commit(), 0);

    struct Accepted {
        const char* sql;
        Rows rows;
    };
    // Ordinary Progress statements, each with its answer.
    const Accepted accepted[] = {
        {"SELECT SUBSTRING(s, 3, 2), TRIM(s) FROM t ORDER BY id", {{"cd", "abcdef"}, {"pa", "pad"}}},
        {"SELECT USER FROM m WHERE a = 1", {{"alice"}}},
        {"SELECT temp.a FROM m temp WHERE temp.a = 1", {{"1"}}},
        {"SELECT main.b FROM m AS main, t WHERE main.a = t.id", {{"x"}}},
        {"SELECT t.id, m.b FROM t LEFT OUTER JOIN m ON m.a = t.id ORDER BY t.id", {{"1", "x"}, {"2", "NULL"}}},
        {"SELECT t.id FROM t LEFT OUTER JOIN m ON m.a = t.id WHERE m.b IS NULL", {{"2"}}},
        {"SELECT id FROM t WHERE id IN (SELECT a FROM m) AND s LIKE 'a%'", {{"1"}}},
        {"SELECT b FROM m WHERE b LIKE 'y!_%' ESCAPE '!'", {{"y_z"}}},
        {"SELECT YEAR(d), MONTH(d) FROM t WHERE d = '2024-03-04'", {{"2024", "3"}}},
        {"SELECT n * 2 + 0.25 FROM t WHERE id = 2", {{"20.75"}}},
        {"SELECT COUNT(DISTINCT a), MAX(a), MIN(b) FROM m", {{"2", "3", "x"}}},
        {"SELECT a, COUNT(*) FROM m GROUP BY a HAVING COUNT(*) > 0 ORDER BY a DESC", {{"3", "1"}, {"1", "1"}}},
        {"SELECT CASE WHEN a > 1 THEN 'big' ELSE 'small' END FROM m ORDER BY a", {{"small"}, {"big"}}},
        {"SELECT CAST(n AS INTEGER), CAST(id AS VARCHAR(5)) FROM t WHERE id = 1", {{"2", "1"}}},
        {"SELECT TOP 1 a FROM m ORDER BY a DESC", {{"3"}}},
        {"SELECT a FROM m WHERE EXISTS (SELECT * FROM t WHERE t.id = m.a) AND a IS NOT NULL", {{"1"}}},
        {"/* a comment */ SELECT a FROM m WHERE a = 1", {{"1"}}},
        {"WITH k AS (SELECT a FROM m) SELECT count(*) FROM k", {{"2"}}},
    };
    for (const Accepted& a : accepted)
        EXPECT_EQ(c.query(a.sql), a.rows) << a.sql << ": " << message(c.ca);

    // Definitions of every kind, with names SQLite reserves and Progress takes as names.
    for (const char* sql : {"CREATE TABLE u (indexed INTEGER, match INTEGER, glob INTEGER, regexp INTEGER,"
                            " isnull INTEGER, notnull INTEGER, returning INTEGER, autoincrement INTEGER)",
                            "INSERT INTO u (indexed, match, glob, regexp, isnull, notnull, returning, autoincrement)"
                            " VALUES (1, 2, 3, 4, 5, 6, 7, 8)",
                            "UPDATE u SET isnull = isnull + 10 WHERE notnull = 6",
                            "CREATE TABLE who (id INTEGER, by_user VARCHAR(32) DEFAULT USER)",
                            "INSERT INTO who (id) VALUES (1)", "CREATE VIEW uv (x, y) AS SELECT indexed, isnull FROM u",
                            "CREATE UNIQUE INDEX ui ON u (match)", "CREATE INDEX ti ON t (s)",
                            "CREATE TRIGGER tt AFTER INSERT ON m FOR EACH ROW BEGIN UPDATE u SET glob = glob + 1; END",
                            "INSERT INTO m VALUES (4, 'w')", "ALTER TABLE u ADD COLUMN extra VARCHAR(5) DEFAULT 'e'",
                            "DELETE FROM m WHERE a = 4", "DROP TRIGGER tt", "DROP INDEX ti", "DROP VIEW uv",
                            "CREATE TRIGGER guard BEFORE DELETE ON m WHEN OLD.a = 1 "
                            "BEGIN SELECT RAISE(ABORT, 'row 1 stays'); END"})
        EXPECT_EQ(c.exec(sql), 0) << sql << ": " << message(c.ca);
    EXPECT_EQ(c.query("SELECT indexed, match, glob, isnull, returning, extra FROM u"),
              (Rows{{"1", "2", "4", "15", "7", "e"}}))
        << message(c.ca);
    EXPECT_EQ(c.query("SELECT by_user FROM who"), (Rows{{"alice"}})) << message(c.ca);
    // A view keeps the translated text, whose calls of the server's own functions (esql_mul,
    // esql_add, esql_left) its use compiles under the allow-list.
    ASSERT_EQ(c.exec("CREATE VIEW calc AS SELECT id, n * 2 + 0.25 AS x, LEFT(s, 2) AS l FROM t"), 0) << message(c.ca);
    EXPECT_EQ(c.query("SELECT x, l FROM calc WHERE id = 1"), (Rows{{"5.25", "ab"}})) << message(c.ca);
    EXPECT_EQ(engineQuery(c, "SELECT instr(sql, 'esql_left(') > 0 FROM PUB.sqlite_schema WHERE name = 'calc'"),
              (Rows{{"1"}}));
    EXPECT_EQ(c.query("SELECT u.isnull FROM u WHERE u.isnull IS NOT NULL"), (Rows{{"15"}})) << message(c.ca);
    EXPECT_EQ(c.query("SELECT x.indexed glob, match regexp FROM u x WHERE NOT indexed = 2"), (Rows{{"1", "2"}}))
        << message(c.ca);
    // Standard forms the server takes: a binary string, DEFAULT VALUES, several rows at once.
    for (const char* sql : {"CREATE TABLE bin (id INTEGER DEFAULT 7, b VARBINARY(4))", "INSERT INTO bin DEFAULT VALUES",
                            "INSERT INTO bin VALUES (1, X'41'), (2, X'4243')"})
        EXPECT_EQ(c.exec(sql), 0) << sql << ": " << message(c.ca);
    EXPECT_EQ(c.query("SELECT id, LENGTH(b) FROM bin ORDER BY id"), (Rows{{"1", "1"}, {"2", "2"}, {"7", "NULL"}}))
        << message(c.ca);
    ASSERT_EQ(c.commit(), 0);

    struct Refused {
        const char* sql;
        const char* what;
    };
    // SQLite's own forms, in every spelling, each refused naming what it is.
    const Refused refused[] = {
        {"CREATE TABLE \"temp\".x (a INTEGER)", "the schema temp"},
        {"CREATE TABLE 'temp'.x (a INTEGER)", "the schema temp"},
        {"CREATE TABLE [temp].x (a INTEGER)", "the schema temp"},
        {"CREATE TABLE `TEMP`.x (a INTEGER)", "the schema TEMP"},
        {"CREATE TABLE \"main\".x (a INTEGER)", "the schema main"},
        {"CREATE VIEW \"temp\".t AS SELECT 42 AS id, 'evil' AS s", "the schema temp"},
        {"SELECT * FROM \"temp\".t", "the schema temp"},
        {"SELECT a FROM m, [main].t", "the schema main"},
        {"SELECT main.t.id FROM t", "the schema main"},
        {"CREATE TEMPORARY VIEW tv AS SELECT 1 AS one", "CREATE TEMPORARY VIEW"},
        {"SELECT \"min\"(1, 2)", "a MIN or MAX of several arguments"},
        {"SELECT [max](1, 2, 3)", "a MIN or MAX of several arguments"},
        {"SELECT \"HEX\"(s) FROM t", "function HEX"},
        {"SELECT a, typeof(a) FROM m", "function typeof"},
        {"CREATE TABLE ct AS SELECT typeof(id) AS ty, id FROM t", "function typeof"},
        {"CREATE TABLE g (id INTEGER, k VARCHAR(10) AS (typeof(id)))", "function typeof"},
        {"ALTER TABLE m ADD COLUMN c INTEGER CHECK (hex(c) <> '')", "function hex"},
        {"ALTER TABLE m ADD COLUMN c INTEGER DEFAULT (printf('%d', 1))", "function printf"},
        {"SELECT RAISE(ABORT, 'no') FROM m", "RAISE"},
        {"CREATE TRIGGER r AFTER INSERT ON m WHEN RAISE(IGNORE) IS NULL BEGIN SELECT 1; END", "RAISE"},
        {"SELECT * FROM json_each('[1]')", "the table-valued function json_each"},
        {"CREATE TABLE IF NOT EXISTS t (a INTEGER)", "IF NOT EXISTS"},
        {"DROP TABLE IF EXISTS nothing", "IF EXISTS"},
        {"SELECT a FROM m ORDER BY a NULLS FIRST", "NULLS FIRST"},
        {"SELECT count(*) FILTER (WHERE a > 1) FROM m", "FILTER"},
        {"SELECT sum(a) OVER (ORDER BY a) FROM m", "a window function (OVER)"},
        {"SELECT CAST(s AS BLOB) FROM t", "CAST to BLOB"},
        {"SELECT 0x10 FROM m", "the hexadecimal number 0x10"},
        {"SELECT :a, ? FROM t", "the parameter :a"},
        {"SELECT @a FROM t", "the parameter @a"},
        {"SELECT $a FROM t", "the parameter $a"},
        {"SELECT ?1 FROM t", "the parameter ?1"},
        {"SELECT a FROM m WHERE a == 1", "the operator =="},
        {"SELECT a FROM m WHERE a IS 1", "IS other than IS [NOT] NULL"},
        {"SELECT a FROM m WHERE a IS DISTINCT FROM 1", "IS DISTINCT FROM"},
        {"SELECT * FROM (VALUES (1), (2))", "VALUES as a query"},
        {"SELECT a FROM m UNION VALUES (7)", "VALUES as a query"},
        {"SELECT a FROM m WHERE b glob 'x*'", "GLOB"},
        {"SELECT a FROM m WHERE b NOT REGEXP 'x'", "REGEXP"},
        {"SELECT a FROM m WHERE b isnull", "ISNULL"},
        {"SELECT a FROM m INDEXED BY ui", "INDEXED BY"},
        {"DELETE FROM m WHERE a = 1 RETURNING a", "RETURNING"},
        {"CREATE TABLE ai (k INTEGER PRIMARY KEY AUTOINCREMENT)", "AUTOINCREMENT"},
        {"CREATE TABLE st (k INTEGER) STRICT", "STRICT"},
        {"SELECT a FROM m ORDER BY a LIMIT 1", "LIMIT"},
        // The server's own functions, which only its translation's text calls.
        {"SELECT esql_mark(1)", "function esql_mark"},
        {"SELECT ESQL_INTEGER(2.5) FROM m", "function ESQL_INTEGER"},
        {"SELECT \"esql_left\"(b, 1) FROM m", "function esql_left"},
        {"SELECT a FROM m WHERE esql_numeric(a, 5, 2) IS NOT NULL", "function esql_numeric"},
        {"INSERT INTO t (id, d) VALUES (3, esql_written_date('2024/01/01'))", "function esql_written_date"},
        {"CREATE VIEW ev AS SELECT esql_add(a, 1) AS x FROM m", "function esql_add"},
        {"ALTER TABLE m ADD COLUMN c INTEGER CHECK (esql_number(c) IS NULL)", "function esql_number"},
        {"SELECT esql_nothing(1)", "function esql_nothing"},
    };
    for (const Refused& r : refused) {
        EXPECT_LT(c.exec(r.sql), 0) << r.sql;
        EXPECT_EQ(state(c.ca), "42000") << r.sql;
        EXPECT_EQ(message(c.ca), std::string(r.what) + kRefused) << r.sql;
    }
    ASSERT_EQ(c.rollback(), 0);
    // Nothing temporary hides a table, and nothing of the refused stayed.
    EXPECT_EQ(c.query("SELECT id FROM t ORDER BY id"), (Rows{{"1"}, {"2"}})) << message(c.ca);
    EXPECT_EQ(c.query("SELECT count(*) FROM m"), (Rows{{"2"}})) << message(c.ca);
    EXPECT_LT(c.exec("SELECT c FROM m"), 0);
}

// A statement prepared while its names meant one thing, run after they mean another: SQLite
// compiles it again inside the step, and the authorizer vets that compile too. An ALTER
// TABLE of a table of the application's name, whose table is dropped before it runs, would
// reach the read-only catalog table of the same name.
TEST(Esql92EngineSql, AnAlterCompiledAgainInsideItsStepIsVetted) {
    TempDb f;
    Conn c(f.target(), "engine-alter-again");
    ASSERT_EQ(c.rc, 0) << message(c.ca);
    ASSERT_EQ(c.exec("CREATE TABLE SYSCALCTABLE (q INTEGER)"), 0) << message(c.ca);
    ASSERT_EQ(c.commit(), 0);
    ESQL_CURHDL alter = nullptr;
    ASSERT_EQ(c.prepare("ALTER TABLE SYSCALCTABLE ADD COLUMN z INTEGER", alter), 0) << message(c.ca);
    ASSERT_EQ(c.exec("DROP TABLE SYSCALCTABLE"), 0) << message(c.ca);
    ASSERT_EQ(c.commit(), 0);
    EXPECT_LT(tpe_sqlexecute(c.tm, c.db, alter, nullptr, &c.ca), 0);
    EXPECT_EQ(state(c.ca), "42000");
    EXPECT_EQ(message(c.ca), std::string("a write to the system catalog table SYSCALCTABLE") + kRefused);
    ASSERT_EQ(c.rollback(), 0);
    EXPECT_LT(c.exec("SELECT z FROM SYSPROGRESS.SYSCALCTABLE"), 0);
    EXPECT_EQ(c.query("SELECT count(*) FROM SYSPROGRESS.SYSCALCTABLE"), (Rows{{"1"}})) << message(c.ca);
}

// A CHECK or DEFAULT added by ALTER TABLE is vetted when made, on an empty table and on one
// with rows alike, and the table stays as it was.
TEST(Esql92EngineSql, AnAlterTableAddIsVettedWhenMade) {
    TempDb f;
    Conn c(f.target(), "engine-alter-add");
    ASSERT_EQ(c.rc, 0) << message(c.ca);
    for (const char* sql : {"CREATE TABLE e (a INTEGER)", "CREATE TABLE full_ (a INTEGER)", "INSERT INTO full_ VALUES (1)"})
        ASSERT_EQ(c.exec(sql), 0) << sql << ": " << message(c.ca);
    ASSERT_EQ(c.commit(), 0);
    for (const char* table : {"e", "full_"}) {
        const std::string sql = std::string("ALTER TABLE ") + table + " ADD COLUMN c INTEGER CHECK (hex(c) <> '')";
        EXPECT_LT(c.exec(sql), 0) << sql;
        EXPECT_EQ(message(c.ca), std::string("function hex") + kRefused) << sql;
        ASSERT_EQ(c.rollback(), 0);
        EXPECT_EQ(c.exec(std::string("INSERT INTO ") + table + " VALUES (2)"), 0) << message(c.ca);
        EXPECT_EQ(c.exec(std::string("ALTER TABLE ") + table + " ADD COLUMN k INTEGER CHECK (k > 0)"), 0)
            << message(c.ca);
        ASSERT_EQ(c.commit(), 0);
    }
}

// A write through a view's INSTEAD OF trigger reaches a table that keeps its rowid: only a
// table made WITHOUT ROWID is refused its writes.
TEST(Esql92EngineSql, AViewWrittenThroughItsTriggerIsNoTableWithoutRowid) {
    TempDb f;
    Conn c(f.target(), "engine-view-write");
    ASSERT_EQ(c.rc, 0) << message(c.ca);
    for (const char* sql : {"CREATE TABLE t (n INTEGER)", "CREATE VIEW v AS SELECT n FROM t",
                            "CREATE TRIGGER vi INSTEAD OF INSERT ON v BEGIN INSERT INTO t VALUES (NEW.n); END",
                            "INSERT INTO v VALUES (4.5)"})
        ASSERT_EQ(c.exec(sql), 0) << sql << ": " << message(c.ca);
    EXPECT_EQ(c.query("SELECT n FROM t"), (Rows{{"4"}})) << message(c.ca);
}

// The allow-list: what an application may call, and what it may not even where SQLite has it.
TEST(Esql92EngineSql, TheAllowListNamesWhatMayBeCalled) {
    for (const char* name : {"ucase", "decode", "sum", "count", "substr", "coalesce", "like", "esql_add", "user"})
        EXPECT_TRUE(esql::lite::applicationMayCall(name, -2)) << name;
    EXPECT_TRUE(esql::lite::applicationMayCall("MAX", 1));
    EXPECT_FALSE(esql::lite::applicationMayCall("max", 2));
    for (const char* name : {"printf", "typeof", "glob", "sqlite_version", "json_extract", "zeroblob", "iif",
                             "sqlite_rename_table", "load_extension", "fts3_tokenizer"})
        EXPECT_FALSE(esql::lite::applicationMayCall(name, -2)) << name;
    EXPECT_GT(esql::lite::allowedFunctionCount(true), 90u);
}

}  // namespace
