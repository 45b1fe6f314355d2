// Single prepared rows of six columns (INTEGER, BIGINT, FLOAT, VARCHAR(20), VARCHAR(100),
// DATE) inserted through the ESQL-92 stand-in's C API, one execution a row with its values in
// an SQLDA, all in one transaction: the server's own cost of a written row (its forming and
// its guard) without the Driver Manager or the driver above it. Prints the CPU time a row.
// The work runs on a thread of its own with a stack of known size, so that the stand-in can
// measure its stack under valgrind too (callgrind counts instructions where a shared
// machine's times spread).
//
//   build/bench/esql92_insert_bench [rows]      (default 200,000)
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/esql92/esql92.h"

namespace {

struct Run {
    long rows = 200000;
    double seconds = 0;
    std::string failure;
};

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::string failure(const char* step, const ESQL_SQLCA& ca) {
    return std::string(step) + ": " + std::string(ca.sqlerrmc, static_cast<size_t>(ca.sqlerrml));
}

// Column k of da: type, length and buffer.
void describe(PRO_SQLDA* da, int k, int type, uint32_t length, void* data, int32_t* ind) {
    PRO_SQLDA_Set_Col_Attribute_dh_i32_t(da, ESQL_COL_TYPE, k, type, nullptr);
    PRO_SQLDA_Set_Col_Attribute_dh_u32_t(da, ESQL_COL_LENGTH, k, length, nullptr);
    PRO_SQLDA_Set_Col_Attribute_void_p(da, ESQL_COL_DATA, k, data, nullptr);
    PRO_SQLDA_Set_Col_Attribute_dh_i32_t_p(da, ESQL_COL_INDICATOR, k, ind, nullptr);
}

void* work(void* p) {
    Run& run = *static_cast<Run*>(p);
    const char* dir = std::getenv("TMPDIR");
    const std::string path =
        std::string(dir && *dir ? dir : "/tmp") + "/esql92-insert-bench-" + std::to_string(getpid()) + ".db";
    ESQL_SQLCA ca;
    std::memset(&ca, 0, sizeof ca);
    const std::string target = "progress:T:localhost:5162:" + path;
    if (tpe_create_database(target.c_str(), &ca) != 0 ||
        tpe_sqlconnect(target.c_str(), "bench", "bench", "bench", nullptr, &ca) != 0) {
        run.failure = failure("connect", ca);
        return nullptr;
    }
    ESQL_DBHDL db = tpe_get_curdbhdl();
    ESQL_TMHDL tm = tpe_get_curtmhdl();
    auto statement = [&](const char* sql, ESQL_CURHDL& cur, int id) {
        unsigned char identity[ESQL_IDENTITY_SIZE] = {};
        std::memcpy(identity, &id, sizeof id);
        return tpe_set_cursor(tm, db, &cur, identity, ESQL_CURSOR_DYNAMIC, sql, &ca) >= 0 &&
               tpe_set_cursorname(cur, ("C" + std::to_string(id)).c_str(), &ca) >= 0 &&
               tpe_sqlprepare(tm, db, cur, &ca) >= 0;
    };
    ESQL_CURHDL create = nullptr, insert = nullptr;
    if (!statement("CREATE TABLE t (i INTEGER, b BIGINT, f FLOAT, v20 VARCHAR(20), v100 VARCHAR(100), d DATE)",
                   create, 1) ||
        tpe_sqlexecute(tm, db, create, nullptr, &ca) < 0 || tpe_tm_end_trans(tm, &ca) < 0 ||
        !statement("INSERT INTO t VALUES (?, ?, ?, ?, ?, ?)", insert, 2)) {
        run.failure = failure("prepare", ca);
        return nullptr;
    }
    int32_t i = 0;
    int64_t b = 0;
    double f = 0;
    char v20[21], v100[101], d[11];
    int32_t ind[6] = {};
    PRO_SQLDA* da = PRO_SQLDA_Allocate(6, ESQL_SQLDA_INPUT);
    PRO_SQLDA_Set_DA_Attribute_dh_u32_t(da, ESQL_DA_ROWS, 1, nullptr);
    describe(da, 1, ESQL_INTEGER, sizeof i, &i, &ind[0]);
    describe(da, 2, ESQL_BIGINT, sizeof b, &b, &ind[1]);
    describe(da, 3, ESQL_FLOAT, sizeof f, &f, &ind[2]);
    describe(da, 4, ESQL_VARCHAR, sizeof v20, v20, &ind[3]);
    describe(da, 5, ESQL_VARCHAR, sizeof v100, v100, &ind[4]);
    describe(da, 6, ESQL_VARCHAR, sizeof d, d, &ind[5]);
    const double start = cpuSeconds();
    for (long x = 1; x <= run.rows; ++x) {
        i = static_cast<int32_t>(x);
        b = x * 1000003;
        f = static_cast<double>(x) * 0.25;
        std::snprintf(v20, sizeof v20, "name %ld", x);
        std::snprintf(v100, sizeof v100, "%090ld", x);
        std::snprintf(d, sizeof d, "%04ld/%02ld/%02ld", 2000 + x % 25, 1 + x % 12, 1 + x % 28);
        if (tpe_sqlexecute(tm, db, insert, da, &ca) < 0) {
            run.failure = failure("insert", ca);
            break;
        }
    }
    if (run.failure.empty() && tpe_tm_end_trans(tm, &ca) < 0)
        run.failure = failure("commit", ca);
    run.seconds = cpuSeconds() - start;
    PRO_SQLDA_Deallocate(da);
    tpe_sql_disconnect(ESQL_DISCONNECT_NAMED, "bench", &ca);
    for (const char* suffix : {"", "-wal", "-shm"})
        unlink((path + suffix).c_str());
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    Run run;
    if (argc > 1)
        run.rows = std::atol(argv[1]);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8u << 20);
    pthread_t thread;
    if (pthread_create(&thread, &attr, work, &run) != 0)
        return 1;
    pthread_join(thread, nullptr);
    if (!run.failure.empty()) {
        std::fprintf(stderr, "%s\n", run.failure.c_str());
        return 1;
    }
    std::printf("%ld rows: %.3f s CPU, %.0f ns a row\n", run.rows, run.seconds, run.seconds * 1e9 / run.rows);
    return 0;
}
