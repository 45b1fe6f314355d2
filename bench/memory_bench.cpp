// The memory one statement takes: ORDER BY and DISTINCT over ten million generated rows,
// every row fetched, through unixODBC (libvarnod, the embedded server at its default bound
// of 32 MB a statement, or STATEMENTMEMORY=<mb> given as the second argument) beside raw
// sqlite3 on the same query in its default configuration. Each run is a child process of
// its own, so its peak resident memory (ru_maxrss) is its own; prints the peak and the wall
// time of each. Then, through the driver alone, the peak's growth over the child's own
// resident memory after its connect: one statement with two sorts (GROUP BY, then ORDER BY
// of the groups) over a join of as many rows, and sorted cursors left open one after
// another on one connection (one row fetched from each), whose rows each later statement's
// snapshot makes the earlier ones keep, another connection committing before each
// (MEMORY_BENCH_CURSORS="count x rows ...", default "4x1000000 8x1000000 4x5000000
// 8x5000000"); and one statement of a long text (MEMORY_BENCH_TEXT_MB, default 11), without
// a timeout and with 1 s. First, what one connection adds by the schema alone
// (BENCH_ONLY=schema): MEMORY_BENCH_TABLES (1,000) tables of 32 columns made through the
// driver, beside raw sqlite3 on the same tables declared plainly.
//
//   build/bench/memory_bench [rows, default 10000000] [statement memory in MB]
//
// BENCH_LIB_DIR=dir loads that build's libvarnod.so instead, to compare two builds;
// BENCH_ONLY=<part of a work's name> runs that work alone.
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/integration/peak_memory.h"

namespace {

using itest::VmKb;

struct Query {
    const char* name;
    std::string sql;
};

std::string Rows(long rows) {
    return "(WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < " + std::to_string(rows) +
           ") SELECT n FROM r) x";
}

// The child's resident memory after its connect, before the work: the baseline of its growth.
long baselineKb = 0;

struct Odbc {
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    bool Connect(const std::string& dir, const char* memory, const char* file = "/m.db") {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        std::string in = "DRIVER={Varno};CREATEDATABASE=1;DATABASENAME=" + dir + file;
        if (memory != nullptr)
            in += std::string(";STATEMENTMEMORY=") + memory;
        return SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(in.data()), SQL_NTS, nullptr, 0,
                                              nullptr, SQL_DRIVER_NOPROMPT));
    }
    ~Odbc() {
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
};

bool Exec(SQLHDBC dbc, const std::string& sql) {
    SQLHSTMT st = nullptr;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    const bool ok = SQL_SUCCEEDED(SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS));
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return ok;
}

// Every row of sql through the driver; the count fetched.
long ThroughDriver(const std::string& dir, const std::string& sql, const char* memory) {
    Odbc c;
    if (!c.Connect(dir, memory))
        return -1;
    SQLHSTMT st = nullptr;
    SQLAllocHandle(SQL_HANDLE_STMT, c.dbc, &st);
    baselineKb = VmKb("VmRSS");
    long n = 0;
    if (SQL_SUCCEEDED(SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS))) {
        SQLBIGINT v = 0;
        SQLLEN ind = 0;
        SQLBindCol(st, 1, SQL_C_SBIGINT, &v, 0, &ind);
        while (SQL_SUCCEEDED(SQLFetch(st)))
            ++n;
    } else {
        n = -1;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return n;
}

// count sorted cursors of rows rows each, opened one after another on one connection with
// one row fetched from each, then each read to its end; the rows fetched, all told.
long OpenCursors(const std::string& dir, int count, long rows, const char* memory) {
    Odbc c, other;
    if (!c.Connect(dir, memory) || !other.Connect(dir, memory))
        return -1;
    // Rows are kept only for a snapshot another connection has committed after: the other
    // connection commits before each statement.
    Exec(other.dbc, "CREATE TABLE bump (i INTEGER)");   // refused when there already
    baselineKb = VmKb("VmRSS");
    const std::string sql = "SELECT n, 'row ' || n FROM " + Rows(rows) + " ORDER BY n * 7919 % 10000019 DESC";
    std::vector<SQLHSTMT> cursors(static_cast<size_t>(count));
    long n = 0;
    for (SQLHSTMT& st : cursors) {
        SQLAllocHandle(SQL_HANDLE_STMT, c.dbc, &st);
        if (!Exec(other.dbc, "INSERT INTO bump VALUES (1)") ||
            !SQL_SUCCEEDED(SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS)) ||
            !SQL_SUCCEEDED(SQLFetch(st)))
            return -1;
        ++n;
    }
    for (SQLHSTMT st : cursors) {
        while (SQL_SUCCEEDED(SQLFetch(st)))
            ++n;
        SQLFreeHandle(SQL_HANDLE_STMT, st);
    }
    return n == count * rows ? n : -1;
}

