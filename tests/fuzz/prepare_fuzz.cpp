// The preparation and execution of an application's statements on the road the driver
// takes: the escape translation, the cursor library's SQL analyser, and the embedded
// server's prepare with the description of its result, then its execution, against a
// database with one table. An input holds one statement, or several each ended by ";" and a
// line break, run in order in one transaction that is rolled back after: statements that
// make views and triggers, then read and write through them. All of it runs on a thread
// with a stack of 256 KB, as an application's own thread may have, and again on a stack of
// 256 KB that is not the thread's own (a coroutine's, where the stack cannot be measured):
// a step that recurses once per level of a statement's nesting overruns it and crashes the
// run. Each execution is bounded by a deadline of the server's own, so an endless
// query (a recursive one, a join of many copies of a table) stops with its timeout, and an
// input executes statements for kInputBudget at most (the rest are only prepared), so that no
// input of many such statements outlasts the fuzzer's own timeout.
#include <pthread.h>
#include <ucontext.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "drv_pro9/oa_sqltext.h"
#include "platform/esql92/esql92.h"
#include "sqlparse/scr_analyse.h"

namespace {

constexpr size_t kThreadStack = 256 * 1024;
constexpr uint32_t kDeadlineMs = 100;
constexpr std::chrono::milliseconds kInputBudget{1000};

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

    // Runs the prepared statement (a query to its first row) for at most kDeadlineMs.
    void Execute() {
        ESQL_SQLCA ca;
        std::memset(&ca, 0, sizeof ca);
        tpe_set_deadline(db, kDeadlineMs, &ca);
        tpe_sqlexecute(tm, db, cursor, nullptr, &ca);
        tpe_set_deadline(db, 0, &ca);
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

void RunOne(const std::string& text, bool execute) {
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
    if (server.Set(sql)) {
        server.Describe();
        if (execute)
            server.Execute();
    }
}

void RunInput(const std::string& input) {
    const auto start = std::chrono::steady_clock::now();
    size_t at = 0;
    while (at < input.size()) {
        size_t end = input.find(";\n", at);
        if (end == std::string::npos)
            end = input.size();
        RunOne(input.substr(at, end - at), std::chrono::steady_clock::now() - start < kInputBudget);
        at = end + 2;
    }
    // What the input left open (its writes, a transaction begun for the catalog) ends with it.
    ESQL_SQLCA ca;
    std::memset(&ca, 0, sizeof ca);
    tpe_tm_mark_abort(tpe_get_curtmhdl(), &ca);
    tpe_tm_end_trans(tpe_get_curtmhdl(), &ca);
}

void* RunOnThread(void* arg) {
    RunInput(*static_cast<const std::string*>(arg));
    return nullptr;
}

const std::string* gCoroutineInput = nullptr;

// Runs the input on a stack of the heap, switched to on the calling thread.
void RunOnCoroutine(const std::string& input) {
    std::unique_ptr<char[]> stack(new char[kThreadStack]);
    ucontext_t caller, coroutine;
    if (getcontext(&coroutine) != 0)
        __builtin_trap();
    coroutine.uc_stack.ss_sp = stack.get();
    coroutine.uc_stack.ss_size = kThreadStack;
    coroutine.uc_link = &caller;
    gCoroutineInput = &input;
    makecontext(&coroutine, [] { RunInput(*gCoroutineInput); }, 0);
    if (swapcontext(&caller, &coroutine) != 0)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kThreadStack);
    pthread_t thread;
    if (pthread_create(&thread, &attr, RunOnThread, const_cast<std::string*>(&text)) != 0)
        __builtin_trap();
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    RunOnCoroutine(text);
    return 0;
}
