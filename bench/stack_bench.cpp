// The stack a statement takes, by its shape and depth, through unixODBC and either library:
// each statement is prepared, executed and fetched on a thread of 64 MB whose stack was
// painted first, and the deepest byte written is read back. Prints the kilobytes used at
// each depth and the bytes per level between the two deepest, and then what a thread of
// each size is allowed (the limits each refusal names) and the deepest combination of them
// that runs there. The per-level costs in
// platform/esql92/sqlite_stack.cpp and README "Limits" come from here.
//
//   build/bench/stack_bench [ansi|unicode]
#include <pthread.h>
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr size_t kMeasuringStack = 64u << 20;
constexpr unsigned char kPaint = 0xA5;

SQLHDBC gDbc = nullptr;

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

std::string Diag(SQLHSTMT st) {
    SQLCHAR state[6] = {}, msg[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, st, 1, state, &native, msg, sizeof msg, &len)))
        return "?";
    return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(msg);
}

// Prepares, executes and fetches text; "" when it ran, else the first diagnostic.
std::string Run(const std::string& text) {
    SQLHSTMT st = nullptr;
    SQLAllocHandle(SQL_HANDLE_STMT, gDbc, &st);
    std::string out;
    SQLRETURN rc = SQLPrepare(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS);
    if (SQL_SUCCEEDED(rc))
        rc = SQLExecute(st);
    if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) {
        while (SQL_SUCCEEDED(SQLFetch(st))) {
        }
    } else {
        out = Diag(st);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLEndTran(SQL_HANDLE_DBC, gDbc, SQL_ROLLBACK);
    return out;
}

struct Job {
    const std::string* text = nullptr;
    std::string outcome;
    size_t used = 0;
};

__attribute__((noinline)) void Paint(unsigned char* from, unsigned char* to) {
    for (volatile unsigned char* p = from; p < to; ++p)
        *p = kPaint;
}

void* Measure(void* arg) {
    Job& job = *static_cast<Job*>(arg);
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    void* low = nullptr;
    size_t size = 0;
    pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
    auto* bottom = static_cast<unsigned char*>(low) + 4096;
    auto* here = static_cast<unsigned char*>(__builtin_frame_address(0));
    Paint(bottom, here - 4096);
    job.outcome = Run(*job.text);
    unsigned char* p = bottom;
    while (p < here && *p == kPaint)
        ++p;
    job.used = static_cast<size_t>(here - p);
    return nullptr;
}

// Runs f(arg) on a thread with a stack of `size` bytes.
void OnThread(size_t size, void* (*f)(void*), void* arg) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, size);
    pthread_t t;
    if (pthread_create(&t, &attr, f, arg) == 0)
        pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
}

std::string With(int n, const std::string& def) {
    std::string s = "SELECT a FROM (WITH c0 AS (SELECT a FROM t)";
    for (int i = 1; i < n; ++i) {
        std::string d = def;
        for (size_t at; (at = d.find("$P")) != std::string::npos;)
            d.replace(at, 2, "c" + std::to_string(i - 1));
        s += ", c" + std::to_string(i) + " AS (" + d + ")";
    }
    return s + " SELECT a FROM c" + std::to_string(n - 1) + ")";
}

struct Shape {
    const char* name;
    std::function<std::string(int)> text;
    std::vector<int> depths;
};

const std::vector<int> kExpressionDepths = {100, 300, 900};
const std::vector<int> kCompoundDepths = {100, 200, 450};
const std::vector<int> kNestingDepths = {20, 60, 150};

