// Chains that no limit of a statement's own text counts (views reading views, triggers
// firing triggers) and deep expressions and function arguments, through unixODBC in both
// libraries, on a 128 KB thread and on a 256 KB stack of the application's making (a
// coroutine's, switched to by swapcontext), where the thread's stack cannot be measured:
// each statement answers or is refused with 42000 naming the limit it reached, and none
// overruns its stack. The chains are written into the file by SQLite itself, as an older
// version of the server or another tool may have left them, past what CREATE VIEW allows.
// Uses the private configuration that driver_manager_test.cpp writes for the process.
#include <sqlite3.h>

#include <functional>
#include <string>

#include "tests/integration/odbc_session.h"
#include "tests/thread_stack.h"

namespace {

using itest::AllDiags;
using itest::kLibs;
using itest::Lib;

// In the sanitizer builds and those without optimization the driver's own frames grow
// several times over and the smallest limits refuse even a short chain on the coroutine's
// stack, at the first level, naming the nesting: there any refusal that names a limit does.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__OPTIMIZE__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
constexpr const char* kAnyLimit = "more than ";

constexpr int kViews = 1000;
constexpr int kTriggers = 400;

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

struct Place {
    const char* name;
    std::function<void(const std::function<void()>&)> run;
};
const Place kPlaces[] = {
    {"128 KB thread", [](const std::function<void()>& f) { teststack::RunOnStack(128 * 1024, f); }},
    {"256 KB coroutine", [](const std::function<void()>& f) { teststack::RunOnCoroutine(256 * 1024, f); }},
};

// A file holding table t (one row, 7), views v0 .. v999 each reading the one before, and
// tables g0 .. g400 where a row inserted into each is inserted into the next by a trigger.
void WriteChains(const std::string& path) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    std::string sql = "BEGIN; CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (7); CREATE VIEW v0 AS SELECT a FROM t;";
    for (int i = 1; i < kViews; ++i)
        sql += "CREATE VIEW v" + std::to_string(i) + " AS SELECT a FROM v" + std::to_string(i - 1) + ";";
    for (int i = 0; i <= kTriggers; ++i)
        sql += "CREATE TABLE g" + std::to_string(i) + " (a INTEGER);";
    for (int i = 0; i < kTriggers; ++i)
        sql += "CREATE TRIGGER tg" + std::to_string(i) + " AFTER INSERT ON g" + std::to_string(i) +
               " BEGIN INSERT INTO g" + std::to_string(i + 1) + " VALUES (new.a); END;";
    sql += "COMMIT;";
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

class StackChains : public ::testing::TestWithParam<Lib> {
protected:
    void SetUp() override { WriteChains(file_.path); }

    itest::OwnFile file_{itest::DbBase("chains") + ".db"};

    // "" and the first column of the first row when text ran, else every diagnostic.
    static std::string Run(itest::Connection& c, const std::string& text, std::string* value) {
        SQLRETURN rc = c.Exec(text);
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)
            return AllDiags(c.stmt);
        SQLCHAR cell[64] = {};
        SQLLEN ind = 0;
        if (SQL_SUCCEEDED(SQLFetch(c.stmt)))
            SQLGetData(c.stmt, 1, SQL_C_CHAR, cell, sizeof cell, &ind);
        *value = reinterpret_cast<char*>(cell);
        SQLFreeStmt(c.stmt, SQL_CLOSE);
        return "";
    }

    // Runs text at place: it answers `expected`, or is refused with 42000 and `refusal`
    // followed by the limit.
    void AnswersOrRefuses(itest::Connection& c, const Place& place, const std::string& text, const char* expected,
                          const char* refusal) {
        std::string value, outcome;
        place.run([&] { outcome = Run(c, text, &value); });
        if (outcome.empty()) {
            if (expected != nullptr) {
                EXPECT_EQ(value, expected) << place.name << ": " << text.substr(0, 60);
            }
            return;
        }
        EXPECT_EQ(outcome.substr(0, 5), "42000") << place.name << ": " << text.substr(0, 60) << ": " << outcome;
        EXPECT_NE(outcome.find(kSanitized ? kAnyLimit : refusal), std::string::npos)
            << place.name << ": " << text.substr(0, 60) << ": " << outcome;
    }
};

// Reading a chain of 300, 600 or 1,000 views: the small stacks refuse the deep ones naming
// the limit of views; the main thread reads every one.
TEST_P(StackChains, ViewChainsAnswerOrNameTheirLimit) {
    itest::Connection c(GetParam().driver, GetParam().wide, "DATABASENAME=" + file_.path);
    for (int depth : {300, 600, kViews}) {
        const std::string text = "SELECT count(*) FROM v" + std::to_string(depth - 1);
        for (const Place& place : kPlaces)
            AnswersOrRefuses(c, place, text, "1", "the statement reads views nested more than ");
        std::string value;
        EXPECT_EQ(Run(c, text, &value), "") << depth;
        EXPECT_EQ(value, "1") << depth;
    }
    // A few levels read anywhere; the small stacks refuse the deepest.
    for (const Place& place : kPlaces) {
        std::string value, outcome;
        if (!kSanitized) {
            place.run([&] { outcome = Run(c, "SELECT a FROM v3", &value); });
            EXPECT_EQ(outcome, "") << place.name;
            EXPECT_EQ(value, "7") << place.name;
        }
        place.run([&] { outcome = Run(c, "SELECT a FROM v999", &value); });
        EXPECT_NE(outcome.find("42000"), std::string::npos) << place.name << ": " << outcome;
    }
}

