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
    EXPECT_LT(c.exec("CREATE TABLE u (a INTEGER CHECK (typeof(a) = 'integer' AND hex(a) <> ''))"), 0);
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