const Shape kShapes[] = {
    {"plain", [](int) { return std::string("SELECT a FROM t"); }, {1}},
    {"OR in the select list", [](int n) { return "SELECT a = 7" + Repeat(" OR a = 7", n) + " FROM t"; },
     kExpressionDepths},
    {"OR in WHERE", [](int n) { return "SELECT a FROM t WHERE a = 7" + Repeat(" OR a = 7", n); }, kExpressionDepths},
    {"AND in the select list", [](int n) { return "SELECT a = 7" + Repeat(" AND a = 7", n) + " FROM t"; },
     kExpressionDepths},
    {"BETWEEN", [](int n) { return "SELECT a" + Repeat(" BETWEEN 1 AND 9", n) + " FROM t"; }, kExpressionDepths},
    {"BETWEEN in WHERE", [](int n) { return "SELECT a FROM t WHERE a" + Repeat(" BETWEEN 1 AND 9", n); },
     kExpressionDepths},
    {"IN", [](int n) { return "SELECT a" + Repeat(" IN (1, 2)", n) + " FROM t"; }, kExpressionDepths},
    {"LIKE", [](int n) { return "SELECT b" + Repeat(" LIKE b", n) + " FROM t"; }, kExpressionDepths},
    {"=", [](int n) { return "SELECT a" + Repeat(" = a", n) + " FROM t"; }, kExpressionDepths},
    {"||", [](int n) { return "SELECT b" + Repeat(" || b", n) + " FROM t"; }, kExpressionDepths},
    {"+ in UPDATE", [](int n) { return "UPDATE t SET a = 1" + Repeat(" + 1", n); }, kExpressionDepths},
    {"UNION", [](int n) { return "SELECT a FROM t" + Repeat(" UNION SELECT a FROM t", n); }, kCompoundDepths},
    {"UNION ALL", [](int n) { return "SELECT a FROM t" + Repeat(" UNION ALL SELECT a FROM t", n); },
     kCompoundDepths},
    {"EXCEPT", [](int n) { return "SELECT a FROM t" + Repeat(" EXCEPT SELECT a FROM t", n); }, kCompoundDepths},
    {"UNION in IN",
     [](int n) { return "SELECT a FROM t WHERE a IN (SELECT a FROM t" + Repeat(" UNION SELECT a FROM t", n) + ")"; },
     kCompoundDepths},
    {"WITH", [](int n) { return With(n, "SELECT a FROM $P"); }, kNestingDepths},
    {"WITH grouped",
     [](int n) { return With(n, "SELECT max(a) AS a FROM $P GROUP BY a ORDER BY a"); }, kNestingDepths},
    {"WITH scalar", [](int n) { return With(n, "SELECT (SELECT max(a) FROM $P) AS a FROM t"); }, kNestingDepths},
    {"WITH EXISTS",
     [](int n) { return With(n, "SELECT a FROM t WHERE EXISTS (SELECT 1 FROM $P WHERE $P.a = t.a)"); },
     kNestingDepths},
    {"parentheses", [](int n) { return "SELECT " + Repeat("(", n) + "a" + Repeat(")", n) + " FROM t"; }, {10, 30, 90}},
    {"CASE", [](int n) { return "SELECT " + Repeat("CASE WHEN a = 7 THEN ", n) + "a" + Repeat(" END", n) + " FROM t"; },
     {4, 8, 16}},
    {"subqueries", [](int n) { return "SELECT " + Repeat("(SELECT ", n) + "a" + Repeat(" FROM t)", n) + " FROM t"; },
     {4, 8, 16}},
    // What the select-list inference walks deepest: nested calls, NOTs inside sums.
    {"functions", [](int n) { return "SELECT " + Repeat("ABS(", n) + "a" + Repeat(")", n) + " FROM t"; }, {8, 16, 28}},
    {"NOT in sums", [](int n) { return "SELECT NOT a" + Repeat(" + NOT a", n) + " FROM t"; }, {8, 16, 28}},
    // The chains main() makes: views v0 .. v199, each reading the one before, and tables
    // g0 .. g200 whose triggers each insert the row into the next.
    {"views", [](int n) { return "SELECT a FROM v" + std::to_string(n - 1); }, kNestingDepths},
    {"triggers", [](int n) { return "INSERT INTO g" + std::to_string(200 - n) + " VALUES (1)"; }, kNestingDepths},
};

