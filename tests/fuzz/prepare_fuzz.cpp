// The preparation of an application's statement on the road the driver takes: the escape
// translation, the cursor library's SQL analyser, and the embedded server's prepare with the
// description of its result, against a database with one table. All of it runs on a thread
// with a stack of 256 KB, as an application's own thread may have: a step that recurses once
// per level of a statement's nesting overruns it and crashes the run.
#include <pthread.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drv_pro9/oa_sqltext.h"
#include "platform/esql92/esql92.h"
#include "sqlparse/scr_analyse.h"

namespace {

constexpr size_t kThreadStack = 256 * 1024;

// A database file of the run's own under $TMPDIR with the table the seeds read, connected
// once; the file goes at the end of the run.
struct Server {
    std::string path;
    std::string name = "prepare-fuzz";
    ESQL_DBHDL db = nullptr;
    ESQL_TMHDL tm = nullptr;
    ESQL_CURHDL cursor = nullptr;

    Server() {
        const char* dir = std::getenv("TMPDIR");
        std::string pattern = std::string(dir != nullptr && *dir != 0 ? dir : "/tmp") + "/prepare-fuzz-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        const int fd = mkstemp(buf.data());
        if (fd >= 0)
            ::close(fd);
        path = buf.data();
        ::unlink(path.c_str());
        const std::string target = "progress:T:localhost:5162:" + path;
        ESQL_SQLCA ca;
        std::memset(&ca, 0, sizeof ca);
        if (tpe_create_database(target.c_str(), &ca) != 0 ||
            tpe_sqlconnect(target.c_str(), name.c_str(), "fuzz", "fuzz", nullptr, &ca) != 0)
            __builtin_trap();   // no server, no run
        db = tpe_get_curdbhdl();
        tm = tpe_get_curtmhdl();
        if (!Set("CREATE TABLE t (a INTEGER, b VARCHAR(20), c NUMERIC(10,2), d DATE)") ||
            tpe_sqlexecute(tm, db, cursor, nullptr, &ca) != 0 || tpe_tm_end_trans(tm, &ca) != 0)
            __builtin_trap();
    }
    ~Server() {
        ESQL_SQLCA ca;
        std::memset(&ca, 0, sizeof ca);
        tpe_sql_disconnect(ESQL_DISCONNECT_NAMED, name.c_str(), &ca);
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            ::unlink((path + suffix).c_str());
    }

    // The one cursor, set up again with the text and prepared.
    bool Set(const char* text) {
        ESQL_SQLCA ca;
        std::memset(&ca, 0, sizeof ca);
        const unsigned char identity[ESQL_IDENTITY_SIZE] = {1};
        return tpe_sql_setconnection(name.c_str(), &ca) == 0 &&
               tpe_set_cursor(tm, db, &cursor, identity, ESQL_CURSOR_DYNAMIC, text, &ca) == 0 &&
               tpe_sqlprepare(tm, db, cursor, &ca) == 0;
    }

    // The result's description, as the agent asks for it after a prepare.
    void Describe() {
        ESQL_SQLCA ca;
        std::memset(&ca, 0, sizeof ca);
        PRO_SQLDA* da = PRO_SQLDA_Allocate(1, ESQL_SQLDA_OUTPUT);
        tpe_sqldescribe(tm, db, cursor, da, &ca);
        uint32_t count = 0;
        PRO_SQLDA_Get_DA_Attribute_dh_u32_t(da, ESQL_DA_COUNT, &count, &ca);
        if (static_cast<int32_t>(count) < 0) {
            PRO_SQLDA_Deallocate(da);
            da = PRO_SQLDA_Allocate(static_cast<uint32_t>(-static_cast<int32_t>(count)), ESQL_SQLDA_OUTPUT);
            tpe_sqldescribe(tm, db, cursor, da, &ca);
        }
        PRO_SQLDA_Deallocate(da);
    }
};

void* PrepareOnThread(void* arg) {
    const std::string& text = *static_cast<const std::string*>(arg);
    static Server server;   // made on the first input's thread, which is small too
    db_EscContext ctx;
    OA_SQLTEXT rec;
    const char* sql = ut_SqlTextTranslate(&ctx, &rec, text.c_str()) == 0 && rec.translated != nullptr
                          ? rec.translated
                          : text.c_str();
    SCR_STMTINFO info;
    SCR_StmtInfoInit(&info);
    SCR_AnalyseSQL(&info, sql, 0, 1);
    SCR_StmtInfoFree(&info);
    if (server.Set(sql))
        server.Describe();
    // What a prepare left open (a transaction begun for the catalog) ends with the input.
    ESQL_SQLCA ca;
    std::memset(&ca, 0, sizeof ca);
    tpe_tm_mark_abort(server.tm, &ca);
    tpe_tm_end_trans(server.tm, &ca);
    return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kThreadStack);
    pthread_t thread;
    if (pthread_create(&thread, &attr, PrepareOnThread, const_cast<std::string*>(&text)) != 0)
        __builtin_trap();
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    return 0;
}