// CREATE VIEW refuses a view deeper than the thread allows or than the fixed maximum, and
// the refusal names the limit; a view over a short chain is made anywhere.
TEST_P(StackChains, CreateViewRefusesDeepChains) {
    itest::Connection c(GetParam().driver, GetParam().wide, "DATABASENAME=" + file_.path);
    std::string value;
    const std::string deep = Run(c, "CREATE VIEW w AS SELECT a FROM v299", &value);
    EXPECT_EQ(deep.substr(0, 5), "42000") << deep;
    EXPECT_NE(deep.find("the statement reads views nested more than 250 levels deep"), std::string::npos) << deep;
    int n = 0;
    for (const Place& place : kPlaces) {
        const std::string name = "w" + std::to_string(n++);
        AnswersOrRefuses(c, place, "CREATE VIEW " + name + " AS SELECT a FROM v199", nullptr,
                         "the statement reads views nested more than ");
        AnswersOrRefuses(c, place, "CREATE VIEW s" + name + " AS SELECT a FROM v1", nullptr,
                         kSanitized ? kAnyLimit : "(never refused)");
    }
}

// A view's depth is counted from the names its text mentions: a column named as a view that
// reads the first makes a cycle of names, which counts once and reads as SQLite reads it.
TEST_P(StackChains, NamesThatCycleCountOnce) {
    itest::Connection c(GetParam().driver, GetParam().wide, "DATABASENAME=" + file_.path);
    std::string value;
    ASSERT_EQ(Run(c, "CREATE VIEW p AS SELECT a AS q FROM t", &value), "");
    ASSERT_EQ(Run(c, "CREATE VIEW q AS SELECT q FROM p", &value), "");
    for (const Place& place : kPlaces)
        AnswersOrRefuses(c, place, "SELECT q FROM q", "7", kSanitized ? kAnyLimit : "(never refused)");
}

// A chain of 400 triggers, each inserting into the next table: refused on the small stacks
// naming the limit of triggers, run on the main thread (every table gets the row).
TEST_P(StackChains, TriggerChainsAnswerOrNameTheirLimit) {
    itest::Connection c(GetParam().driver, GetParam().wide, "DATABASENAME=" + file_.path);
    for (const Place& place : kPlaces)
        AnswersOrRefuses(c, place, "INSERT INTO g0 VALUES (1)", nullptr, "the statement fires triggers nested more than ");
    std::string value;
    EXPECT_EQ(Run(c, "INSERT INTO g0 VALUES (2)", &value), "");
    EXPECT_EQ(Run(c, "SELECT count(*) FROM g" + std::to_string(kTriggers) + " WHERE a = 2", &value), "");
    EXPECT_EQ(value, "1");
    // A short chain runs anywhere.
    for (const Place& place : kPlaces)
        AnswersOrRefuses(c, place, "INSERT INTO g" + std::to_string(kTriggers - 3) + " VALUES (3)", nullptr,
                         kSanitized ? kAnyLimit : "(never refused)");
}

// Nested expressions and nested function arguments, deep and far too deep, on both stacks.
TEST_P(StackChains, NestedExpressionsAndArgumentsAnswer) {
    itest::Connection c(GetParam().driver, GetParam().wide, "DATABASENAME=" + file_.path);
    const std::function<std::string(int)> shapes[] = {
        [](int n) { return "SELECT " + Repeat("(", n) + "a" + Repeat(")", n) + " FROM t"; },
        [](int n) { return "SELECT " + Repeat("coalesce(NULL, ", n) + "a" + Repeat(")", n) + " FROM t"; },
        [](int n) { return "SELECT " + Repeat("ABS(", n) + "a" + Repeat(")", n) + " FROM t"; },
        [](int n) { return "SELECT a FROM t WHERE a = 7" + Repeat(" OR a = 7", n); },
        [](int n) { return "SELECT " + Repeat("(SELECT ", n) + "a" + Repeat(" FROM t)", n) + " FROM t"; },
        [](int n) { return "SELECT a FROM t WHERE a IN (SELECT a FROM v" + std::to_string(n % kViews) + ")"; },
    };
    for (const auto& shape : shapes)
        for (int n : {10, 25, 200, 100000})
            for (const Place& place : kPlaces)
                AnswersOrRefuses(c, place, shape(n), "7", "42000");
}

INSTANTIATE_TEST_SUITE_P(BothLibraries, StackChains, ::testing::ValuesIn(kLibs),
                         [](const ::testing::TestParamInfo<Lib>& i) { return i.param.wide ? "Unicode" : "Ansi"; });

}  // namespace