// The refusal's text after the driver's prefixes.
std::string Message(const std::string& diag) {
    const size_t at = diag.rfind(']');
    return at == std::string::npos ? diag : diag.substr(at + 1);
}

// The number in a refusal ("... more than N ..."); 0 when none.
int LimitIn(const std::string& diag) {
    const size_t at = diag.find("more than ");
    return at == std::string::npos ? 0 : std::atoi(diag.c_str() + at + 10);
}

// A combination within a thread's limits: a compound of `compound` queries whose first is a
// chain of common table expressions `nesting` levels deep (with the parenthesis that holds
// it), each grouping the one before, the first of which selects by a chain of BETWEENs
// `expression` levels deep.
std::string Combination(int expression, int compound, int nesting) {
    nesting -= 1;
    std::string s = "SELECT a FROM (WITH c0 AS (SELECT a FROM t WHERE a" + Repeat(" BETWEEN 1 AND 9", expression - 3) + ")";
    for (int i = 1; i < nesting; ++i) {
        const std::string p = "c" + std::to_string(i - 1);
        s += ", c" + std::to_string(i) + " AS (SELECT max(a) AS a FROM " + p + " GROUP BY a)";
    }
    s += " SELECT a FROM c" + std::to_string(nesting - 1) + ")";
    return s + Repeat(" UNION SELECT a FROM t", compound - 1);
}