// One SQLExecDirect of a text of about mb megabytes (a query whose IN list of numbers makes
// up its length), made before the baseline, under a query timeout of timeout seconds (0:
// none); true when it answered success, or HYT00 under a timeout.
bool LongText(const std::string& dir, int mb, int timeout, const char* memory) {
    Odbc c;
    if (!c.Connect(dir, memory))
        return false;
    std::string sql = "SELECT count(*) FROM (SELECT 1 AS n) x WHERE n IN (0";
    for (long i = 1; sql.size() < static_cast<size_t>(mb) * 1000000; ++i)
        sql += "," + std::to_string(i);
    sql += ")";
    SQLHSTMT st = nullptr;
    SQLAllocHandle(SQL_HANDLE_STMT, c.dbc, &st);
    if (timeout > 0)
        SQLSetStmtAttr(st, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(timeout)), 0);
    baselineKb = VmKb("VmRSS");
    const SQLRETURN rc = SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(sql.data()), static_cast<SQLINTEGER>(sql.size()));
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    SQLCHAR text[512];
    if (!SQL_SUCCEEDED(rc))
        SQLGetDiagRec(SQL_HANDLE_STMT, st, 1, state, &native, text, sizeof text, &len);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return SQL_SUCCEEDED(rc) || (timeout > 0 && std::strcmp(reinterpret_cast<char*>(state), "HYT00") == 0);
}

// Runs work in a child process: its peak resident memory, its growth over the child's
// baseline (both MB) and the wall time; false when it failed.
template <typename Work>
bool InChild(Work work, double& peakMb, double& growthMb, double& seconds) {
    int pipeFd[2];
    if (pipe(pipeFd) != 0)
        return false;
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFd[0]);
        const bool ok = work();
        const long growth = ok ? VmKb("VmHWM") - baselineKb : -1;
        if (write(pipeFd[1], &growth, sizeof growth) != sizeof growth)
            _exit(1);
        _exit(ok ? 0 : 1);
    }
    close(pipeFd[1]);
    long growthKb = -1;
    if (read(pipeFd[0], &growthKb, sizeof growthKb) != sizeof growthKb)
        growthKb = -1;
    close(pipeFd[0]);
    int status = 0;
    struct rusage usage {};
    wait4(child, &status, 0, &usage);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    growthMb = static_cast<double>(growthKb) / 1024.0;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Every row of sql through sqlite3 in its default configuration.
long Raw(const std::string& dir, const std::string& sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open((dir + "/raw.db").c_str(), &db) != SQLITE_OK)
        return -1;
    sqlite3_stmt* s = nullptr;
    long n = 0;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
        n = -1;
    while (n >= 0 && sqlite3_step(s) == SQLITE_ROW) {
        volatile sqlite3_int64 v = sqlite3_column_int64(s, 0);
        (void)v;
        ++n;
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return n;
}

// ---------------------------------------------------------------------------------------
// What a connection costs by the schema alone: a file of MEMORY_BENCH_TABLES (1,000) tables
// of 32 columns made through the driver, and the same tables declared plainly (the same
// type words, no checks) by raw sqlite3.

const char* const kSchemaTypes[] = {"INTEGER",  "VARCHAR(20)", "NUMERIC(10,2)", "DATE",
                                    "SMALLINT", "CHAR(8)",     "TIMESTAMP",     "FLOAT"};
constexpr int kSchemaColumns = 32;

std::string SchemaTable(int t) {
    std::string sql = "CREATE TABLE tab" + std::to_string(t) + " (";
    for (int k = 0; k < kSchemaColumns; ++k)
        sql += (k ? ", col" : "col") + std::to_string(k) + " " + kSchemaTypes[k % std::size(kSchemaTypes)];
    return sql + ")";
}

// Whether the plain files were made too (another build's texts, with checks that call the
// server's functions, cannot be declared again by raw sqlite3).
bool plainMade = false;

