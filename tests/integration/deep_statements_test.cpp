// Statements nested or chained far past every limit, through unixODBC in both libraries, on
// a thread whose stack is 256 KB, as an application's own thread may have: each shape is
// prepared on a forward-only cursor, on a static cursor with values concurrency (whose
// prepare runs the cursor library's SQL analyser) and through SQLNativeSql, and each
// answers without overrunning the stack. The limits follow the stack the thread has left:
// on the small thread a statement at each limit still runs and gives its value and one level
// past it answers 42000 with a message that names the limit; queries nested in compound ones
// and views reading views, which no limit sees, are refused before the stack runs out; and
// on the main thread and a thread of 8 MB the statements applications make (long OR chains,
// 500 queries joined by UNION, deep parentheses) run as SQLite alone would run them.
// Uses the private configuration that driver_manager_test.cpp writes for the process.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/integration/odbc_session.h"
#include "tests/thread_stack.h"

namespace {

using itest::AllDiags;
using itest::kLibs;
using itest::Lib;

using teststack::kSmallStack;
constexpr size_t kLargeStack = 8 * 1024 * 1024;
constexpr int kDeep = 100000;

std::string Repeat(const std::string& s, int n) {
    std::string out;
    out.reserve(s.size() * static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// A chain of common table expressions, each reading the one before, in a subquery (the
// agent runs a statement that begins with WITH as no query).
std::string WithChain(int n) {
    std::string s = "SELECT a FROM (WITH c0 AS (SELECT a FROM t)";
    for (int i = 1; i < n; ++i)
        s += ", c" + std::to_string(i) + " AS (SELECT a FROM c" + std::to_string(i - 1) + ")";
    return s + " SELECT a FROM c" + std::to_string(n - 1) + ")";
}

// How the server refuses each shape once it is past its limit; the limit that applied
// follows each form.
const char* const kNested = "the statement is nested more than ";
const char* const kExpression = "the statement has an expression more than ";
const char* const kCompound = "the statement joins more than ";
const char* const kParse = "the statement is nested too deeply for the server to parse";
const char* const kViews = "the statement reads views nested more than ";

// The limit a refusal names ("... more than N ..."); -1 when it names none.
int LimitNamed(const std::string& refusal, const char* form) {
    const size_t at = refusal.find(form);
    return at == std::string::npos ? -1 : std::atoi(refusal.c_str() + at + std::strlen(form));
}

struct Shape {
    const char* name;
    std::function<std::string(int)> text;   // the statement at that depth or length
    const char* refusal;
};

const Shape kShapes[] = {
    {"markers", [](int n) { return "SELECT ?" + Repeat("+?", n) + " FROM t"; }, kParse},
    {"products", [](int n) { return "SELECT a" + Repeat("*a", n) + " FROM t"; }, kParse},
    {"parentheses", [](int n) { return "SELECT " + Repeat("(", n) + "a" + Repeat(")", n) + " FROM t"; }, kNested},
    {"functions", [](int n) { return "SELECT " + Repeat("ABS(", n) + "a" + Repeat(")", n) + " FROM t"; }, kNested},
    {"subqueries", [](int n) { return "SELECT " + Repeat("(SELECT ", n) + "a" + Repeat(" FROM t)", n) + " FROM t"; },
     kNested},
    {"case", [](int n) { return "SELECT " + Repeat("CASE WHEN a = 7 THEN ", n) + "a" + Repeat(" END", n) + " FROM t"; },
     kNested},
    {"fn escapes", [](int n) { return "SELECT " + Repeat("{fn ABS(", n) + "a" + Repeat(")}", n) + " FROM t"; }, kNested},
    {"oj escapes",
     [](int n) { return "SELECT t.a FROM " + Repeat("{oj t LEFT OUTER JOIN ", n) + "t u" + Repeat(" ON 1 = 1}", n); },
     "too many FROM clause terms, max: 200"},
    {"union", [](int n) { return "SELECT a FROM t" + Repeat(" UNION SELECT a FROM t", n); }, kCompound},
    {"and", [](int n) { return "SELECT a FROM t WHERE a = 7" + Repeat(" AND a = 7", n); }, kExpression},
    {"or", [](int n) { return "SELECT a = 7" + Repeat(" OR a = 7", n) + " FROM t"; }, kExpression},
    {"between", [](int n) { return "SELECT a" + Repeat(" BETWEEN 1 AND 9", n) + " FROM t"; }, kExpression},
    {"with", WithChain, kNested},
    {"signs", [](int n) { return "SELECT " + Repeat("- ", n) + "a FROM t"; }, kParse},
    {"collations", [](int n) { return "SELECT a" + Repeat(" COLLATE RTRIM", n) + " FROM t"; }, kNested},
};

const Shape& ShapeNamed(const std::string& name) {
    return *std::find_if(std::begin(kShapes), std::end(kShapes), [&](const Shape& x) { return x.name == name; });
}

void OnSmallStack(const std::function<void()>& f) { teststack::RunOnStack(kSmallStack, f); }

enum class Cursor { ForwardOnly, Static };

class DeepStatements : public ::testing::TestWithParam<Lib> {
protected:
    itest::Session s{GetParam(), "deep", "CREATE TABLE t (a INTEGER)"};

    void SetUp() override {
        ASSERT_TRUE(SQL_SUCCEEDED(s.Exec("INSERT INTO t VALUES (7)"))) << AllDiags(s.stmt);
        SQLFreeStmt(s.stmt, SQL_CLOSE);
    }

    void UseCursor(Cursor c) {
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        const bool scrolls = c == Cursor::Static;
        SQLSetStmtAttr(s.stmt, SQL_ATTR_CONCURRENCY,
                       reinterpret_cast<SQLPOINTER>(scrolls ? SQL_CONCUR_VALUES : SQL_CONCUR_READ_ONLY), 0);
        SQLSetStmtAttr(s.stmt, SQL_ATTR_CURSOR_TYPE,
                       reinterpret_cast<SQLPOINTER>(scrolls ? SQL_CURSOR_STATIC : SQL_CURSOR_FORWARD_ONLY), 0);
    }

    // Prepares and runs text; "" and the first column of the first row when it ran, else
    // every diagnostic of the statement.
    std::string Run(const std::string& text, std::string* value) {
        SQLRETURN rc = s.Prepare(text);
        if (SQL_SUCCEEDED(rc))
            rc = SQLExecute(s.stmt);
        if (!SQL_SUCCEEDED(rc))
            return AllDiags(s.stmt);
        SQLCHAR cell[64] = {};
        SQLLEN ind = 0;
        if (SQL_SUCCEEDED(SQLFetch(s.stmt)))
            SQLGetData(s.stmt, 1, SQL_C_CHAR, cell, sizeof cell, &ind);
        *value = reinterpret_cast<char*>(cell);
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        return "";
    }

    // SQLNativeSql's answer and the length it gives.
    SQLRETURN NativeSql(const std::string& text, SQLINTEGER& length) {
        const SQLINTEGER room = static_cast<SQLINTEGER>(text.size() * 2 + 1);
        if (!s.lib.wide) {
            std::vector<SQLCHAR> out(static_cast<size_t>(room));
            return SQLNativeSql(s.dbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS,
                                out.data(), room, &length);
        }
        std::vector<SQLWCHAR> out(static_cast<size_t>(room));
        return SQLNativeSqlW(s.dbc, itest::Wide(text).data(), SQL_NTS, out.data(), room, &length);
    }
};

// At a depth of 100,000 every shape is past some limit: each is refused with 42000 and the
// limit it is past on both cursors, and SQLNativeSql translates it whole.
TEST_P(DeepStatements, EveryShapePastTheLimitsAnswers) {
    for (const Shape& shape : kShapes) {
        const std::string text = shape.text(kDeep);
        for (Cursor c : {Cursor::ForwardOnly, Cursor::Static}) {
            UseCursor(c);
            OnSmallStack([&] {
                std::string value;
                const std::string refused = Run(text, &value);
                EXPECT_EQ(refused.substr(0, 5), "42000") << shape.name << ": " << refused.substr(0, 300);
                EXPECT_NE(refused.find(shape.refusal), std::string::npos)
                    << shape.name << (c == Cursor::Static ? " (static)" : "") << ": " << refused.substr(0, 300);
            });
        }
        OnSmallStack([&] {
            SQLINTEGER length = 0;
            EXPECT_TRUE(SQL_SUCCEEDED(NativeSql(text, length))) << shape.name << ": " << itest::Diag(SQL_HANDLE_DBC, s.dbc);
            EXPECT_GT(length, 0) << shape.name;
        });
    }
}

// On the small thread each limit is read from the refusal of a statement far past it; at
// the limit the statement runs and gives its value, one level more is refused naming it.
TEST_P(DeepStatements, LimitsHoldTheirValueAndNameThemselves) {
    struct Case {
        const char* shape;
        int within;   // the depth of the deepest statement allowed, from the limit
    } cases[] = {
        {"parentheses", 0}, {"case", 0},   // SQLite parses 18 nested CASEs at most: 12 run
        {"with", -2},       {"and", -2},  {"between", -1}, {"union", -1}, {"collations", 0},
    };
    for (const Case& k : cases) {
        const Shape& shape = ShapeNamed(k.shape);
        for (Cursor c : {Cursor::ForwardOnly, Cursor::Static}) {
            UseCursor(c);
            OnSmallStack([&] {
                std::string value;
                const int limit = LimitNamed(Run(shape.text(kDeep), &value), shape.refusal);
                ASSERT_GT(limit, 0) << k.shape;
                const int within = std::string(k.shape) == "case" ? std::min(12, limit) : limit + k.within;
                EXPECT_EQ(Run(shape.text(within), &value), "") << k.shape << " at " << within;
                EXPECT_EQ(value, std::string(k.shape) == "between" ? "1" : "7") << k.shape;
                const int past = std::string(k.shape) == "case" ? limit + 1 : within + 1;
                const std::string refused = Run(shape.text(past), &value);
                EXPECT_EQ(refused.substr(0, 5), "42000") << k.shape << " at " << past << ": " << refused;
                EXPECT_EQ(LimitNamed(refused, shape.refusal), limit) << k.shape << " at " << past << ": " << refused;
            });
        }
    }
}

// Queries nested in compound queries, and views that read views, multiply the stack a level
// takes past what any limit counts: on the small thread they are refused naming the nesting
// limit, on the main thread they run. A view made on the main thread with an expression
// deeper than the small thread allows is refused there like the expression itself.
TEST_P(DeepStatements, NestedCompoundsAndViewsStopBeforeTheStackRunsOut) {
    // Twenty definitions, each joining 50 queries to the one before: 20 x 51 levels.
    std::string with = "SELECT a FROM (WITH c0 AS (SELECT a FROM t)";
    for (int i = 1; i < 20; ++i)
        with += ", c" + std::to_string(i) + " AS (SELECT a FROM c" + std::to_string(i - 1) +
                Repeat(" UNION SELECT a FROM t", 50) + ")";
    with += " SELECT a FROM c19)";
    // Thirty views, each joining 40 queries to the one before.
    for (int i = 0; i < 30; ++i) {
        const std::string below = i == 0 ? "t" : "v" + std::to_string(i - 1);
        ASSERT_TRUE(SQL_SUCCEEDED(s.Exec("CREATE VIEW v" + std::to_string(i) + " AS SELECT a FROM " + below +
                                         Repeat(" UNION SELECT a FROM t", 40))))
            << AllDiags(s.stmt);
        SQLFreeStmt(s.stmt, SQL_CLOSE);
    }
    ASSERT_TRUE(SQL_SUCCEEDED(s.Exec("CREATE VIEW w AS SELECT a FROM t WHERE a = 7" + Repeat(" OR a = 7", 300))))
        << AllDiags(s.stmt);
    SQLFreeStmt(s.stmt, SQL_CLOSE);
    const std::pair<std::string, const char*> cases[] = {
        {with, kNested}, {"SELECT a FROM v29", kNested}, {"SELECT a FROM w", kExpression}};
    for (const auto& [text, form] : cases) {
        std::string value;
        OnSmallStack([&] {
            const std::string refused = Run(text, &value);
            EXPECT_EQ(refused.substr(0, 5), "42000") << text.substr(0, 60) << ": " << refused;
            // Thirty views are within the small thread's limit of views where the thread
            // has its whole stack; where a runtime (ThreadSanitizer's) took part of it they
            // are past it, and refused naming it before they compile.
            EXPECT_GT(std::max(LimitNamed(refused, form), LimitNamed(refused, kViews)), 0)
                << text.substr(0, 60) << ": " << refused;
        });
        EXPECT_EQ(Run(text, &value), "") << text.substr(0, 60);
        EXPECT_EQ(value, "7") << text.substr(0, 60);
    }
}

// On the main thread and on a thread of 8 MB (glibc's default) the limits are SQLite's own:
// the long chains applications and their libraries write run, and only what SQLite itself
// refuses is refused, naming SQLite's limits.
TEST_P(DeepStatements, LargeStacksRunWhatSQLiteRuns) {
    struct Case {
        const char* shape;
        int depth;
        const char* value;    // null: refused, naming `limit`
        int limit;
    } cases[] = {
        {"or", 998, "1", 0},        // 999 terms
        {"and", 998, "7", 0},       {"between", 999, "1", 0},    {"between", 1000, nullptr, 1000},
        {"union", 499, "7", 0},     // 500 queries
        {"union", 500, nullptr, 500},
        {"parentheses", 90, "7", 0}, {"with", 200, "7", 0},
    };
    // 999 markers in a WHERE clause, all given 7.
    const std::string markers = "SELECT a FROM t WHERE a = ?" + Repeat(" OR a = ?", 998);
    SQLINTEGER seven = 7;
    auto check = [&](const char* where) {
        for (const Case& k : cases) {
            const Shape& shape = ShapeNamed(k.shape);
            for (Cursor c : {Cursor::ForwardOnly, Cursor::Static}) {
                UseCursor(c);
                std::string value;
                const std::string outcome = Run(shape.text(k.depth), &value);
                if (k.value != nullptr) {
                    EXPECT_EQ(outcome, "") << where << ": " << k.shape << " at " << k.depth;
                    EXPECT_EQ(value, k.value) << where << ": " << k.shape << " at " << k.depth;
                } else {
                    EXPECT_EQ(LimitNamed(outcome, shape.refusal), k.limit)
                        << where << ": " << k.shape << " at " << k.depth << ": " << outcome;
                }
            }
        }
        UseCursor(Cursor::ForwardOnly);
        for (SQLUSMALLINT i = 1; i <= 999; ++i)
            SQLBindParameter(s.stmt, i, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &seven, 0, nullptr);
        std::string value;
        EXPECT_EQ(Run(markers, &value), "") << where << ": 999 markers";
        EXPECT_EQ(value, "7") << where << ": 999 markers";
        SQLFreeStmt(s.stmt, SQL_RESET_PARAMS);
    };
    check("main thread");
    teststack::RunOnStack(kLargeStack, [&] { check("8 MB thread"); });
}

INSTANTIATE_TEST_SUITE_P(BothLibraries, DeepStatements, ::testing::ValuesIn(kLibs),
                         [](const ::testing::TestParamInfo<Lib>& i) { return i.param.wide ? "Unicode" : "Ansi"; });

}  // namespace
