// The memory one statement takes: ORDER BY and DISTINCT over ten million generated rows,
// every row fetched, through unixODBC (libvarnod, the embedded server at its default bound
// of 32 MB a statement, or STATEMENTMEMORY=<mb> given as the second argument) beside raw
// sqlite3 on the same query in its default configuration. Each run is a child process of
// its own, so its peak resident memory (ru_maxrss) is its own; prints the peak and the wall
// time of each.
//
//   build/bench/memory_bench [rows, default 10000000] [statement memory in MB]
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

struct Query {
    const char* name;
    std::string sql;
};

std::string Rows(long rows) {
    return "(WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < " + std::to_string(rows) +
           ") SELECT n FROM r) x";
}

// Every row of sql through the driver; the count fetched.
long ThroughDriver(const std::string& dir, const std::string& sql, const char* memory) {
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLHSTMT st = nullptr;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    std::string in = "DRIVER={Varno};CREATEDATABASE=1;DATABASENAME=" + dir + "/m.db";
    if (memory != nullptr)
        in += std::string(";STATEMENTMEMORY=") + memory;
    if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(in.data()), SQL_NTS, nullptr, 0,
                                        nullptr, SQL_DRIVER_NOPROMPT)))
        return -1;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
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
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return n;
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

}  // namespace

int main(int argc, char** argv) {
    const long rows = argc > 1 ? std::atol(argv[1]) : 10000000;
    const char* memory = argc > 2 ? argv[2] : nullptr;
    const char* tmp = std::getenv("TMPDIR");
    std::string dirTemplate = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/memory-bench-XXXXXX";
    const char* dir = mkdtemp(dirTemplate.data());
    if (dir == nullptr)
        return 1;
    std::ofstream(std::string(dir) + "/odbcinst.ini") << "[Varno]\nDriver = " << VARNO_LIB_A << "\n";
    std::ofstream(std::string(dir) + "/odbc.ini") << "";
    setenv("ODBCSYSINI", dir, 1);
    setenv("ODBCINI", (std::string(dir) + "/odbc.ini").c_str(), 1);
    // The walk through the rows is the same on both sides; the order is not theirs.
    const Query queries[] = {
        {"ORDER BY", "SELECT n FROM " + Rows(rows) + " ORDER BY n * 7919 % 10000019 DESC"},
        {"DISTINCT", "SELECT DISTINCT n * 7919 % 10000019 FROM " + Rows(rows)},
    };
    std::printf("peak resident memory and wall time of one statement over %ld generated rows, every row fetched\n",
                rows);
    std::printf("%-10s %-28s %10s %10s %12s\n", "query", "through", "rows", "peak MB", "seconds");
    for (const Query& q : queries) {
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
    for (const char* f : {"/m.db", "/m.db-wal", "/m.db-shm", "/raw.db", "/odbcinst.ini", "/odbc.ini"})
        unlink((std::string(dir) + f).c_str());
    rmdir(dir);
    return 0;
}