bool MakeSchemaFiles(const std::string& dir, int tables) {
    {
        Odbc c;
        if (!c.Connect(dir, nullptr, "/s.db") ||
            !SQL_SUCCEEDED(SQLSetConnectAttr(c.dbc, SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF, 0)))
            return false;
        for (int t = 0; t < tables; ++t)
            if (!Exec(c.dbc, SchemaTable(t)))
                return false;
        if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, c.dbc, SQL_COMMIT)))
            return false;
        Odbc empty;
        if (!empty.Connect(dir, nullptr, "/e.db"))
            return false;
    }
    plainMade = false;
    // The plain tables: the server's CREATE texts without the guard (types, affinities
    // and collations as the server declares them), and as written, without collations.
    std::vector<std::string> texts;
    sqlite3* db = nullptr;
    sqlite3_stmt* s = nullptr;
    bool ok = sqlite3_open((dir + "/s.db").c_str(), &db) == SQLITE_OK &&
              sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_schema WHERE type = 'table'", -1, &s, nullptr) == SQLITE_OK;
    while (ok && sqlite3_step(s) == SQLITE_ROW) {
        std::string sql = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        const size_t guard = sql.find(", CONSTRAINT esql_guard CHECK");
        texts.push_back(guard == std::string::npos ? sql : sql.substr(0, guard) + ")");
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    for (const char* file : {"/p.db", "/w.db"}) {
        const bool declared = file == std::string("/p.db");
        ok = ok && sqlite3_open((dir + file).c_str(), &db) == SQLITE_OK;
        for (const char* collation : {"ESQL_DECIMAL", "ESQL_DATE", "ESQL_TIMESTAMP"})
            sqlite3_create_collation(db, collation, SQLITE_UTF8, nullptr,
                                     [](void*, int, const void*, int, const void*) { return 0; });
        ok = ok && sqlite3_exec(db, "PRAGMA journal_mode=WAL; BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
        for (int t = 0; ok && t < tables; ++t)
            ok = sqlite3_exec(db, declared ? texts[static_cast<size_t>(t)].c_str() : SchemaTable(t).c_str(), nullptr,
                              nullptr, nullptr) == SQLITE_OK;
        ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
    }
    sqlite3_open((dir + "/pe.db").c_str(), &db);
    ok = ok && sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    plainMade = ok;
    return true;
}

// The resident memory (KB) and SQLite's own count of its memory (bytes) one connection adds,
// and the seconds it takes; measured in a child process after a first connection to an
// empty file has loaded what every connection needs. SQLite's count is 0 through the
// driver, whose SQLite the bench does not see.
struct ConnectCost {
    long rssKb = -1;
    long sqliteBytes = 0;
    double seconds = 0;
};

template <typename Open>
ConnectCost CostInChild(Open open) {
    int pipeFd[2];
    ConnectCost cost;
    if (pipe(pipeFd) != 0)
        return cost;
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFd[0]);
        ConnectCost c;
        if (open(c))
            if (write(pipeFd[1], &c, sizeof c) != sizeof c)
                _exit(1);
        _exit(0);
    }
    close(pipeFd[1]);
    if (read(pipeFd[0], &cost, sizeof cost) != sizeof cost)
        cost.rssKb = -1;
    close(pipeFd[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return cost;
}

ConnectCost DriverConnectCost(const std::string& dir) {
    return CostInChild([&](ConnectCost& cost) {
        Odbc first;
        if (!first.Connect(dir, nullptr, "/e.db"))
            return false;
        const long before = VmKb("VmRSS");
        const auto start = std::chrono::steady_clock::now();
        Odbc c;
        if (!c.Connect(dir, nullptr, "/s.db") || !Exec(c.dbc, "SELECT count(*) FROM tab0"))
            return false;
        cost.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cost.rssKb = VmKb("VmRSS") - before;
        return true;
    });
}

ConnectCost RawConnectCost(const std::string& dir, const char* file) {
    return CostInChild([&](ConnectCost& cost) {
        sqlite3* first = nullptr;
        sqlite3_open((dir + "/pe.db").c_str(), &first);
        sqlite3_exec(first, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
        const long before = VmKb("VmRSS");
        const sqlite3_int64 used = sqlite3_memory_used();
        const auto start = std::chrono::steady_clock::now();
        sqlite3* db = nullptr;
        // The schema is read at the first statement that names a table.
        const bool ok = sqlite3_open((dir + file).c_str(), &db) == SQLITE_OK &&
                        sqlite3_exec(db, "SELECT count(*) FROM tab0", nullptr, nullptr, nullptr) == SQLITE_OK;
        cost.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cost.rssKb = VmKb("VmRSS") - before;
        cost.sqliteBytes = static_cast<long>(sqlite3_memory_used() - used);
        return ok;
    });
}

void SchemaCosts(const std::string& dir) {
    const char* given = std::getenv("MEMORY_BENCH_TABLES");
    const int tables = given != nullptr && *given != '\0' ? std::atoi(given) : 1000;
    std::printf("\nwhat one connection adds by the schema: %d tables x %d columns\n", tables, kSchemaColumns);
    // Made in a child: the heap a parent left after reading the schema would serve the
    // measured children's connections from pages already resident.
    const pid_t maker = fork();
    if (maker == 0)
        _exit(MakeSchemaFiles(dir, tables) ? (plainMade ? 0 : 2) : 1);
    int made = 0;
    waitpid(maker, &made, 0);
    const bool plain = WIFEXITED(made) && WEXITSTATUS(made) == 0;
    if (!WIFEXITED(made) || (WEXITSTATUS(made) != 0 && WEXITSTATUS(made) != 2)) {
        std::printf("schema files: FAILED\n");
        return;
    }
    const ConnectCost driver = DriverConnectCost(dir);
    const ConnectCost server = RawConnectCost(dir, "/s.db");
    const ConnectCost plainCost = plain ? RawConnectCost(dir, "/p.db") : ConnectCost{};
    const ConnectCost written = plain ? RawConnectCost(dir, "/w.db") : ConnectCost{};
    std::printf("%-52s %12s %12s %10s\n", "connection", "RSS MB", "SQLite MB", "seconds");
    auto line = [](const char* what, const ConnectCost& c) {
        std::printf("%-52s %12.1f %12.1f %10.3f\n", what, static_cast<double>(c.rssKb) / 1024.0,
                    static_cast<double>(c.sqliteBytes) / 1048576.0, c.seconds);
    };
    line("driver, the server's file", driver);
    line("raw sqlite3, the server's file (its checks)", server);
    if (plain) {
        line("raw sqlite3, the same tables declared plainly", plainCost);
        line("raw sqlite3, the tables as written (no collations)", written);
    }
    if (plainCost.rssKb > 0 && plainCost.sqliteBytes > 0)
        std::printf("ratio to plain: driver RSS %.2f, raw sqlite3 on the server's file RSS %.2f, SQLite's count %.2f\n",
                    static_cast<double>(driver.rssKb) / static_cast<double>(plainCost.rssKb),
                    static_cast<double>(server.rssKb) / static_cast<double>(plainCost.rssKb),
                    static_cast<double>(server.sqliteBytes) / static_cast<double>(plainCost.sqliteBytes));
    std::fflush(stdout);
    for (const char* f : {"/s.db", "/s.db-wal", "/s.db-shm", "/e.db", "/e.db-wal", "/e.db-shm", "/p.db", "/p.db-wal",
                          "/p.db-shm", "/w.db", "/w.db-wal", "/w.db-shm", "/pe.db", "/pe.db-wal", "/pe.db-shm"})
        unlink((dir + f).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const long rows = argc > 1 ? std::atol(argv[1]) : 10000000;
    const char* memory = argc > 2 ? argv[2] : nullptr;
    const char* tmp = std::getenv("TMPDIR");
    std::string dirTemplate = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/memory-bench-XXXXXX";
    const char* dir = mkdtemp(dirTemplate.data());
    if (dir == nullptr)
        return 1;
    const char* libDir = std::getenv("BENCH_LIB_DIR");
    const std::string lib = libDir != nullptr && *libDir != '\0' ? std::string(libDir) + "/libvarnod.so" : VARNO_LIB_A;
    std::ofstream(std::string(dir) + "/odbcinst.ini") << "[Varno]\nDriver = " << lib << "\n";
    std::ofstream(std::string(dir) + "/odbc.ini") << "";
    setenv("ODBCSYSINI", dir, 1);
    setenv("ODBCINI", (std::string(dir) + "/odbc.ini").c_str(), 1);
    // The walk through the rows is the same on both sides; the order is not theirs.
    const Query queries[] = {
        {"ORDER BY", "SELECT n FROM " + Rows(rows) + " ORDER BY n * 7919 % 10000019 DESC"},
        {"DISTINCT", "SELECT DISTINCT n * 7919 % 10000019 FROM " + Rows(rows)},
    };
    const char* only = std::getenv("BENCH_ONLY");
    auto wanted = [&](const std::string& name) {
        return only == nullptr || *only == '\0' || name.find(only) != std::string::npos;
    };
    if (wanted("schema"))
        SchemaCosts(dir);
    std::printf("peak resident memory and wall time of one statement over %ld generated rows, every row fetched\n",
                rows);
    std::printf("%-10s %-28s %10s %10s %12s\n", "query", "through", "rows", "peak MB", "seconds");
    for (const Query& q : queries) {
        if (!wanted(q.name))
            continue;
        for (int side = 0; side < 2; ++side) {
            const auto start = std::chrono::steady_clock::now();
            const pid_t child = fork();
            if (child == 0) {
                const long n = side == 0 ? ThroughDriver(dir, q.sql, memory) : Raw(dir, q.sql);
                _exit(n < 0 ? 1 : 0);
            }
            int status = 0;
            struct rusage usage {};
            wait4(child, &status, 0, &usage);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const std::string through =
                side == 0 ? std::string("driver, ") + (memory ? memory : "32") + " MB bound" : "raw sqlite3 (default)";
            std::printf("%-10s %-28s %10s %10.1f %12.2f\n", q.name, through.c_str(),
                        WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "all" : "FAILED",
                        static_cast<double>(usage.ru_maxrss) / 1024.0, seconds);
            std::fflush(stdout);
        }
    }
    const std::string bound = std::string(memory ? memory : "32") + " MB bound";
    // The same rows as a join of two tables, so that the file's page cache is read too.
    const long side = std::max(1L, rows / 100);
    {
        Odbc c;
        if (!c.Connect(dir, memory) || !Exec(c.dbc, "CREATE TABLE a (id INTEGER)") ||
            !Exec(c.dbc, "CREATE TABLE b (id INTEGER)") ||
            !Exec(c.dbc, "INSERT INTO a SELECT n FROM " + Rows(side)) ||
            !Exec(c.dbc, "INSERT INTO b SELECT n FROM " + Rows(100)))
            return 1;
    }
    std::printf("\nthrough the driver, the peak's growth over the process after its connect\n");
    std::printf("%-44s %-16s %10s %10s %10s %10s\n", "work", "bound", "rows", "peak MB", "growth MB", "seconds");
    auto report = [&](const std::string& what, bool ok, double peak, double growth, double seconds) {
        std::printf("%-44s %-16s %10s %10.1f %10.1f %10.2f\n", what.c_str(), bound.c_str(), ok ? "all" : "FAILED", peak,
                    growth, seconds);
        std::fflush(stdout);
    };
    if (wanted("GROUP BY, ORDER BY")) {
        const std::string twoSorts = "SELECT a.id * 100 + b.id AS g, count(*) FROM a, b GROUP BY g ORDER BY 2, 1 DESC";
        double peak = 0, growth = 0, seconds = 0;
        const bool ok = InChild([&] { return ThroughDriver(dir, twoSorts, memory) == side * 100; }, peak, growth, seconds);
        report("GROUP BY, ORDER BY of " + std::to_string(side * 100) + " rows", ok, peak, growth, seconds);
    }
    // A long statement's text: the peak over the text's length, and the time a query timeout
    // of 1 s takes to answer (MEMORY_BENCH_TEXT_MB, default 11).
    const char* textMb = std::getenv("MEMORY_BENCH_TEXT_MB");
    const int mb = textMb != nullptr && std::atoi(textMb) > 0 ? std::atoi(textMb) : 11;
    for (int timeout : {0, 1}) {
        const std::string what = "a " + std::to_string(mb) + " MB statement" + (timeout ? ", 1 s timeout" : "");
        if (!wanted(what))
            continue;
        double peak = 0, growth = 0, seconds = 0;
        const bool ok = InChild([&] { return LongText(dir, mb, timeout, memory); }, peak, growth, seconds);
        report(what, ok, peak, growth, seconds);
        std::printf("%-44s growth / text %.1fx\n", "", growth / mb);
    }
    const char* cursorList = std::getenv("MEMORY_BENCH_CURSORS");
    std::istringstream cursorSpecs(cursorList != nullptr ? cursorList : "4x1000000 8x1000000 4x5000000 8x5000000");
    for (std::string spec; cursorSpecs >> spec;) {
        const size_t x = spec.find('x');
        if (x == std::string::npos)
            continue;
        const int count = std::atoi(spec.substr(0, x).c_str());
        const long each = std::atol(spec.substr(x + 1).c_str());
        const std::string what = std::to_string(count) + " sorted cursors of " + std::to_string(each) + " rows";
        if (!wanted(what))
            continue;
        double peak = 0, growth = 0, seconds = 0;
        const bool ok = InChild([&] { return OpenCursors(dir, count, each, memory) >= 0; }, peak, growth, seconds);
        report(what, ok, peak, growth, seconds);
    }
    for (const char* f : {"/m.db", "/m.db-wal", "/m.db-shm", "/raw.db", "/odbcinst.ini", "/odbc.ini"})
        unlink((std::string(dir) + f).c_str());
    rmdir(dir);
    return 0;
}
