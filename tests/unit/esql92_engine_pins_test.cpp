// The SQLite behaviour the server's vetting relies on, pinned on the engine alone (no
// back-end): which actions its authorizer is asked about, and with what, for the forms the
// vetting allows by the statement's form; that SQLite's own statements for ALTER TABLE reach
// its built-in functions whatever the connection registered; and that the PRAGMA statements
// the back-end reads the schema with cannot be shadowed, where the pragma_* tables can. An
// engine that behaves otherwise fails here instead of opening a road. Tested on 3.40.1.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct Asked {
    int action;
    std::string a1, a2, inner;
    bool operator==(const Asked&) const = default;
};

struct Engine {
    sqlite3* db = nullptr;
    std::vector<Asked> asked;
    bool recording = false;

    Engine() {
        EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
        sqlite3_set_authorizer(db, &Engine::record, this);
    }
    ~Engine() { sqlite3_close(db); }

    static int record(void* arg, int action, const char* a1, const char* a2, const char*, const char* inner) {
        auto* e = static_cast<Engine*>(arg);
        if (e->recording)
            e->asked.push_back({action, a1 ? a1 : "", a2 ? a2 : "", inner ? inner : ""});
        return SQLITE_OK;
    }
    int exec(const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }
    // The actions asked while sql compiles and runs.
    std::vector<Asked> run(const std::string& sql) {
        asked.clear();
        recording = true;
        EXPECT_EQ(exec(sql), SQLITE_OK) << sql << ": " << sqlite3_errmsg(db);
        recording = false;
        return asked;
    }
    // The functions among them, with the inner query each came from.
    static std::vector<std::string> functions(const std::vector<Asked>& a) {
        std::vector<std::string> out;
        for (const Asked& x : a)
            if (x.action == SQLITE_FUNCTION)
                out.push_back(x.a2 + (x.inner.empty() ? "" : "@" + x.inner));
        return out;
    }
    static bool has(const std::vector<Asked>& a, int action, const std::string& a1) {
        for (const Asked& x : a)
            if (x.action == action && x.a1 == a1)
                return true;
        return false;
    }
};

TEST(Esql92EnginePins, TheEngineIsTheOneTested) { EXPECT_STREQ(sqlite3_libversion(), "3.40.1"); }

// CREATE TABLE asks about a CHECK's functions and a generated column's, never a DEFAULT's;
// a later write asks about none of them. CREATE INDEX asks about its expression's and builds
// by the REINDEX action. A view's and a trigger's actions name them as the inner query.
TEST(Esql92EnginePins, WhatTheAuthorizerIsAskedAbout) {
    Engine e;
    auto made = e.run("CREATE TABLE t (a INTEGER CHECK (abs(a) >= 0), b TEXT DEFAULT (upper('x')),"
                      " c TEXT AS (lower(b)))");
    EXPECT_EQ(Engine::functions(made), (std::vector<std::string>{"abs", "lower"}));
    EXPECT_TRUE(Engine::has(made, SQLITE_CREATE_TABLE, "t"));
    EXPECT_TRUE(Engine::has(made, SQLITE_UPDATE, "sqlite_master"));   // the engine's own edit, no inner

    EXPECT_EQ(Engine::functions(e.run("INSERT INTO t (a) VALUES (1)")), std::vector<std::string>{});

    auto index = e.run("CREATE INDEX ti ON t (ltrim(b))");
    EXPECT_EQ(Engine::functions(index), (std::vector<std::string>{"ltrim"}));
    EXPECT_TRUE(Engine::has(index, SQLITE_REINDEX, "ti"));
    EXPECT_TRUE(Engine::has(index, SQLITE_CREATE_INDEX, "ti"));

    ASSERT_EQ(e.exec("CREATE VIEW v AS SELECT rtrim(b) AS r FROM t;"
                     "CREATE TABLE log (s TEXT);"
                     "CREATE TRIGGER tr AFTER INSERT ON log BEGIN INSERT INTO t (a) VALUES (length(NEW.s)); END"),
              SQLITE_OK);
    auto viewed = e.run("SELECT r FROM v");
    EXPECT_EQ(Engine::functions(viewed), (std::vector<std::string>{"rtrim@v"}));
    EXPECT_TRUE(std::any_of(viewed.begin(), viewed.end(),
                            [](const Asked& x) { return x.action == SQLITE_READ && x.a1 == "t" && x.inner == "v"; }));
    auto fired = e.run("INSERT INTO log VALUES ('abc')");
    EXPECT_EQ(Engine::functions(fired), (std::vector<std::string>{"length@tr"}));
    EXPECT_TRUE(std::any_of(fired.begin(), fired.end(),
                            [](const Asked& x) { return x.action == SQLITE_INSERT && x.a1 == "t" && x.inner == "tr"; }));
}