// Statements past every limit on every thread (each refusal names a limit), and the chains
// of views and triggers, which run where the stack allows them.
std::string PastEverything(int which) {
    switch (which) {
    case 0: return "SELECT a FROM t WHERE a = 7" + Repeat(" OR a = 7", 5000);
    case 1: return "SELECT a FROM t" + Repeat(" UNION SELECT a FROM t", 5000);
    case 2: return With(5000, "SELECT a FROM $P");
    // The chains main() makes: 200 views, 200 triggers (they run where the stack allows).
    case 3: return "SELECT a FROM v199";
    default: return "INSERT INTO g0 VALUES (1)";
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool wide = argc > 1 && std::strcmp(argv[1], "unicode") == 0;
    const char* tmp = std::getenv("TMPDIR");
    std::string dirTemplate = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/stack-bench-XXXXXX";
    const char* dir = mkdtemp(dirTemplate.data());
    if (dir == nullptr)
        return 1;
    std::ofstream(std::string(dir) + "/odbcinst.ini") << "[Varno]\nDriver = " << (wide ? VARNO_LIB_W : VARNO_LIB_A)
                                                      << "\n";
    std::ofstream(std::string(dir) + "/odbc.ini") << "";
    setenv("ODBCSYSINI", dir, 1);
    setenv("ODBCINI", (std::string(dir) + "/odbc.ini").c_str(), 1);
    SQLHENV env = nullptr;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &gDbc);
    std::string in = "DRIVER={Varno};CREATEDATABASE=1;DATABASENAME=" + std::string(dir) + "/t.db";
    if (!SQL_SUCCEEDED(SQLDriverConnect(gDbc, nullptr, reinterpret_cast<SQLCHAR*>(in.data()), SQL_NTS, nullptr, 0,
                                        nullptr, SQL_DRIVER_NOPROMPT))) {
        std::fprintf(stderr, "cannot connect through %s\n", wide ? VARNO_LIB_W : VARNO_LIB_A);
        return 1;
    }
    std::vector<std::string> setup = {"CREATE TABLE t (a INTEGER, b VARCHAR(20))", "INSERT INTO t VALUES (7, 'x')",
                                      "CREATE VIEW v0 AS SELECT a FROM t", "CREATE TABLE g200 (a INTEGER)"};
    for (int i = 1; i < 200; ++i)
        setup.push_back("CREATE VIEW v" + std::to_string(i) + " AS SELECT a FROM v" + std::to_string(i - 1));
    for (int i = 199; i >= 0; --i) {
        const std::string g = "g" + std::to_string(i);
        setup.push_back("CREATE TABLE " + g + " (a INTEGER)");
        setup.push_back("CREATE TRIGGER t" + g + " AFTER INSERT ON " + g + " BEGIN INSERT INTO g" +
                        std::to_string(i + 1) + " VALUES (new.a); END");
    }
    for (const std::string& s : setup) {
        const std::string& text = s;
        if (std::string e = Run(text); !e.empty()) {
            std::fprintf(stderr, "%s: %s\n", s.c_str(), e.c_str());
            return 1;
        }
    }
    // Each measured statement is rolled back (Run): the table keeps its one row.
    SQLSetConnectAttr(gDbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    std::printf("stack used (KB) by depth, through unixODBC and %s, on a %zu MB thread\n",
                wide ? "libvarnodw" : "libvarnod", kMeasuringStack >> 20);
    for (const Shape& shape : kShapes) {
        std::printf("%-24s", shape.name);
        size_t lastUsed = 0;
        int lastDepth = 0;
        double perLevel = 0;
        for (int n : shape.depths) {
            const std::string text = shape.text(n);
            Job job;
            job.text = &text;
            OnThread(kMeasuringStack, Measure, &job);
            if (!job.outcome.empty()) {
                std::printf(" %d: refused (%.60s)", n, job.outcome.c_str());
                continue;
            }
            std::printf(" %d: %zu", n, job.used / 1024);
            if (lastDepth > 0)
                perLevel = static_cast<double>(job.used - lastUsed) / (n - lastDepth);
            lastUsed = job.used;
            lastDepth = n;
        }
        if (perLevel > 0)
            std::printf("   %.0f bytes a level", perLevel);
        std::printf("\n");
        std::fflush(stdout);
    }
    std::printf("\nlimits by thread stack (the refusals of statements past them), and the deepest\n"
                "combination of them that runs on a thread of that size (its stack measured on the large one)\n");
    auto run = [](void* arg) -> void* {
        Job& j = *static_cast<Job*>(arg);
        j.outcome = Run(*j.text);
        return nullptr;
    };
    for (size_t kb : {96, 128, 192, 256, 512, 1024, 2048, 4096, 8192}) {
        std::printf("%5zu KB:", kb);
        int limits[5] = {};
        for (int which = 0; which < 5; ++which) {
            const std::string text = PastEverything(which);
            Job job;
            job.text = &text;
            OnThread(kb * 1024, run, &job);
            limits[which] = LimitIn(job.outcome);
            std::printf("%s;", job.outcome.empty() ? " ran" : Message(job.outcome).c_str());
        }
        // The deepest combination that runs on the thread: the nesting lessened until the
        // floor the authorizer keeps lets it through. Past a few hundred levels the chain of
        // definitions is SQLite's expression depth's business: the combination stays at
        // sizes where the nesting binds.
        for (int nesting = std::min(limits[2], 200); nesting >= 2; --nesting) {
            const std::string text = Combination(limits[0], limits[1], nesting);
            Job own;
            own.text = &text;
            OnThread(kb * 1024, run, &own);
            if (!own.outcome.empty() && nesting > 2)
                continue;
            Job big;
            big.text = &text;
            OnThread(kMeasuringStack, Measure, &big);
            std::printf("\n         deepest combination that runs: nesting %d, %zu KB (%s)\n", nesting,
                        big.used / 1024, own.outcome.empty() ? "ran" : Message(own.outcome).c_str());
            break;
        }
    }
    SQLDisconnect(gDbc);
    SQLFreeHandle(SQL_HANDLE_DBC, gDbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    for (const char* f : {"/t.db", "/t.db-wal", "/t.db-shm", "/odbcinst.ini", "/odbc.ini"})
        unlink((std::string(dir) + f).c_str());
    rmdir(dir);
    return 0;
}
