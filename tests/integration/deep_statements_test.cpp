// Statements nested or chained far past every limit, through unixODBC in both libraries, on
// a thread whose stack is 256 KB, as an application's own thread may have: each shape is
// prepared on a forward-only cursor, on a static cursor with values concurrency (whose
// prepare runs the cursor library's SQL analyser) and through SQLNativeSql, and each
// answers without overrunning the stack. Statements at the limits still run and give their
// value; one level past them answers 42000 with a message that names the limit.
// Uses the private configuration that driver_manager_test.cpp writes for the process.
#include <pthread.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/integration/odbc_session.h"

namespace {

using itest::AllDiags;
using itest::kLibs;
using itest::Lib;

constexpr size_t kThreadStack = 256 * 1024;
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

// How the server refuses each shape once it is past its limit.
const char* const kNested = "the statement is nested more than 32 levels deep";
const char* const kExpression = "the statement has an expression more than 100 levels deep";
const char* const kParse = "the statement is nested too deeply for the server to parse";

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
    {"union", [](int n) { return "SELECT a FROM t" + Repeat(" UNION SELECT a FROM t", n); },
     "the statement joins more than 100 queries by UNION, EXCEPT or INTERSECT"},
    {"and", [](int n) { return "SELECT a FROM t WHERE a = 7" + Repeat(" AND a = 7", n); }, kExpression},
    {"or", [](int n) { return "SELECT a = 7" + Repeat(" OR a = 7", n) + " FROM t"; }, kExpression},
    {"between", [](int n) { return "SELECT a" + Repeat(" BETWEEN 1 AND 9", n) + " FROM t"; }, kExpression},
    {"with", WithChain, kNested},
    {"signs", [](int n) { return "SELECT " + Repeat("- ", n) + "a FROM t"; }, kParse},
};

const Shape& ShapeNamed(const std::string& name) {
    return *std::find_if(std::begin(kShapes), std::end(kShapes), [&](const Shape& x) { return x.name == name; });
}

// Runs f on a thread of its own with a stack of kThreadStack bytes.
void OnSmallStack(const std::function<void()>& f) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, kThreadStack), 0);
    pthread_t thread;
    auto run = [](void* p) -> void* {
        (*static_cast<const std::function<void()>*>(p))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&f)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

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

// At each limit the statement runs and gives its value; one level more is refused with the
// limit in the message.
TEST_P(DeepStatements, LimitsHoldTheirValueAndNameThemselves) {
    struct Case {
        const char* shape;
        int within, past;
    } cases[] = {
        {"parentheses", 32, 33}, {"case", 12, 33},   // SQLite parses 18 nested CASEs
        {"with", 30, 31},        {"and", 98, 99}, {"between", 99, 100}, {"union", 99, 100},
    };
    for (const Case& k : cases) {
        const Shape& shape = ShapeNamed(k.shape);
        for (Cursor c : {Cursor::ForwardOnly, Cursor::Static}) {
            UseCursor(c);
            OnSmallStack([&] {
                std::string value;
                EXPECT_EQ(Run(shape.text(k.within), &value), "") << k.shape << " at " << k.within;
                EXPECT_EQ(value, std::string(k.shape) == "between" ? "1" : "7") << k.shape;
                const std::string refused = Run(shape.text(k.past), &value);
                EXPECT_EQ(refused.substr(0, 5), "42000") << k.shape << " at " << k.past << ": " << refused;
                EXPECT_NE(refused.find(shape.refusal), std::string::npos) << k.shape << " at " << k.past << ": " << refused;
            });
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothLibraries, DeepStatements, ::testing::ValuesIn(kLibs),
                         [](const ::testing::TestParamInfo<Lib>& i) { return i.param.wide ? "Unicode" : "Ansi"; });

}  // namespace