// ALTER TABLE asks about none of the new column's expressions; SQLite's own statements call
// printf, substr, length and (for a CHECK) glob over pragma_quick_check, with no inner query;
// RENAME and DROP COLUMN call like, substr and the sqlite_rename_* and sqlite_drop_column
// functions. The quick check runs a PRAGMA in the step. And SQLite's own statements find
// its built-ins even when the connection replaced them.
TEST(Esql92EnginePins, AlterTableRunsTheEnginesOwnStatements) {
    Engine e;
    ASSERT_EQ(e.exec("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1)"), SQLITE_OK);
    auto refuse = [](sqlite3_context* ctx, int, sqlite3_value**) { sqlite3_result_error(ctx, "replaced", -1); };
    for (const char* name : {"printf", "substr", "length", "glob", "like"})
        for (int args : {-1, 1, 2, 3})
            ASSERT_EQ(sqlite3_create_function_v2(e.db, name, args, SQLITE_UTF8, nullptr, refuse, nullptr, nullptr,
                                                 nullptr),
                      SQLITE_OK);

    auto added = e.run("ALTER TABLE t ADD COLUMN b INTEGER DEFAULT 2 CHECK (abs(b) > 0)");
    const std::vector<std::string> fns = Engine::functions(added);
    EXPECT_EQ(std::count(fns.begin(), fns.end(), "abs"), 0);
    for (const char* engine : {"printf", "substr", "length", "glob"})
        EXPECT_NE(std::find(fns.begin(), fns.end(), engine), fns.end()) << engine;
    for (const Asked& x : added)
        EXPECT_EQ(x.inner, "") << x.action << " " << x.a1 << " " << x.a2;
    EXPECT_TRUE(Engine::has(added, SQLITE_READ, "pragma_quick_check"));
    EXPECT_TRUE(Engine::has(added, SQLITE_PRAGMA, "quick_check"));

    auto renamed = Engine::functions(e.run("ALTER TABLE t RENAME TO u"));
    for (const char* engine : {"sqlite_rename_table", "sqlite_rename_test", "like", "substr"})
        EXPECT_NE(std::find(renamed.begin(), renamed.end(), engine), renamed.end()) << engine;
    auto dropped = Engine::functions(e.run("ALTER TABLE u DROP COLUMN b"));
    EXPECT_NE(std::find(dropped.begin(), dropped.end(), "sqlite_drop_column"), dropped.end());

    // The connection's own still answer everything else.
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(e.db, "SELECT printf('%d', 1)", -1, &s, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_step(s), SQLITE_ERROR);
    sqlite3_finalize(s);
}

// A table named as a pragma_* table stands in for it; the PRAGMA statements are not shadowed,
// and PRAGMA function_list gives each function's name in column 0 and arity in column 4.
TEST(Esql92EnginePins, PragmaStatementsCannotBeShadowed) {
    Engine e;
    ASSERT_EQ(e.exec("CREATE TABLE pragma_function_list (x INTEGER);"
                     "CREATE TABLE pragma_table_info (y INTEGER);"
                     "CREATE TABLE t (a INTEGER, b TEXT)"),
              SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    EXPECT_NE(sqlite3_prepare_v2(e.db, "SELECT name FROM pragma_function_list", -1, &s, nullptr), SQLITE_OK);
    sqlite3_finalize(s);

    ASSERT_EQ(sqlite3_prepare_v2(e.db, "PRAGMA function_list", -1, &s, nullptr), SQLITE_OK);
    EXPECT_STREQ(sqlite3_column_name(s, 0), "name");
    EXPECT_STREQ(sqlite3_column_name(s, 4), "narg");
    bool sawVersion = false;
    while (sqlite3_step(s) == SQLITE_ROW)
        sawVersion = sawVersion || std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))) ==
                                       "sqlite_version";
    sqlite3_finalize(s);
    EXPECT_TRUE(sawVersion);

    ASSERT_EQ(sqlite3_prepare_v2(e.db, "PRAGMA main.table_info(\"t\")", -1, &s, nullptr), SQLITE_OK);
    std::vector<std::string> cols;
    while (sqlite3_step(s) == SQLITE_ROW)
        cols.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 1))) + " " +
                       reinterpret_cast<const char*>(sqlite3_column_text(s, 2)));
    sqlite3_finalize(s);
    EXPECT_EQ(cols, (std::vector<std::string>{"a INTEGER", "b TEXT"}));
}

}  // namespace
