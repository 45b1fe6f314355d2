// The SQLite back-end of the ESQL-92 client stand-in: the process-wide registry of named
// connections and the current one, implicit transactions, and cursors keyed by identity with
// prepare, describe, open, execute, column-wise block fetch and close.
//
// A statement that fails changes nothing: a row of a statement that writes runs in a
// savepoint when something after the engine's write could still fail (RowGuard), and what a
// CREATE or ALTER makes is vetted as its use would vet it before the savepoint lets it stay.
//
// Snapshots: a cursor left open part-way holds SQLite's read transaction; when the
// connection's next statement needs a newer snapshot (freshSnapshot), the cursor reads the
// rows it has left into memory and delivers them from there.
//
// Locks: the registry lock guards names, serials and the current connection and is never held
// while SQLite runs; each connection's own lock serialises the calls on it.
//
// Lock waits: every file runs in WAL mode, where only a writer waits, for the one write
// transaction of the file. When the holder is another connection of this process, waiting is
// worse than useless: the driver makes every call of the process under one lock, so the holder
// cannot commit while this connection waits for it. So the busy handler answers the lock
// conflict (SQLITE_BUSY, 40001) at once when a connection of the registry on the same file
// holds a write transaction, and waits up to the busy timeout only for other processes. Each
// connection publishes its transaction state in an atomic when a call on it ends, so that the
// handler never needs another connection's lock (its owner may be the one waiting); the handler
// takes the registry lock only, which nobody holds while SQLite runs. A commit or rollback
// publishes the end before it runs: a writer meeting the lock meanwhile waits rather than
// giving up. SQLite answers SQLITE_BUSY to the connect-time set-up (the creation of the file,
// the switch to WAL) without calling the busy handler; the set-up retries on its own, within
// the same timeout.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "platform/esql92/sqlite_internal.h"

namespace esql::lite {

PostStep failingPostStep = PostStep::None;
int failingPostStepAfter = 0;

bool markRow(sqlite3_context* ctx) {
    auto* marks = static_cast<RowMarks*>(sqlite3_user_data(ctx));
    if (marks->unguarded) {
        marks->wanted = true;
        sqlite3_result_error(ctx, "the row is written again in a savepoint", -1);
        return false;
    }
    marks->marked = true;
    return true;
}

namespace {

// A connection keeps at most this many compiled statements; the least recently used cursors
// with no row left to deliver (closed, or open at their end) give theirs up and compile again
// on their next use.
constexpr size_t kMaxCompiled = 128;
// ... and at most this many cursor records. The agent never frees a cursor: every prepare
// sets one up under a new identity and leaves the old one behind, so without a limit every
// SQLExecDirect of a long-lived connection would leave a record behind. Past the limit the
// least recently used records go, those with no row left first; a cursor still in use by its
// statement is set up again by the agent when its handle answers 34000.
constexpr size_t kMaxCursors = 4096;
constexpr int kBusyTimeoutMs = 5000;
// The sleeps between attempts to take a lock, as SQLite's own busy timeout makes them: short
// ones first, for a holder about to finish, then the last one again and again.
constexpr int kLockRetryDelaysMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
constexpr uint32_t kParamLength = ESQL_VARCHAR_MAX;

// The file is SQLite's main database, renamed to the server's schema.
const char kMainSchema[] = "PUB";
// The file's page cache outside a sort: SQLite's default, 2,000 KiB.
constexpr int kPageCacheSize = -2000;
// The largest value or row SQLite builds for the server (SQLITE_LIMIT_LENGTH; SQLite's own
// default is a billion bytes). No column holds more than 4 bytes a character of the longest
// VARCHAR (128 KB); SQLite counts a row it writes or sorts against the same limit, so the
// bound leaves room for a row of 128 such columns.
constexpr int kLargestValue = 16 * 1024 * 1024;

using Identity = std::array<unsigned char, ESQL_IDENTITY_SIZE>;

struct IdentityHash {
    size_t operator()(const Identity& id) const {
        uint64_t a, b;
        std::memcpy(&a, id.data(), 8);
        std::memcpy(&b, id.data() + 8, 8);
        return static_cast<size_t>(a ^ (b * 0x9E3779B97F4A7C15ull));
    }
};

struct Cursor {
    uint32_t serial = 0;
    Identity identity{};
    std::string text;          // as set by tpe_set_cursor
    std::string name;
    Translation tr;            // of compiledText
    std::string compiledText;  // the text that tr and the description belong to
    sqlite3_stmt* stmt = nullptr;
    bool prepared = false;     // tpe_sqlprepare ran for the current text
    StatementForm form = StatementForm::None;   // of compiledText's statement (vetText)
    bool sorts = false;        // its text asks for a sort (sortsByText)
    std::vector<ColumnDesc> columns;
    std::vector<ColumnDesc> params;
    // The text a parameter's value was made into (a date's literal form, a NUMERIC's
    // digits, UTF-8 of ISO-8859-1 text), one per marker: it lives until the next run binds
    // the markers again, so that SQLite needs no copy of it.
    std::vector<std::string> paramText;
    std::vector<InputLane> lanes;   // how each marker's column is read
    // The parameter area the lanes were chosen for, kept while the SQLDA, its generation,
    // the client's code page and the count of markers stay: a statement executed again
    // then binds without choosing again.
    const PRO_SQLDA* laneSqlda = nullptr;
    uint64_t laneGeneration = 0;
    bool laneLatin1 = false;
    // The output binding the last fetch checked, kept while the SQLDA and its generation
    // stay and the cursor is not described again: each column's target and lane. A fetch
    // then starts without a choice or an allocation.
    const PRO_SQLDA* fetchSqlda = nullptr;
    uint64_t fetchGeneration = 0;
    std::vector<OutColumn> fetchCols;
    std::vector<PutLane> fetchLanes;
    // Per column: it is computed (no table's column), so that a value longer than its
    // element fails the fetch rather than arrive cut; a stored value of a table made
    // before lengths were checked is cut with 01004.
    std::vector<char> fetchComputed;
    std::string latin1;   // a fetched text made ISO-8859-1, its room kept from row to row
    PRO_SQLDA* declared = nullptr;
    bool open = false;
    bool rowReady = false;     // open: the statement stands on a row not yet delivered
    // The rows an open cursor had left when another statement of its connection needed a
    // fresh snapshot (keepRest): the columns of each row in turn, the next to deliver at
    // keptAt, each freed once delivered; its statement is reset meanwhile. A failure met
    // while reading them is reported at the fetch that reaches it.
    bool kept = false;
    std::vector<sqlite3_value*> keptValues;
    size_t keptAt = 0;
    int keptError = SQLITE_OK;
    std::string keptMessage;
    std::list<Cursor*>::iterator lru;
    std::list<Cursor*>::iterator compiledLru;   // valid while stmt is set

    void dropKept() {
        for (size_t i = keptAt; i < keptValues.size(); ++i)
            sqlite3_value_free(keptValues[i]);
        keptValues.clear();
        keptValues.shrink_to_fit();
        keptAt = 0;
        kept = false;
        keptError = SQLITE_OK;
        keptMessage.clear();
    }
    ~Cursor() {
        dropKept();
        sqlite3_finalize(stmt);
    }
};

struct Connection {
    uint64_t serial = 0;
    std::string name;
    std::string user;
    std::string path;
    std::string file;          // SQLite's full path of the file; empty for a memory database
    sqlite3* db = nullptr;
    // The transaction state of the file (SQLITE_TXN_*) as of the end of the last call, for
    // the busy handlers of other connections.
    std::atomic<int> txnState{SQLITE_TXN_NONE};
    // Cancel requests (from any thread), deadlines and the limit on lock waits
    // (sqlite_interrupt.cpp).
    StopControl stop;
    std::mutex mu;
    bool closed = false;
    int level = 1;
    bool abortMarked = false;
    bool latin1 = false;       // the client's code page is ISO-8859-1, not UTF-8
    int64_t catalogVersion = -1;   // schema version the system catalog was built for
    // The columns of each user table in order (by upper-case names): whether each is REAL,
    // for the comparisons made at its precision, whether it is NUMERIC, and the function that
    // wraps what is written into it (wrapWrittenValues; null for none); read again when the
    // schema version moves.
    struct ColumnKind {
        std::string name;
        bool real = false;
        bool numeric = false;
        const char* written = nullptr;
    };
    int64_t columnsVersion = -1;
    std::unordered_map<std::string, std::vector<ColumnKind>> columnsOf;
    uint32_t nextCursor = 1;
    std::unordered_map<uint32_t, std::unique_ptr<Cursor>> cursors;
    std::unordered_map<Identity, Cursor*, IdentityHash> byIdentity;
    std::list<Cursor*> lru;    // most recently used first
    // The cursors that hold a compiled statement, most recently used first: the cache's
    // trim walks these alone, not the records that gave theirs up.
    std::list<Cursor*> compiledLru;
    // Values kept in one form (storedFormExpr): a check marked the row being written
    // (marked), the update hook took its rowid (unformed), and after the step the row is
    // given the form by its table's statement (formers, made at first need; forgotten at
    // every statement that may change a schema).
    // A statement may write millions of rows: each is its rowid and the index of its table
    // among the tables the step wrote (unformedTables), not its names.
    struct Table {
        std::string schema, table;
    };
    struct Unformed {
        uint32_t table;
        int64_t rowid;
    };
    RowMarks marks;
    // What the authorizer refuses of the application's statements, and notes of the one
    // that compiles (sqlite_vetting.cpp).
    Vetting vet;
    SchemaDepths depths;       // how deep the schema's views nest, for each compile
    std::vector<Table> unformedTables;
    std::vector<Unformed> unformed;
    std::unordered_map<std::string, sqlite3_stmt*> formers;
    // The savepoint around each parameter row of a statement that writes (RowGuard): made
    // at first need, kept with the connection.
    sqlite3_stmt* rowSavepoint = nullptr;
    sqlite3_stmt* rowRelease = nullptr;
    sqlite3_stmt* rowUndo = nullptr;
    // The page cache's size while a sorting statement takes its first step, and after
    // (SortMemory): made when the statement memory is set.
    sqlite3_stmt* sortCache = nullptr;
    sqlite3_stmt* pageCache = nullptr;

    void forgetFormers() {
        for (auto& [table, stmt] : formers)
            sqlite3_finalize(stmt);
        formers.clear();
    }
    void closeAll() {
        forgetFormers();
        for (sqlite3_stmt** s : {&rowSavepoint, &rowRelease, &rowUndo, &sortCache, &pageCache}) {
            sqlite3_finalize(*s);
            *s = nullptr;
        }
        lru.clear();
        compiledLru.clear();
        byIdentity.clear();
        cursors.clear();
        if (db) {
            sqlite3_close_v2(db);
            db = nullptr;
        }
        closed = true;
    }
    ~Connection() { closeAll(); }
};

struct Registry {
    std::mutex mu;
    uint64_t nextSerial = 1;
    std::unordered_map<std::string, std::shared_ptr<Connection>> byName;
    std::unordered_map<uint64_t, std::shared_ptr<Connection>> bySerial;
    std::shared_ptr<Connection> current;
};

// Never destroyed: a disconnect from another library's static destructor stays safe.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

// Handles: the connection serial with a kind tag, and for cursors the cursor serial too.
enum : uintptr_t { kTagDb = 1, kTagTm = 2, kTagCursor = 3 };

ESQL_DBHDL dbHandle(uint64_t serial) { return reinterpret_cast<ESQL_DBHDL>((serial << 2) | kTagDb); }
ESQL_TMHDL tmHandle(uint64_t serial) { return reinterpret_cast<ESQL_TMHDL>((serial << 2) | kTagTm); }
ESQL_CURHDL cursorHandle(uint64_t conn, uint32_t cursor) {
    return reinterpret_cast<ESQL_CURHDL>((conn << 34) | (static_cast<uint64_t>(cursor) << 2) | kTagCursor);
}

std::shared_ptr<Connection> findBySerial(uint64_t serial) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    auto it = r.bySerial.find(serial);
    return it == r.bySerial.end() ? nullptr : it->second;
}

// Called with the connection's lock held, after SQLite ran on it.
void publishTxnState(Connection& c) {
    c.txnState.store(c.db ? sqlite3_txn_state(c.db, kMainSchema) : SQLITE_TXN_NONE);
}

// A connection with its lock held for one call; the call's transaction state is published
// when it ends.
struct Held {
    StackEntry entry;   // first: the call's entry on a stack that cannot be measured
    std::shared_ptr<Connection> conn;
    std::unique_lock<std::mutex> lock;

    Held() = default;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
        if (conn && lock.owns_lock())
            publishTxnState(*conn);
    }
};

// Whether another connection of this process holds a write transaction on c's file. Takes
// the registry lock: the caller may be inside SQLite, holding c's lock only.
bool writerInThisProcess(const Connection& c) {
    if (c.file.empty())
        return false;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    for (const auto& [serial, other] : r.bySerial)
        if (other.get() != &c && other->txnState.load() == SQLITE_TXN_WRITE && other->file == c.file)
            return true;
    return false;
}

// SQLite's busy handler of every connection (arg: the Connection): gives up at once on a
// holder in this process, else sleeps before attempt count + 1 while the busy timeout lasts,
// and no longer than the call's stops allow (stopWaiting). SQLite starts count at 0 for each
// statement step.
int onBusy(void* arg, int count) {
    auto& c = *static_cast<Connection*>(arg);
    if (writerInThisProcess(c))
        return 0;
    constexpr int kSteps = static_cast<int>(std::size(kLockRetryDelaysMs));
    int step = std::min(count, kSteps - 1);
    long long waited = 0;
    for (int i = 0; i < step; ++i)
        waited += kLockRetryDelaysMs[i];
    waited += static_cast<long long>(count - step) * kLockRetryDelaysMs[kSteps - 1];
    long long delay = std::min<long long>(kLockRetryDelaysMs[step], kBusyTimeoutMs - waited);
    if (delay <= 0 || stopWaiting(c.stop, waited, &delay) || delay <= 0)
        return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    return 1;
}

// Runs one step of the connect-time set-up (answers SQLite's result code), again after a
// short sleep while it answers that the file is locked, until the busy timeout runs out.
// SQLite gives that answer to the creation of the file and to the switch to WAL of a file
// that other processes open at the same time, without calling the busy handler.
template <typename Step>
int retryWhileLocked(Connection& c, Step step) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    for (size_t attempt = 0;; ++attempt) {
        int rc = step();
        int primary = rc & 0xFF;
        if (primary != SQLITE_BUSY && primary != SQLITE_LOCKED)
            return rc;
        auto delay = std::chrono::milliseconds(
            kLockRetryDelaysMs[std::min(attempt, std::size(kLockRetryDelaysMs) - 1)]);
        // The connect's own timeout ends the retries too.
        const int64_t bound = c.stop.deadline.load(std::memory_order_relaxed);
        if (bound != 0 && steadyNanos() + std::chrono::nanoseconds(delay).count() > bound) {
            c.stop.stopped = StopReason::TimedOut;
            return rc;
        }
        if (std::chrono::steady_clock::now() + delay > deadline || writerInThisProcess(c))
            return rc;
        std::this_thread::sleep_for(delay);
    }
}

// Bounds the memory of each statement of c (megabytes). SQLite's sorter keeps in memory what
// the main schema's page cache may hold and writes the rest to temporary files
// (temp_store=FILE, set at connect; an in-memory temp store never spills), so a statement
// that sorts has the page cache at the bound while its first step runs, when its sorters
// open (SortMemory); at other times the file's page cache keeps SQLite's default, and a
// connection that only reads holds no more than that. The temp schema's cache holds
// temporary tables up to the bound. The transient tables of DISTINCT, UNION and
// materialised subqueries spill past SQLite's default of 2 MB each.
bool boundStatementMemory(Connection& c, int megabytes) {
    const std::string kib = std::to_string(static_cast<int64_t>(megabytes) * 1024);
    for (sqlite3_stmt** s : {&c.sortCache, &c.pageCache}) {
        sqlite3_finalize(*s);
        *s = nullptr;
    }
    const std::string sort = "PRAGMA " + std::string(kMainSchema) + ".cache_size=-" + kib;
    const std::string page = "PRAGMA " + std::string(kMainSchema) + ".cache_size=" + std::to_string(kPageCacheSize);
    const std::string temp = "PRAGMA temp.cache_size=-" + kib;
    return sqlite3_exec(c.db, temp.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
           sqlite3_prepare_v3(c.db, sort.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &c.sortCache, nullptr) == SQLITE_OK &&
           sqlite3_prepare_v3(c.db, page.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &c.pageCache, nullptr) == SQLITE_OK;
}

// Whether a statement's text asks for a sort: ORDER BY, GROUP BY, DISTINCT, a compound
// query, an index to build (by the statement's shape). Decided once at its compile.
bool sortsByText(std::string_view sql) {
    const std::vector<Token> tokens = tokenize(sql);
    if (statementShape(sql, tokens).form == StatementForm::CreateIndex)
        return true;
    for (const Token& t : tokens)
        for (const char* word : {"ORDER", "GROUP", "DISTINCT", "UNION", "INTERSECT", "EXCEPT"})
            if (t.kind == Token::Ident && isWord(sql, t, word))
                return true;
    return false;
}

// The page cache at the statement memory for one step of a statement that sorts, SQLite's
// default again after it. A failure to resize leaves the cache as it is: the sort then
// spills earlier or later, and nothing else changes.
class SortMemory {
public:
    SortMemory(Connection& c, bool on) : c_(on ? &c : nullptr) { resize(c.sortCache); }
    ~SortMemory() {
        if (c_ != nullptr)
            resize(c_->pageCache);
    }
    SortMemory(const SortMemory&) = delete;
    SortMemory& operator=(const SortMemory&) = delete;

private:
    void resize(sqlite3_stmt* pragma) {
        if (c_ == nullptr || pragma == nullptr)
            return;
        sqlite3_step(pragma);
        sqlite3_reset(pragma);
    }
    Connection* c_;
};

bool holdConnection(uint64_t serial, Held& h, Outcome& o, const char* what) {
    h.conn = findBySerial(serial);
    if (h.conn) {
        h.lock = std::unique_lock<std::mutex>(h.conn->mu);
        if (!h.conn->closed) {
            o.owner = h.conn->serial;
            o.clientLatin1 = h.conn->latin1;
            // The back-end's own SQL of this call (which may read the schema again, and
            // runs the queries of views and triggers) takes the calling thread's limits of
            // depth too, not those of the thread that used the connection last.
            if (h.conn->db != nullptr) {
                h.conn->vet.limits = stackLimits();
                applyStackLimits(h.conn->db, h.conn->vet.limits);
            }
            return true;
        }
        h.lock.unlock();
        h.conn.reset();
    }
    failWith(o, ESQL_ERR_NO_CONNECTION, std::string("invalid ") + what + ": the connection does not exist");
    return false;
}

bool holdByHandles(ESQL_TMHDL tm, ESQL_DBHDL db, Held& h, Outcome& o) {
    auto d = reinterpret_cast<uintptr_t>(db);
    auto t = reinterpret_cast<uintptr_t>(tm);
    if ((d & 3) != kTagDb || d == kTagDb) {
        failWith(o, ESQL_ERR_NO_CONNECTION, "invalid database handle");
        return false;
    }
    if ((t & 3) != kTagTm || (t >> 2) != (d >> 2)) {
        failWith(o, ESQL_ERR_NO_CONNECTION, "invalid transaction handle");
        return false;
    }
    return holdConnection(d >> 2, h, o, "database handle");
}

void touch(Connection& c, Cursor& k) {
    c.lru.splice(c.lru.begin(), c.lru, k.lru);
    if (k.stmt)
        c.compiledLru.splice(c.compiledLru.begin(), c.compiledLru, k.compiledLru);
}

Cursor* findCursor(Connection& c, ESQL_CURHDL handle, Outcome& o) {
    auto v = reinterpret_cast<uintptr_t>(handle);
    if ((v & 3) == kTagCursor && (v >> 34) == c.serial) {
        auto it = c.cursors.find(static_cast<uint32_t>((v >> 2) & 0xFFFFFFFFu));
        if (it != c.cursors.end()) {
            touch(c, *it->second);
            return it->second.get();
        }
    }
    failWith(o, ESQL_ERR_CURSOR_HANDLE, "invalid cursor handle");
    return nullptr;
}

bool holdCursor(ESQL_TMHDL tm, ESQL_DBHDL db, ESQL_CURHDL cursor, Held& h, Cursor*& k, Outcome& o) {
    if (!holdByHandles(tm, db, h, o))
        return false;
    k = findCursor(*h.conn, cursor, o);
    return k != nullptr;
}

// Gives up the cursor's compiled statement; the cursor keeps its state, so an open cursor at
// its end still answers that no row is left.
void dropCompiled(Connection& c, Cursor& k) {
    if (k.stmt) {
        sqlite3_finalize(k.stmt);
        k.stmt = nullptr;
        c.compiledLru.erase(k.compiledLru);
    }
}

void finalizeStatement(Connection& c, Cursor& k) {
    dropCompiled(c, k);
    k.dropKept();
    k.open = false;
    k.rowReady = false;
}

void closeCursor(Cursor& k) {
    if (k.stmt) {
        sqlite3_reset(k.stmt);
        sqlite3_clear_bindings(k.stmt);
    }
    k.dropKept();
    k.open = false;
    k.rowReady = false;
}

// Whether the cursor stands on a row still to deliver: only then does its statement hold
// state that compiling again would lose.
bool hasRowsLeft(const Cursor& k) { return k.open && k.rowReady; }

// Keeps the connection within its limits of compiled statements and cursor records by
// releasing the least recently used cursors that have no row left to deliver. `inHand` is
// the cursor of the running call: it keeps its statement and its record whatever the counts
// say, or the call would go on with a statement it has just given up.
void trim(Connection& c, const Cursor* inHand) {
    // From the least recently used end; `after` (already passed, or the end) stays valid
    // while the element before it is erased.
    for (auto after = c.compiledLru.end();
         after != c.compiledLru.begin() && c.compiledLru.size() > kMaxCompiled;) {
        Cursor* k = *std::prev(after);
        if (k != inHand && !hasRowsLeft(*k))
            dropCompiled(c, *k);
        else
            --after;
    }
    if (c.cursors.size() <= kMaxCursors)
        return;
    auto forget = [&](bool rowsLeftToo) {
        for (auto after = c.lru.end(); after != c.lru.begin() && c.cursors.size() > kMaxCursors;) {
            Cursor* k = *std::prev(after);
            if (k == inHand || (!rowsLeftToo && hasRowsLeft(*k))) {
                --after;
                continue;
            }
            dropCompiled(c, *k);
            c.lru.erase(k->lru);
            c.byIdentity.erase(k->identity);
            c.cursors.erase(k->serial);
        }
    };
    forget(false);
    // Only cursors left open mid-way remain: the one unused longest was abandoned by its
    // statement (a new prepare while it stood open after an end of transaction).
    forget(true);
}

// Whether the connection's file was deleted or replaced under it: SQLite goes on writing to
// the file it holds open, where no later connection will ever read the writes.
bool fileGone(Connection& c) {
    if (c.file.empty())
        return false;
    int moved = 0;
    return sqlite3_file_control(c.db, kMainSchema, SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved != 0;
}

bool execSql(Connection& c, const char* sql, Outcome& o) {
    int rc = sqlite3_exec(c.db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        failFromSqlite(o, c.db, rc);
        return false;
    }
    return true;
}

// One step of an application's statement: SQLite may compile it again inside the step (after a
// schema change), and the authorizer then vets it as at its first compile, an ALTER TABLE's
// too (whose steps run SQLite's own statements, allowed for that form).
int stepApplication(Connection& c, Cursor& k) {
    SortMemory sortMemory(c, k.sorts && sqlite3_stmt_busy(k.stmt) == 0);
    ApplicationSql app(c.vet, ApplicationSql::Phase::Run, k.form);
    return sqlite3_step(k.stmt);
}

// Posts the failure of an application's statement's step: what the authorizer refused in it
// (42000), else SQLite's error.
void failStep(Connection& c, Outcome& o, int rc) {
    if (!c.vet.refused.empty())
        failWith(o, ESQL_ERR_STATEMENT, c.vet.refused);
    else
        failFromSqlite(o, c.db, rc);
}

// esql_mark(x): 1, noting that the row being written holds a value to give its stored form
// when x is true. Registered as deterministic, as SQLite asks of what a check calls: its
// argument differs from row to row, so no call is ever left out.
void fnMark(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_int(argv[0]) != 0 && !markRow(ctx))
        return;
    sqlite3_result_int(ctx, 1);
}

// SQLite's update hook: the row just written is the one the checks marked (a mark left by a
// row that was not written after all gives the next row a rewrite it does not need).
void onRowWritten(void* arg, int op, const char* schema, const char* table, sqlite3_int64 rowid) {
    auto& c = *static_cast<Connection*>(arg);
    if (!c.marks.marked || op == SQLITE_DELETE)
        return;
    c.marks.marked = false;
    auto& tables = c.unformedTables;
    size_t i = tables.size();
    while (i > 0 && (tables[i - 1].table != table || tables[i - 1].schema != schema))
        --i;
    if (i == 0) {
        tables.push_back({schema, table});
        i = tables.size();
    }
    c.unformed.push_back({static_cast<uint32_t>(i - 1), rowid});
}

// Whether the column `name` of the table whose CREATE text is tableSql has a stored-form
// check (kStoredFormCheck): tables made before a type's values were kept in one form have
// none, and keep what their columns hold.
bool formedColumn(const std::string& tableSql, const std::string& name) {
    return tableSql.find(quoteName(kStoredFormCheck + name)) != std::string::npos;
}

// The back-end's own read of text columns over rows (bind, when not empty, as ?1): each row's
// columns in the order given, one after another in out. SQLITE_OK, or SQLite's code.
int readTexts(sqlite3* db, const std::string& sql, const std::string& bind, std::initializer_list<int> columns,
              std::vector<std::string>& out) {
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
    if (rc == SQLITE_OK && !bind.empty())
        sqlite3_bind_text(s, 1, bind.c_str(), -1, SQLITE_TRANSIENT);
    if (rc == SQLITE_OK)
        while ((rc = sqlite3_step(s)) == SQLITE_ROW)
            for (int column : columns) {
                const unsigned char* v = sqlite3_column_text(s, column);
                out.emplace_back(v ? reinterpret_cast<const char*>(v) : "");
            }
    sqlite3_finalize(s);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// The CREATE text and the (name, declared type) of each column of schema.table, read by
// statements no object of a user can shadow (PRAGMA table_info and sqlite_schema, whose names
// the server refuses for the application's objects). SQLite's code.
int tableColumns(sqlite3* db, const std::string& schema, const std::string& table, std::string& sql,
                 std::vector<std::pair<std::string, std::string>>& cols) {
    sql.clear();
    cols.clear();
    std::vector<std::string> texts;
    int rc = readTexts(db, "SELECT sql FROM " + quoteName(schema) + ".sqlite_schema WHERE type = 'table' AND name = ?1",
                       table, {0}, texts);
    if (rc != SQLITE_OK)
        return rc;
    if (!texts.empty())
        sql = std::move(texts.front());
    texts.clear();   // name, type, name, type...
    rc = readTexts(db, "PRAGMA " + quoteName(schema) + ".table_info(" + quoteName(table) + ")", "", {1, 2}, texts);
    for (size_t i = 0; i + 1 < texts.size(); i += 2)
        cols.emplace_back(std::move(texts[i]), std::move(texts[i + 1]));
    return rc;
}

// The integer types' stored-form function (kIntegerForm, kBitForm) that an expression of
// storedFormExpr applies, or null.
const char* integerFormOf(const std::string& expr) {
    for (const char* f : {kIntegerForm, kBitForm})
        if (expr.rfind(f, 0) == 0)
            return f;
    return nullptr;
}

// The statement that gives every value of a row of the table its stored form; null when no
// column of the table has one. False after posting.
bool formerOf(Connection& c, const Connection::Table& u, sqlite3_stmt*& out, Outcome& o) {
    std::string key = u.schema + '.' + u.table;
    auto it = c.formers.find(key);
    if (it != c.formers.end()) {
        out = it->second;
        return true;
    }
    auto quote = quoteName;
    std::string sets;
    std::string tableSql;
    std::vector<std::pair<std::string, std::string>> cols;
    int rc = tableColumns(c.db, u.schema, u.table, tableSql, cols);
    if (rc == SQLITE_OK) {
        for (const auto& [name, decl] : cols) {
            std::string col = quote(name);
            std::string expr = storedFormExpr(decl, col);
            // An integer column of a table made before integers were kept whole has no
            // stored-form check, and keeps what it holds.
            if (!formedColumn(tableSql, name) && integerFormOf(expr) != nullptr)
                continue;
            if (!expr.empty())
                sets += (sets.empty() ? "" : ", ") + col + " = " + expr;
        }
    }
    out = nullptr;
    if (rc == SQLITE_OK && !sets.empty()) {
        std::string sql = "UPDATE " + quote(u.schema) + "." + quote(u.table) + " SET " + sets + " WHERE rowid = ?";
        rc = sqlite3_prepare_v3(c.db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &out, nullptr);
    }
    if (rc != SQLITE_OK) {
        failStep(c, o, rc);   // a trigger of the table may be refused
        return false;
    }
    c.formers[key] = out;
    return true;
}

// Whether the test seam makes this step fail now: once, and the seam goes back to none.
bool postStepFails(PostStep step) {
    if (failingPostStep != step) [[likely]]
        return false;
    if (failingPostStepAfter > 0) {
        --failingPostStepAfter;
        return false;
    }
    failingPostStep = PostStep::None;
    return true;
}

// Gives the rows the last step wrote with a value not in its stored form that form. False
// after posting.
bool formRows(Connection& c, Outcome& o) {
    c.marks.marked = false;
    c.vet.refused.clear();
    if (c.unformed.empty())
        return true;
    std::vector<Connection::Unformed> rows;
    std::vector<Connection::Table> tables;
    rows.swap(c.unformed);
    tables.swap(c.unformedTables);
    for (const auto& u : rows) {
        sqlite3_stmt* former = nullptr;
        if (postStepFails(PostStep::FormerMade)) {
            failWith(o, ESQL_ERR_GENERAL, "the stored form's statement could not be made (test)");
            return false;
        }
        if (!formerOf(c, tables[u.table], former, o))
            return false;
        if (former == nullptr)
            continue;
        if (postStepFails(PostStep::FormerRun)) {
            failWith(o, ESQL_ERR_GENERAL, "the stored form could not be written (test)");
            return false;
        }
        sqlite3_bind_int64(former, 1, u.rowid);
        int rc = sqlite3_step(former);
        sqlite3_reset(former);
        if (rc != SQLITE_DONE) {
            failStep(c, o, rc);   // a trigger it fires may be refused
            return false;
        }
    }
    // The rewrites are written rows too, but none of them was marked.
    c.unformed.clear();
    c.unformedTables.clear();
    return true;
}

std::string upperName(std::string s) {
    for (char& ch : s)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

// Reads which columns of the user tables are REAL or NUMERIC, unless the schema is as when last read.
// False when it cannot be read.
bool readColumnTypes(Connection& c) {
    sqlite3_stmt* s = nullptr;
    int64_t version = -1;
    if (sqlite3_prepare_v2(c.db, "PRAGMA PUB.schema_version", -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW)
        version = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    if (version < 0)
        return false;
    if (version == c.columnsVersion)
        return true;
    c.columnsVersion = -1;
    c.columnsOf.clear();
    // The tables from sqlite_schema, their columns from PRAGMA table_info: no object of a
    // user shadows either.
    std::vector<std::string> tables;   // name, CREATE text, name, CREATE text...
    int rc = readTexts(c.db, "SELECT name, sql FROM PUB.sqlite_schema WHERE type = 'table'", "", {0, 1}, tables);
    for (size_t i = 0; rc == SQLITE_OK && i + 1 < tables.size(); i += 2) {
        const std::string& table = tables[i];
        const std::string& tableSql = tables[i + 1];
        std::string ignored;
        std::vector<std::pair<std::string, std::string>> cols;
        rc = tableColumns(c.db, kMainSchema, table, ignored, cols);
        for (size_t k = 0; rc == SQLITE_OK && k < cols.size(); ++k) {
            const std::string& name = cols[k].first;
            const std::string& decl = cols[k].second;
            // A column of a file made before its type's values were kept in one form (no
            // check, or binary without BLOB affinity) takes what is written as it is; a REAL
            // one may hold doubles, which compare as written.
            const bool formed = formedColumn(tableSql, name);
            const std::vector<Token> type = tokenize(decl);
            const bool real = !type.empty() && isWord(decl, type[0], "REAL") && formed;
            const bool numeric = !type.empty() && (isWord(decl, type[0], "NUMERIC") || isWord(decl, type[0], "DECIMAL") ||
                                                   isWord(decl, type[0], "DEC"));
            const char* written = numeric ? kExactReal : real ? kRealWritten : nullptr;
            if (formed && type.size() == 1) {
                if (isWord(decl, type[0], "DATE"))
                    written = kDateWritten;
                else if (isWord(decl, type[0], "TIME"))
                    written = kTimeWritten;
                else if (isWord(decl, type[0], "TIMESTAMP"))
                    written = kTimestampWritten;
            } else if (formed && type.size() > 1 && isWord(decl, type[1], "BLOB") &&
                       (isWord(decl, type[0], "BINARY") || isWord(decl, type[0], "VARBINARY"))) {
                written = kBinaryWritten;
            }
            if (formed) {
                if (const char* whole = integerFormOf(storedFormExpr(decl, "v")))
                    written = whole;
            }
            c.columnsOf[upperName(table)].push_back({upperName(name), real, numeric, written});
        }
    }
    if (rc != SQLITE_OK) {
        c.columnsOf.clear();
        return false;
    }
    c.columnsVersion = version;
    return true;
}

// Compares the REAL columns of the statement's tables at their precision, and the NUMERIC
// ones with every digit of a double (roundOperands): where a column of that name in any of
// its tables is of another kind, the comparison is left as written. Nothing changes when
// the column types cannot be read.
void roundRealComparisons(Connection& c, Translation& tr) {
    if (tr.kind == StatementKind::Other)
        return;
    std::vector<ComparedOperand> ops = comparedOperands(tr.sql);
    if (ops.empty() || !readColumnTypes(c))
        return;
    std::unordered_set<std::string> real, numeric, other;
    for (const Token& t : tokenize(tr.sql)) {
        if (t.kind != Token::Ident && t.kind != Token::Quoted)
            continue;
        auto it = c.columnsOf.find(upperName(tokenName(tr.sql, t)));
        if (it == c.columnsOf.end())
            continue;
        for (const Connection::ColumnKind& k : it->second)
            (k.real ? real : k.numeric ? numeric : other).insert(k.name);
    }
    std::erase_if(ops, [&](ComparedOperand& op) {
        const std::string name = upperName(op.column);
        const bool isReal = real.count(name) != 0, isNumeric = numeric.count(name) != 0;
        if (isNumeric)
            op.wrapper = kExactReal;
        return isReal == isNumeric || other.count(name) != 0;
    });
    if (!ops.empty())
        tr.sql = roundOperands(tr.sql, ops);
}

// Wraps what an INSERT or UPDATE writes into the columns that keep their values in one form
// (wrapWrittenValues): doubles into NUMERIC keep all their digits; dates, times and
// timestamps given as text, numbers into REAL and hexadecimal text into binary columns are
// written in their stored form. Nothing changes when the column types cannot be read, or
// when the statement may write another table than the one read.
void wrapWrites(Connection& c, Translation& tr) {
    if (tr.kind != StatementKind::Dml)
        return;
    const WrittenValues w = writtenValues(tr.sql);
    if (w.table.empty() || !readColumnTypes(c))
        return;
    if (!w.schema.empty() && upperName(w.schema) != kMainSchema)
        return;
    auto it = c.columnsOf.find(upperName(w.table));
    if (it == c.columnsOf.end())
        return;
    const std::vector<Connection::ColumnKind>& cols = it->second;
    std::vector<const char*> wrappers;
    if (w.columns.empty()) {
        for (const Connection::ColumnKind& k : cols)
            wrappers.push_back(k.written);
    } else {
        for (const std::string& name : w.columns) {
            auto k = std::find_if(cols.begin(), cols.end(),
                                  [&](const Connection::ColumnKind& x) { return x.name == upperName(name); });
            wrappers.push_back(k != cols.end() ? k->written : nullptr);
        }
    }
    if (std::all_of(wrappers.begin(), wrappers.end(), [](const char* f) { return f == nullptr; }))
        return;
    // A temporary table of that name is the one an unqualified name writes: its columns
    // were not read.
    if (w.schema.empty() &&
        sqlite3_table_column_metadata(c.db, "temp", w.table.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr) == SQLITE_OK)
        return;
    if (w.query) {
        // A query that gives another number of columns is left to SQLite's own message.
        sqlite3_stmt* q = nullptr;
        std::string_view text = std::string_view(tr.sql).substr(w.queryFrom, w.queryTo - w.queryFrom);
        ApplicationSql app(c.vet, ApplicationSql::Phase::Run, StatementForm::Query);   // the application's own query
        int rc = sqlite3_prepare_v2(c.db, text.data(), static_cast<int>(text.size()), &q, nullptr);
        const bool fits =
            rc == SQLITE_OK && q != nullptr && static_cast<size_t>(sqlite3_column_count(q)) == wrappers.size();
        sqlite3_finalize(q);
        if (!fits)
            return;
    }
    tr.sql = wrapWrittenValues(tr.sql, w, wrappers);
}

bool beginIfNeeded(Connection& c, Outcome& o) {
    if (!sqlite3_get_autocommit(c.db))
        return true;
    return execSql(c, "BEGIN", o);
}

// The savepoint around one parameter row of a statement that writes, opened inside the
// transaction: a row that fails, in its step or in what the back-end does after the
// engine wrote it (the catalog's refresh before, the stored forms after), leaves the
// database as it was before that row, in autocommit and manual commit alike. SQLite's own
// statement journal covers the step alone. The rows before it stay done.
class RowGuard {
public:
    explicit RowGuard(Connection& c) : c_(c) {}
    ~RowGuard() { undo(); }
    RowGuard(const RowGuard&) = delete;
    RowGuard& operator=(const RowGuard&) = delete;

    // Whether the statement writes: only then are its rows guarded. A lazy guard opens its
    // savepoint only when a row turns out to need a rewrite after its write (RowMarks):
    // a write that needs none has nothing after it to fail, and SQLite's own statement
    // journal covers its step.
    void arm(bool writes, bool lazy) {
        active_ = writes;
        lazy_ = lazy;
    }
    bool lazy() const { return active_ && lazy_ && !open_; }
    // Opens the row's savepoint (nothing when unarmed, nor when lazy unless now). False
    // after posting.
    bool open(Outcome& o, bool now = false) {
        if (!active_ || open_ || (lazy_ && !now))
            return true;
        if (!run(c_.rowSavepoint, "SAVEPOINT \"esql92 row\"", o))
            return false;
        open_ = true;
        return true;
    }
    // The row took effect. False after posting, the row undone.
    bool keep(Outcome& o) {
        if (!open_)
            return true;
        open_ = false;
        if (run(c_.rowRelease, "RELEASE \"esql92 row\"", o))
            return true;
        open_ = true;
        undo();
        return false;
    }
    // The row failed: what it wrote goes. A failure that ended the transaction (SQLite rolls
    // back the whole of it after some errors) left nothing to undo.
    void undo() {
        if (!open_)
            return;
        open_ = false;
        if (sqlite3_get_autocommit(c_.db))
            return;
        Outcome ignored;
        run(c_.rowUndo, "ROLLBACK TO \"esql92 row\"", ignored);
        run(c_.rowRelease, "RELEASE \"esql92 row\"", ignored);
    }

private:
    bool run(sqlite3_stmt*& stmt, const char* sql, Outcome& o) {
        int rc = stmt != nullptr ? SQLITE_OK : sqlite3_prepare_v3(c_.db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
        if (rc == SQLITE_OK) {
            rc = sqlite3_step(stmt);
            sqlite3_reset(stmt);
        }
        if (rc == SQLITE_OK || rc == SQLITE_DONE)
            return true;
        failFromSqlite(o, c_.db, rc);
        return false;
    }

    Connection& c_;
    bool active_ = false;
    bool lazy_ = false;
    bool open_ = false;
};

// Compiles the cursor's statement, vetted as the application's: what is not the server's SQL
// is refused here (42000), before anything runs.
bool compile(Connection& c, Cursor& k, Outcome& o) {
    const char* tail = nullptr;
    sqlite3_stmt* stmt = nullptr;
    int rc;
    // SQLite expands views reading views without asking the authorizer: measured first,
    // by the back-end's own SQL (the limits are this call's, set by holdConnection).
    if (std::string deep; !viewsWithinLimits(c.db, c.depths, k.tr.sql, c.vet.limits, deep)) {
        failWith(o, ESQL_ERR_STATEMENT, deep);
        return false;
    }
    {
        ApplicationSql app(c.vet, ApplicationSql::Phase::Compile, k.form);
        rc = sqlite3_prepare_v3(c.db, k.tr.sql.c_str(), static_cast<int>(k.tr.sql.size()), SQLITE_PREPARE_PERSISTENT,
                                &stmt, &tail);
    }
    std::string refused = floorRefusal(c.db, c.vet.tooDeepIn, c.vet.limits);
    if (refused.empty())
        refused = refusal(c.db, c.vet, rc == SQLITE_OK ? stmt : nullptr);
    if (!refused.empty()) {
        sqlite3_finalize(stmt);
        failWith(o, ESQL_ERR_STATEMENT, refused);
        return false;
    }
    if (rc != SQLITE_OK) {
        failFromSqlite(o, c.db, rc);
        return false;
    }
    if (stmt == nullptr) {
        failWith(o, ESQL_ERR_STATEMENT, "the statement text is empty");
        return false;
    }
    // One statement per text: only blanks, comments and semicolons may follow.
    if (tail && !tokenize(tail).empty()) {
        bool onlySemicolons = true;
        for (const Token& t : tokenize(tail))
            if (!(t.kind == Token::Punct && t.len == 1 && tail[t.pos] == ';'))
                onlySemicolons = false;
        if (!onlySemicolons) {
            sqlite3_finalize(stmt);
            failWith(o, ESQL_ERR_STATEMENT, "the text holds more than one statement");
            return false;
        }
    }
    k.stmt = stmt;
    k.sorts = sortsByText(k.tr.sql);
    c.compiledLru.push_front(&k);
    k.compiledLru = c.compiledLru.begin();
    return true;
}

// ---------------------------------------------------------------------------------------
// Definitions checked when made: SQLite codes a view's query and a trigger's body only in
// the statements that use them, and a DEFAULT's functions only when a row takes it, so what
// the server refuses in them would be refused at every later use (and a view over a
// pragma_* table makes every later ALTER TABLE fail). After the CREATE or ALTER steps,
// inside its row's savepoint, a statement that uses the definition is compiled under the
// application's vetting and never stepped; a refusal fails the statement, which the
// savepoint then undoes. CHECK constraints, generated columns and index expressions are
// resolved by SQLite at CREATE under the vetting already.

struct Definition {
    enum Kind { None, View, Trigger, Table } kind = None;
    std::string schema;   // empty when the text names none
    std::string name;
};

bool isDot(std::string_view sql, const Token& t) { return t.kind == Token::Punct && t.len == 1 && sql[t.pos] == '.'; }

// What a CREATE VIEW, CREATE TRIGGER, CREATE TABLE or ALTER TABLE defines, by the
// statement's shape; None for any other text.
Definition definitionOf(std::string_view sql) {
    Definition d;
    const std::vector<Token> t = tokenize(sql);
    const StatementShape shape = statementShape(sql, t);
    Definition::Kind kind;
    switch (shape.form) {
    case StatementForm::CreateTable: case StatementForm::AlterTable: kind = Definition::Table; break;
    case StatementForm::CreateView: kind = Definition::View; break;
    case StatementForm::CreateTrigger: kind = Definition::Trigger; break;
    default: return d;
    }
    const size_t i = shape.object;
    if (i >= t.size() || (t[i].kind != Token::Ident && t[i].kind != Token::Quoted))
        return d;
    d.name = tokenName(sql, t[i]);
    if (i + 2 < t.size() && isDot(sql, t[i + 1]) && (t[i + 2].kind == Token::Ident || t[i + 2].kind == Token::Quoted)) {
        d.schema = d.name;
        d.name = tokenName(sql, t[i + 2]);
    }
    d.kind = kind;
    return d;
}

std::string qualified(const std::string& schema, const std::string& name) {
    return schema.empty() ? quoteName(name) : quoteName(schema) + "." + quoteName(name);
}

// Compiles sql as the application's and never steps it: what the vetting refuses in it, or
// SQLite's own refusal of an unsafe use (a view or trigger that reads a pragma_* table);
// empty when nothing. Any other failure to compile counts only when every use would meet
// it (a view's query); an INSERT into a view without a trigger for it is no refusal.
std::string refusedInUse(Connection& c, const std::string& sql, StatementForm form, bool anyFailure) {
    sqlite3_stmt* stmt = nullptr;
    int rc;
    {
        ApplicationSql app(c.vet, ApplicationSql::Phase::Compile, form);
        rc = sqlite3_prepare_v2(c.db, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr);
    }
    std::string refused = refusal(c.db, c.vet, rc == SQLITE_OK ? stmt : nullptr);
    if (refused.empty() && rc != SQLITE_OK) {
        std::string message = sqlite3_errmsg(c.db);
        const std::string unsafe = "unsafe use of virtual table ";
        if (message.rfind(unsafe, 0) == 0) {
            std::string table = message.substr(unsafe.size());
            table.erase(std::remove(table.begin(), table.end(), '"'), table.end());
            refused = "virtual table " + table + " is not part of this server's SQL";
        } else if (anyFailure) {
            refused = message;
        }
    }
    sqlite3_finalize(stmt);
    c.vet.reset();
    return refused;
}

// What the vetting refuses in the definition the statement just made; empty when nothing.
std::string refusedDefinition(Connection& c, const Definition& d) {
    switch (d.kind) {
    case Definition::View:
        return refusedInUse(c, "SELECT * FROM " + qualified(d.schema, d.name), StatementForm::Query, true);
    case Definition::Trigger: {
        // The statements that fire it, each with every column set so that an UPDATE OF
        // trigger is coded too.
        std::vector<std::string> tables;
        for (const char* schema : {"temp", kMainSchema})
            if (d.schema.empty() || strcasecmp(d.schema.c_str(), schema) == 0)
                readTexts(c.db,
                          "SELECT tbl_name FROM " + quoteName(schema) +
                              ".sqlite_schema WHERE type = 'trigger' AND name = ?1 COLLATE NOCASE",
                          d.name, {0}, tables);
        for (const std::string& table : tables) {
            std::vector<std::string> columns;
            readTexts(c.db, "PRAGMA table_info(" + quoteName(table) + ")", "", {1}, columns);
            std::string sets;
            for (const std::string& col : columns)
                sets += (sets.empty() ? "" : ", ") + quoteName(col) + " = " + quoteName(col);
            const std::pair<std::string, StatementForm> uses[] = {
                {"INSERT INTO " + quoteName(table) + " DEFAULT VALUES", StatementForm::Insert},
                {"DELETE FROM " + quoteName(table), StatementForm::Delete},
                {sets.empty() ? std::string() : "UPDATE " + quoteName(table) + " SET " + sets, StatementForm::Update}};
            for (const auto& [sql, form] : uses)
                if (!sql.empty())
                    if (std::string refused = refusedInUse(c, sql, form, false); !refused.empty())
                        return refused;
        }
        return "";
    }
    case Definition::Table: {
        std::vector<std::string> defaults;
        const std::string pragma = d.schema.empty() ? std::string("PRAGMA table_info(") + quoteName(d.name) + ")"
                                                    : "PRAGMA " + quoteName(d.schema) + ".table_info(" + quoteName(d.name) + ")";
        readTexts(c.db, pragma, "", {4}, defaults);
        for (const std::string& expr : defaults)
            if (!expr.empty())
                if (std::string refused = refusedInUse(c, "SELECT (" + expr + ")", StatementForm::Query, false);
                    !refused.empty())
                    return refused;
        return "";
    }
    case Definition::None:
        break;
    }
    return "";
}

// A prepared cursor whose statement was given up compiles again, and must still describe the
// same columns (its tables may have changed meanwhile).
bool ensureCompiled(Connection& c, Cursor& k, Outcome& o) {
    if (!k.prepared) {
        failWith(o, ESQL_ERR_SEQUENCE, "the cursor is not prepared");
        return false;
    }
    if (k.stmt == nullptr) {
        if (!compile(c, k, o))
            return false;
        trim(c, &k);
    }
    if (static_cast<size_t>(sqlite3_column_count(k.stmt)) != k.columns.size()) {
        failWith(o, ESQL_ERR_GENERAL, "the tables of the statement changed; prepare it again");
        return false;
    }
    return true;
}

// The parameter area of one run: it has a column for every marker, and each column's lane
// is chosen once for all its rows. Posts 07001 when columns are missing.
bool planBinding(Cursor& k, PRO_SQLDA* in, bool latin1Client, Outcome& o) {
    size_t n = k.params.size();
    if (n == 0)
        return true;
    size_t given = in ? sqldaAllocated(in) : 0;
    if (given < n) {
        failWith(o, ESQL_ERR_PARAMETERS, "the statement has " + std::to_string(n) +
                                             " parameter markers and " + std::to_string(given) +
                                             " values are bound");
        return false;
    }
    const uint64_t generation = sqldaGeneration(in);
    if (k.laneSqlda == in && k.laneGeneration == generation && k.laneLatin1 == latin1Client &&
        k.lanes.size() == n && k.paramText.size() == n)
        return true;
    k.laneSqlda = nullptr;
    k.paramText.resize(n);
    k.lanes.resize(n);
    const SqldaColumn* cols = sqldaColumns(in);
    for (size_t p = 0; p < n; ++p)
        k.lanes[p] = inputLane(cols[p], latin1Client);
    k.laneSqlda = in;
    k.laneGeneration = generation;
    k.laneLatin1 = latin1Client;
    return true;
}

// Binds parameter row `row` of the area planBinding checked. How long the bound values
// must live: an open cursor reads them at every later step, an execution only during its
// own steps. Both run before the markers are bound again, and neither the SQLDA's buffers
// nor the cursor's parameter texts change meanwhile: text and bytes are bound without a
// copy, except the SQLDA's for a cursor, whose buffers the caller may reuse while it is
// open.
enum class BoundFor { Cursor, Execution };

bool bindRow(Connection& c, Cursor& k, PRO_SQLDA* in, size_t row, BoundFor use, Outcome& o) {
    const size_t n = k.params.size();
    if (n == 0)
        return true;
    const SqldaColumn* cols = sqldaColumns(in);
    for (size_t p = 0; p < n; ++p) {
        std::string& text = k.paramText[p];
        Value v;
        if (!readInput(k.lanes[p], cols[p], row, static_cast<uint32_t>(p + 1), v, text, o))
            return false;
        // The text lanes arrive in UTF-8 already (checked); text getValue reads is made so
        // here.
        if (k.lanes[p] == InputLane::Checked && v.kind == Value::Text && hasHighBytes({v.p, v.n})) {
            if (c.latin1) {
                text = utf8FromLatin1({v.p, v.n});
                v = Value::text(text.data(), text.size());
            } else if (!validUtf8({v.p, v.n})) {
                failBadText(o, "parameter " + std::to_string(p + 1));
                return false;
            }
        }
        int idx = static_cast<int>(p + 1);
        const bool inSqlda = v.p != text.data();
        const sqlite3_destructor_type keep =
            use == BoundFor::Cursor && inSqlda ? SQLITE_TRANSIENT : SQLITE_STATIC;
        int rc = SQLITE_OK;
        switch (v.kind) {
        case Value::Null: rc = sqlite3_bind_null(k.stmt, idx); break;
        case Value::Int: rc = sqlite3_bind_int64(k.stmt, idx, v.i); break;
        case Value::Real: rc = sqlite3_bind_double(k.stmt, idx, v.d); break;
        case Value::Text: rc = sqlite3_bind_text64(k.stmt, idx, v.p, v.n, keep, SQLITE_UTF8); break;
        case Value::Blob: rc = sqlite3_bind_blob64(k.stmt, idx, v.p, v.n, keep); break;
        }
        if (rc != SQLITE_OK) {
            failFromSqlite(o, c.db, rc);
            return false;
        }
    }
    return true;
}

Value valueOf(sqlite3_value* v) {
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: return Value::integer(sqlite3_value_int64(v));
    case SQLITE_FLOAT: return Value::real(sqlite3_value_double(v));
    case SQLITE_TEXT: {
        auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
        return Value::text(p, static_cast<size_t>(sqlite3_value_bytes(v)));
    }
    case SQLITE_BLOB: {
        const void* p = sqlite3_value_blob(v);
        return Value::blob(p, static_cast<size_t>(sqlite3_value_bytes(v)));
    }
    default: return Value::null();
    }
}

Value columnValue(sqlite3_stmt* stmt, int i) {
    // The column's value is looked up once and read through the sqlite3_value calls: each
    // sqlite3_column_* call looks the column up again. The value is unprotected, which is
    // safe here: the connection is opened without SQLite's mutex and the caller holds the
    // connection's own lock.
    return valueOf(sqlite3_column_value(stmt, i));
}

// ---------------------------------------------------------------------------------------
// The back-end's calls.

// The database path of a connect target, progress:T:<host>:<service>:<db>; false with o
// failed when the target has another form or names no database.
bool databaseOfTarget(const char* target, std::string& path, Outcome& o) {
    // The database name may itself hold ':'.
    std::string_view t(target);
    std::vector<std::string_view> parts;
    for (int k = 0; k < 4; ++k) {
        size_t colon = t.find(':');
        if (colon == std::string_view::npos)
            break;
        parts.push_back(t.substr(0, colon));
        t.remove_prefix(colon + 1);
    }
    auto equalsNoCase = [](std::string_view a, const char* b) {
        return a.size() == std::strlen(b) &&
               std::equal(a.begin(), a.end(), b, [](char x, char y) { return std::tolower(x) == y; });
    };
    if (parts.size() != 4 || !equalsNoCase(parts[0], "progress") || !equalsNoCase(parts[1], "t")) {
        failWith(o, ESQL_ERR_CONNECT, std::string("bad connect target '") + target +
                                          "': expected progress:T:<host>:<service>:<database>");
        return false;
    }
    if (t.empty()) {
        failWith(o, ESQL_ERR_CONNECT, std::string("no database named in the connect target '") + target +
                                          "' (set DATABASENAME)");
        return false;
    }
    path = std::string(t);
    return true;
}

// The path as the user can find it: a relative one is read from the working directory.
std::string absolutePath(const std::string& path) {
    if (path.empty() || path[0] == '/')
        return path;
    std::string cwd(4096, '\0');
    if (getcwd(cwd.data(), cwd.size()) == nullptr)
        return path;
    cwd.resize(std::strlen(cwd.c_str()));
    return cwd + "/" + path;
}

std::string folderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Checks that path is a database file this process can read and write, in a folder where
// the write-ahead log can live, and fails o with the path and the system's reason when not:
// SQLite's own answer ("unable to open database file") names neither. A missing file is
// refused: a mistyped name must not become a new, empty database.
bool usableDatabaseFile(const std::string& path, Outcome& o) {
    const std::string shown = absolutePath(path);
    const std::string folder = folderOf(shown);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        int err = errno;
        struct stat dirSt {};
        if (err == ENOENT && stat(folder.c_str(), &dirSt) == 0 && S_ISDIR(dirSt.st_mode))
            failWith(o, ESQL_ERR_CONNECT,
                     "database " + shown + " does not exist (connect with CREATEDATABASE=1 to create it)");
        else if (err == ENOENT || err == ENOTDIR)
            failWith(o, ESQL_ERR_CONNECT,
                     "cannot open database " + shown + ": the folder " + folder + " does not exist");
        else
            failWith(o, ESQL_ERR_CONNECT, "cannot open database " + shown + ": " + std::strerror(err));
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        failWith(o, ESQL_ERR_CONNECT, "cannot open database " + shown + ": " + std::strerror(EISDIR));
        return false;
    }
    // The effective ids decide, as they do for open().
    if (faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) != 0) {
        failWith(o, ESQL_ERR_CONNECT, "cannot open database " + shown + ": " + std::strerror(errno));
        return false;
    }
    if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        failWith(o, ESQL_ERR_CONNECT, "cannot open database " + shown + ": its folder " + folder +
                                          " is not writable: " + std::strerror(errno));
        return false;
    }
    return true;
}

void createDatabase(const char* target, Outcome& o) {
    std::string path;
    if (target == nullptr) {
        failWith(o, ESQL_ERR_NULL_ARGUMENT, "null connect target");
        return;
    }
    if (!databaseOfTarget(target, path, o))
        return;
    // An empty file is an empty SQLite database; the connect that follows gives it its
    // header. O_EXCL leaves a file that is already there (or that another process has just
    // made) as it is.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    int err = errno;
    if (err == EEXIST)
        return;
    const std::string shown = absolutePath(path);
    const std::string folder = folderOf(shown);
    if (err == ENOENT || err == ENOTDIR)
        failWith(o, ESQL_ERR_CONNECT,
                 "cannot create database " + shown + ": the folder " + folder + " does not exist");
    else
        failWith(o, ESQL_ERR_CONNECT, "cannot create database " + shown + ": " + std::strerror(err));
}

void connect(const char* target, const char* name, const char* user, const char* password, Outcome& o) {
    (void)password;
    if (name == nullptr || target == nullptr) {
        failWith(o, ESQL_ERR_NULL_ARGUMENT, name == nullptr ? "null connection name" : "null connect target");
        return;
    }
    std::string path;
    if (!databaseOfTarget(target, path, o) || !usableDatabaseFile(path, o))
        return;
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> lock(r.mu);
        if (r.byName.count(name)) {
            failWith(o, ESQL_ERR_NAME_IN_USE, std::string("connection name ") + name + " is already in use");
            return;
        }
    }
    StackEntry entry;
    auto conn = std::make_shared<Connection>();
    conn->name = name;
    conn->user = user ? user : "";
    conn->path = path;
    // The connect's work runs within the thread's connect timeout; the bound goes with it.
    if (const uint32_t ms = connectTimeoutMs(); ms != 0)
        conn->stop.deadline.store(steadyNanos() + int64_t{ms} * 1000000, std::memory_order_relaxed);
    const std::string connecting = "the connect to " + absolutePath(path);
    StopScope stoppable(conn->stop, o, connecting.c_str());
    // Never SQLITE_OPEN_CREATE: only createDatabase makes a database.
    int rc = sqlite3_open_v2(conn->path.c_str(), &conn->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string msg = conn->db ? sqlite3_errmsg(conn->db) : "out of memory";
        int ext = conn->db ? sqlite3_extended_errcode(conn->db) : rc;
        failFromSqlite(o, ext, ("cannot open database " + conn->path + ": " + msg).c_str(), true);
        return;
    }
    sqlite3_extended_result_codes(conn->db, 1);
    installProgressHandler(conn->db, conn->stop);
    // SQLite's compiler recurses once per level of an expression and per query joined to
    // others: the limits follow the connecting thread's stack here, the calling thread's at
    // each compile and step of an application's statement (ApplicationSql).
    applyStackLimits(conn->db, stackLimits());
    sqlite3_limit(conn->db, SQLITE_LIMIT_LENGTH, kLargestValue);
    sqlite3_db_config(conn->db, SQLITE_DBCONFIG_MAINDBNAME, kMainSchema);
    const char* file = sqlite3_db_filename(conn->db, kMainSchema);
    conn->file = file ? file : "";
    sqlite3_busy_handler(conn->db, onBusy, conn.get());
    // The journal mode is read back so that a file that is not a database fails here. The
    // pragma reads the schema too, so the set-up after it touches only the functions and the
    // attached in-memory catalog. synchronous=FULL syncs the log at every commit: with NORMAL
    // a commit answered as done is lost when the machine loses power before a checkpoint.
    rc = retryWhileLocked(*conn, [&] {
        return sqlite3_exec(conn->db,
                            "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;"
                            " PRAGMA temp_store=FILE;",
                            nullptr, nullptr, nullptr);
    });
    if (rc == SQLITE_OK && !boundStatementMemory(*conn, ESQL_STATEMENT_MEMORY_DEFAULT))
        rc = sqlite3_errcode(conn->db);
    std::string error;
    if (rc != SQLITE_OK) {
        std::string msg = "cannot open database " + conn->path + ": " + sqlite3_errmsg(conn->db);
        failFromSqlite(o, sqlite3_extended_errcode(conn->db), msg.c_str(), true);
        return;
    }
    std::string dbName = conn->path;
    size_t slash = dbName.find_last_of('/');
    if (slash != std::string::npos)
        dbName.erase(0, slash + 1);
    size_t dot = dbName.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        dbName.erase(dot);
    if (!registerServerFunctions(conn->db, conn->user, dbName, error) ||
        !attachCatalog(conn->db, error)) {
        failWith(o, ESQL_ERR_CONNECT, "cannot set up database " + conn->path + ": " + error);
        return;
    }
    if (sqlite3_create_function_v2(conn->db, "esql_mark", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                   &conn->marks, fnMark, nullptr, nullptr, nullptr) != SQLITE_OK) {
        failWith(o, ESQL_ERR_CONNECT, "cannot set up database " + conn->path + ": " + sqlite3_errmsg(conn->db));
        return;
    }
    if (!registerFormChecks(conn->db, &conn->marks, error)) {
        failWith(o, ESQL_ERR_CONNECT, "cannot set up database " + conn->path + ": " + error);
        return;
    }
    sqlite3_update_hook(conn->db, onRowWritten, conn.get());
    // Last: from here on the application's statements are vetted.
    if (!lockDown(conn->db, &conn->vet, error)) {
        failWith(o, ESQL_ERR_CONNECT, "cannot set up database " + conn->path + ": " + error);
        return;
    }
    // Every rollback, whoever asked for it (an end of transaction, a failed commit, SQLite
    // itself after some failures), takes the catalog rows written in its transaction along.
    sqlite3_rollback_hook(
        conn->db,
        [](void* p) {
            auto* c = static_cast<Connection*>(p);
            c->catalogVersion = -1;
            c->columnsVersion = -1;
        },
        conn.get());
    std::lock_guard<std::mutex> lock(r.mu);
    if (r.byName.count(name)) {
        failWith(o, ESQL_ERR_NAME_IN_USE, std::string("connection name ") + name + " is already in use");
        return;
    }
    conn->stop.deadline.store(0, std::memory_order_relaxed);
    conn->serial = r.nextSerial++;
    r.byName[conn->name] = conn;
    r.bySerial[conn->serial] = conn;
    r.current = conn;
}

ESQL_DBHDL currentDb() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    return r.current ? dbHandle(r.current->serial) : nullptr;
}

ESQL_TMHDL currentTm() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    return r.current ? tmHandle(r.current->serial) : nullptr;
}

void disconnect(int scope, const char* name, Outcome& o) {
    std::vector<std::shared_ptr<Connection>> gone;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mu);
        switch (scope) {
        case ESQL_DISCONNECT_NAMED: {
            if (name == nullptr) {
                failWith(o, ESQL_ERR_NULL_ARGUMENT, "null connection name");
                return;
            }
            auto it = r.byName.find(name);
            if (it == r.byName.end()) {
                failWith(o, ESQL_ERR_NO_CONNECTION, std::string("connection ") + name + " does not exist");
                return;
            }
            gone.push_back(it->second);
            break;
        }
        case ESQL_DISCONNECT_CURRENT:
            if (!r.current) {
                failWith(o, ESQL_ERR_NO_CONNECTION, "there is no current connection");
                return;
            }
            gone.push_back(r.current);
            break;
        case ESQL_DISCONNECT_ALL:
            for (auto& [serial, conn] : r.bySerial)
                gone.push_back(conn);
            break;
        default:
            failWith(o, ESQL_ERR_GENERAL, "unknown disconnect scope " + std::to_string(scope));
            return;
        }
        for (auto& conn : gone) {
            r.byName.erase(conn->name);
            r.bySerial.erase(conn->serial);
            if (r.current == conn)
                r.current.reset();
        }
    }
    for (auto& conn : gone) {
        std::lock_guard<std::mutex> lock(conn->mu);
        // Statements first, so that the rollback meets no running statement.
        conn->lru.clear();
        conn->compiledLru.clear();
        conn->byIdentity.clear();
        conn->cursors.clear();
        if (conn->db && !sqlite3_get_autocommit(conn->db))
            sqlite3_exec(conn->db, "ROLLBACK", nullptr, nullptr, nullptr);
        conn->closeAll();
        dropPendingMessages(conn->serial);
    }
}

void setConnection(const char* name, Outcome& o) {
    if (name == nullptr) {
        failWith(o, ESQL_ERR_NULL_ARGUMENT, "null connection name");
        return;
    }
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    // The driver names the connection before nearly every call, mostly the current one.
    if (r.current && r.current->name == name)
        return;
    auto it = r.byName.find(name);
    if (it == r.byName.end()) {
        failWith(o, ESQL_ERR_NO_CONNECTION, std::string("connection ") + name + " does not exist");
        return;
    }
    r.current = it->second;
}

void endTrans(ESQL_TMHDL tm, Outcome& o) {
    auto t = reinterpret_cast<uintptr_t>(tm);
    Held h;
    if ((t & 3) != kTagTm || t == kTagTm) {
        failWith(o, ESQL_ERR_NO_CONNECTION, "invalid transaction handle");
        return;
    }
    if (!holdConnection(t >> 2, h, o, "transaction handle"))
        return;
    Connection& c = *h.conn;
    bool rollback = c.abortMarked;
    c.abortMarked = false;
    if (sqlite3_get_autocommit(c.db))
        return;
    // Published as ended first: a writer that meets the lock meanwhile waits for it.
    bool wrote = sqlite3_txn_state(c.db, kMainSchema) == SQLITE_TXN_WRITE;
    c.txnState.store(SQLITE_TXN_NONE);
    if (rollback) {
        execSql(c, "ROLLBACK", o);
        return;
    }
    if (wrote && fileGone(c)) {
        sqlite3_exec(c.db, "ROLLBACK", nullptr, nullptr, nullptr);
        failWith(o, ESQL_ERR_DATABASE_GONE,
                 "the database file " + c.path + " was deleted or replaced; the transaction is rolled back");
        return;
    }
    if (execSql(c, "COMMIT", o))
        return;
    // A commit that failed (the busy timeout ran out) is reported and leaves nothing half
    // done: the transaction ends rolled back, so the next statement begins a new one.
    if (!sqlite3_get_autocommit(c.db))
        sqlite3_exec(c.db, "ROLLBACK", nullptr, nullptr, nullptr);
}

void markAbort(ESQL_TMHDL tm, Outcome& o) {
    auto t = reinterpret_cast<uintptr_t>(tm);
    Held h;
    if ((t & 3) != kTagTm || t == kTagTm) {
        failWith(o, ESQL_ERR_NO_CONNECTION, "invalid transaction handle");
        return;
    }
    if (holdConnection(t >> 2, h, o, "transaction handle"))
        h.conn->abortMarked = true;
}

std::shared_ptr<Connection> currentConnection() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    return r.current;
}

void setLevel(int level, Outcome& o) {
    if (level < 0 || level > 3) {
        failWith(o, ESQL_ERR_LEVEL, "isolation level " + std::to_string(level) + " is not in 0..3");
        return;
    }
    auto conn = currentConnection();
    if (!conn) {
        failWith(o, ESQL_ERR_NO_CONNECTION, "there is no current connection");
        return;
    }
    Held h;
    if (holdConnection(conn->serial, h, o, "connection"))
        h.conn->level = level;
}

int getLevel() {
    auto conn = currentConnection();
    if (!conn)
        return -1;
    std::lock_guard<std::mutex> lock(conn->mu);
    return conn->closed ? -1 : conn->level;
}

void setCursor(ESQL_TMHDL tm, ESQL_DBHDL db, ESQL_CURHDL* out, const unsigned char* identity, int kind,
               const char* text, Outcome& o) {
    (void)kind;
    Held h;
    if (!holdByHandles(tm, db, h, o))
        return;
    Connection& c = *h.conn;
    if (!c.latin1 && text != nullptr && hasHighBytes(text) && !validUtf8(text)) {
        failBadText(o, "the statement");
        return;
    }
    Identity id;
    std::memcpy(id.data(), identity, id.size());
    Cursor* k;
    auto it = c.byIdentity.find(id);
    if (it != c.byIdentity.end()) {
        k = it->second;
        touch(c, *k);
        closeCursor(*k);
    } else {
        if (c.nextCursor == 0) {
            failWith(o, ESQL_ERR_GENERAL, "no cursor serials left on this connection");
            return;
        }
        auto fresh = std::make_unique<Cursor>();
        k = fresh.get();
        k->serial = c.nextCursor++;
        k->identity = id;
        c.lru.push_front(k);
        k->lru = c.lru.begin();
        c.byIdentity[id] = k;
        c.cursors[k->serial] = std::move(fresh);
    }
    k->text = c.latin1 ? utf8FromLatin1(text) : text;
    k->prepared = false;
    k->declared = nullptr;
    *out = cursorHandle(c.serial, k->serial);
    trim(c, k);
}

void setCursorName(ESQL_CURHDL cursor, const char* name, Outcome& o) {
    auto v = reinterpret_cast<uintptr_t>(cursor);
    Held h;
    Outcome ignored;
    if ((v & 3) != kTagCursor || !holdConnection(v >> 34, h, ignored, "cursor handle")) {
        failWith(o, ESQL_ERR_CURSOR_HANDLE, "invalid cursor handle");
        return;
    }
    o.owner = h.conn->serial;
    if (Cursor* k = findCursor(*h.conn, cursor, o))
        k->name = name;
}

void prepare(ESQL_TMHDL tm, ESQL_DBHDL db, ESQL_CURHDL cursor, Outcome& o) {
    Held h;
    Cursor* k;
    if (!holdCursor(tm, db, cursor, h, k, o))
        return;
    Connection& c = *h.conn;
    closeCursor(*k);
    k->prepared = false;
    // Set up again with the same text (after an end of transaction): keep the compiled work.
    if (k->compiledText == k->text && !k->compiledText.empty()) {
        k->prepared = true;
        if (ensureCompiled(c, *k, o))
            return;
        k->prepared = false;
        o = Outcome{};
        o.owner = c.serial;
        o.clientLatin1 = c.latin1;
    }
    finalizeStatement(c, *k);
    k->compiledText.clear();
    k->columns.clear();
    k->fetchSqlda = nullptr;
    k->params.clear();
    // What is not the server's SQL is refused before anything reads the text further.
    if (std::string refused = vetText(k->text, k->form, c.vet); !refused.empty()) {
        failWith(o, ESQL_ERR_STATEMENT, refused);
        return;
    }
    if (!translate(k->text, k->tr, o, stackLimits().nesting))
        return;
    roundRealComparisons(c, k->tr);
    wrapWrites(c, k->tr);
    if (!compile(c, *k, o))
        return;
    {
        ApplicationSql app(c.vet, ApplicationSql::Phase::Run, k->form);   // its probe compiles the application's text
        describeResult(c.db, k->stmt, k->tr, k->columns);
    }
    int n = sqlite3_bind_parameter_count(k->stmt);
    ColumnDesc p = describeType(ESQL_VARCHAR, kParamLength);
    for (int i = 1; i <= n; ++i) {
        const char* pname = sqlite3_bind_parameter_name(k->stmt, i);
        p.name = pname ? pname + 1 : "";
        k->params.push_back(p);
    }
    k->compiledText = k->text;
    k->prepared = true;
    trim(c, k);
}

void describe(ESQL_TMHDL tm, ESQL_DBHDL db, ESQL_CURHDL cursor, PRO_SQLDA* sqlda, bool input, Outcome& o) {
    Held h;
    Cursor* k;
    if (!holdCursor(tm, db, cursor, h, k, o))
        return;
    if (!k->prepared) {
        failWith(o, ESQL_ERR_SEQUENCE, "describe of a cursor that is not prepared");
        return;
    }
    const std::vector<ColumnDesc>& columns = input ? k->params : k->columns;
    std::vector<ColumnDesc> shown = columns;
    for (ColumnDesc& d : shown) {
        if (h.conn->latin1)
            d.name = latin1FromUtf8(d.name);
        // A text column counts characters: its element holds n of them in the client's code
        // page, a byte each in ISO-8859-1 and up to four in UTF-8, and the terminating NUL.
        else if (!input && (d.type == ESQL_VARCHAR || d.type == ESQL_CHARACTER))
            d.length = 4 * d.precision + 1;
    }
    fillSqlda(sqlda, shown);
}

void declare(ESQL_TMHDL tm, ESQL_DBHDL db, ESQL_CURHDL cursor, PRO_SQLDA* in, Outcome& o) {
    Held h;
    Cursor* k;
    if (!holdCursor(tm, db, cursor, h, k, o))
        return;
    if (!k->prepared) {
        failWith(o, ESQL_ERR_SEQUENCE, "declare of a cursor that is not prepared");
        return;
    }
    k->declared = in;
}

// Reads the rest of an open cursor's rows into the cursor and resets its statement, which so
// gives up the snapshot of the file it held. The rows stay in memory until delivered or the
// cursor closes: as many as the cursor had left, read only when another statement needs the
// snapshot to move on. The rows read before a failure are delivered before it.
void keepRest(Connection& c, Cursor& k) {
    StopPause notThisCall(c.stop);   // the rows are another statement's, read on its behalf
    const int ncols = sqlite3_column_count(k.stmt);
    std::vector<sqlite3_value*>& rows = k.keptValues;
    int rc = SQLITE_ROW;
    while (rc == SQLITE_ROW) {
        const size_t start = rows.size();
        for (int i = 0; i < ncols && rc == SQLITE_ROW; ++i) {
            sqlite3_value* v = sqlite3_value_dup(sqlite3_column_value(k.stmt, i));
            if (v == nullptr)
                rc = SQLITE_NOMEM;
            else
                rows.push_back(v);
        }
        if (rc != SQLITE_ROW) {
            for (size_t i = start; i < rows.size(); ++i)
                sqlite3_value_free(rows[i]);
            rows.resize(start);
            k.keptError = rc;
            k.keptMessage = sqlite3_errstr(rc);
            break;
        }
        rc = stepApplication(c, k);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            k.keptError = c.vet.refused.empty() ? sqlite3_extended_errcode(c.db) : SQLITE_ERROR;
            k.keptMessage = c.vet.refused.empty() ? sqlite3_errmsg(c.db) : c.vet.refused;
        }
    }
    sqlite3_reset(k.stmt);
    k.kept = true;
    k.keptAt = 0;
    k.rowReady = !rows.empty() || k.keptError != SQLITE_OK;
}

// Each statement sees what was committed when it started. A cursor left open part-way holds
// the snapshot its statement started with (SQLite's read transaction), and a statement of
// the same connection starting after it would read that snapshot too, and fail to write
// with a lock conflict once another connection has committed. The snapshot may move on
// when the transaction holds only reads: always when it has ended already (the cursors
// alone hold the snapshot), else at the levels up to READ COMMITTED; at the higher levels
// one snapshot is what the transaction asks for.
bool snapshotMayMove(Connection& c) {
    if (sqlite3_txn_state(c.db, kMainSchema) != SQLITE_TXN_READ)
        return false;
    return sqlite3_get_autocommit(c.db) != 0 || c.level <= 1;
}

bool holdsSnapshot(const Cursor& k) {
    return hasRowsLeft(k) && !k.kept && k.stmt != nullptr && sqlite3_stmt_busy(k.stmt);
}

// Only a statement stepped part-way holds a snapshot: the connection's compiled statements
// (a bounded number) are asked, not its cursor records (up to kMaxCursors). `running` is
// the statement of the call.
bool cursorsHoldSnapshot(Connection& c, sqlite3_stmt* running) {
    for (sqlite3_stmt* s = sqlite3_next_stmt(c.db, nullptr); s != nullptr; s = sqlite3_next_stmt(c.db, s))
        if (s != running && sqlite3_stmt_busy(s))
            return true;
    return false;
}

// Moves the snapshot on: the cursors with rows left keep them (keepRest), and the
// transaction, if one is open, ends (it only read) for the next to begin. False after
// posting.
bool moveSnapshot(Connection& c, Outcome& o) {
    for (auto& [serial, k] : c.cursors)
        if (holdsSnapshot(*k))
            keepRest(c, *k);
    return sqlite3_get_autocommit(c.db) || execSql(c, "COMMIT", o);
}

// A query moves the snapshot before it starts. A write starts in the snapshot it finds,
// which is the newest unless another connection committed meanwhile; only then does the
// write fail (SQLITE_BUSY_SNAPSHOT), and the snapshot moves and the write runs again: the
// rows of a cursor left open are kept only when a write needs it. False after posting.
bool freshSnapshot(Connection& c, const Cursor& k, Outcome& o) {
    if (k.tr.kind != StatementKind::Query || !snapshotMayMove(c) || !cursorsHoldSnapshot(c, k.stmt))
        return true;
    return moveSnapshot(c, o);
}

// What open and execute share: the cursor is closed, compiled for its current text, has its
// parameter area (the declared one unless the call gives one) and runs in a transaction.
bool readyToRun(Connection& c, Cursor& k, PRO_SQLDA*& in, const char* whenOpen, Outcome& o,
                RowGuard* guard = nullptr) {
    if (k.open) {
        failWith(o, ESQL_ERR_CURSOR_STATE, whenOpen);
        return false;
    }
    if (!ensureCompiled(c, k, o))
        return false;
    if (in == nullptr)
        in = k.declared;
    if (guard != nullptr)
        guard->arm(!sqlite3_stmt_readonly(k.stmt), k.tr.kind == StatementKind::Dml && !k.tr.usesCatalog);
    if (!freshSnapshot(c, k, o) || !beginIfNeeded(c, o) || (guard != nullptr && !guard->open(o)))
        return false;
    // The catalog is built inside the statement's transaction, so that it shows the schema
    // that transaction sees.
    if (k.tr.usesCatalog) {
        std::string error;
        c.vet.refused.clear();
        int rc = refreshCatalog(c.db, c.catalogVersion, error);
        if (rc == SQLITE_OK && postStepFails(PostStep::Catalog)) {
            c.catalogVersion = -1;
            rc = SQLITE_ERROR;
            error = "the catalog could not be refreshed (test)";
        }
        if (rc != SQLITE_OK) {
            // A trigger the application put on a catalog table may be refused.
            if (!c.vet.refused.empty())
                failWith(o, ESQL_ERR_STATEMENT, c.vet.refused);
            else
                failFromSqlite(o, rc, error.c_str(), false);
            return false;
        }
    }
    return true;
}

void open(ESQL_TMHDL tm, ESQL_DBHDL db, ESQL_CURHDL cursor, PRO_SQLDA* in, Outcome& o) {
    Held h;
    Cursor* k;
    if (!holdCursor(tm, db, cursor, h, k, o))
        return;
    Connection& c = *h.conn;
    StopScope stoppable(c.stop, o, "the statement");
    if (!readyToRun(c, *k, in, "the cursor is already open", o))
        return;
    if (!planBinding(*k, in, c.latin1, o) || !bindRow(c, *k, in, 0, BoundFor::Cursor, o)) {
        closeCursor(*k);
        return;
    }
    int rc = stepApplication(c, *k);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        failStep(c, o, rc);
        closeCursor(*k);
        return;
    }
    k->open = true;
    k->rowReady = rc == SQLITE_ROW;
}

// What stepRow answers when the savepoint a row wanted could not be opened (posted).
constexpr int kGuardFailed = -1;

// Runs one parameter row of an execution to its end. Under a lazy guard a row that needs
// a rewrite after its write fails its step (RowMarks), SQLite undoes what the statement
// did, and the row runs again in its savepoint.
int stepRow(Connection& c, Cursor& k, RowGuard& guard, Outcome& o) {
    auto run = [&] {
        int rc = stepApplication(c, k);
        while (rc == SQLITE_ROW && k.tr.kind != StatementKind::Query)
            rc = stepApplication(c, k);
        return rc;
    };
    if (!guard.lazy())
        return run();
    c.marks.unguarded = true;
    int rc = run();
    c.marks.unguarded = false;
    if (!c.marks.wanted) [[likely]]
        return rc;
    c.marks.wanted = false;
    sqlite3_reset(k.stmt);
    c.marks.marked = false;
    c.unformed.clear();
    c.unformedTables.clear();
    if (!guard.open(o, true))
        return kGuardFailed;
    return run();
}

void execute(ESQL_TMHDL tm, ESQL_DBHDL db, ESQL_CURHDL cursor, PRO_SQLDA* in, Outcome& o) {
    Held h;
    Cursor* k;
    if (!holdCursor(tm, db, cursor, h, k, o))
        return;
    Connection& c = *h.conn;
    StopScope stoppable(c.stop, o, "the statement");
    const bool snapshotMovable = snapshotMayMove(c);
    RowGuard guard(c);
    if (!readyToRun(c, *k, in, "execute of an open cursor", o, &guard))
        return;
    if (k->tr.kind == StatementKind::Other)
        c.forgetFormers();   // the statement may change what a table's columns are
    size_t rows = in ? sqldaRows(in) : 1;
    if (k->params.empty())
        rows = 1;
    if (!planBinding(*k, in, c.latin1, o))
        return;
    int64_t affected = 0;
    bool stopped = false;   // a row failed, its statement not reset
    for (size_t r = 0; r < rows; ++r) {
        if (!bindRow(c, *k, in, r, BoundFor::Execution, o) || !guard.open(o)) {
            stopped = true;
            break;
        }
        int rc = stepRow(c, *k, guard, o);
        // The first write met another connection's commit after the snapshot a cursor of
        // this connection holds (freshSnapshot): the failed step wrote nothing.
        if (rc != SQLITE_ROW && rc != SQLITE_DONE && r == 0 && snapshotMovable &&
            sqlite3_extended_errcode(c.db) == SQLITE_BUSY_SNAPSHOT &&
            sqlite3_txn_state(c.db, kMainSchema) == SQLITE_TXN_READ && cursorsHoldSnapshot(c, k->stmt)) {
            sqlite3_reset(k->stmt);
            c.marks.marked = false;
            c.unformed.clear();
            c.unformedTables.clear();
            guard.undo();
            if (!moveSnapshot(c, o) || !beginIfNeeded(c, o) || !guard.open(o)) {
                stopped = true;
                break;
            }
            rc = stepRow(c, *k, guard, o);
        }
        if (rc == kGuardFailed) {
            stopped = true;
            break;
        }
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            failStep(c, o, rc);
            guard.undo();
            c.marks.marked = false;
            c.unformed.clear();
            c.unformedTables.clear();
            // Named within the whole array when the area is a part of one.
            const uint64_t before = in != nullptr ? in->rowsBefore : 0;
            const uint64_t total = in != nullptr && in->rowsTotal != 0 ? in->rowsTotal : rows;
            if (total > 1)
                o.fail(o.code, o.messages.front().state,
                       "parameter row " + std::to_string(before + r + 1) + " of " + std::to_string(total) +
                           " failed; the rows before it took effect");
            stopped = true;
            break;
        }
        if (k->tr.kind == StatementKind::Dml)
            affected += sqlite3_changes64(c.db);
        if (!formRows(c, o)) {
            guard.undo();
            stopped = true;
            break;
        }
        sqlite3_reset(k->stmt);
        if (k->tr.kind == StatementKind::Other) {
            if (std::string refused = refusedDefinition(c, definitionOf(k->tr.sql)); !refused.empty()) {
                failWith(o, ESQL_ERR_STATEMENT, refused);
                guard.undo();
                stopped = true;
                break;
            }
        }
        if (!guard.keep(o)) {
            stopped = true;
            break;
        }
    }
    // Every run ends reset (a failed row here, the others as they finish), but with the
    // bindings left as they are: no step reads them before every run has bound all the
    // markers again (bindRow), and clearing them was a fiftieth of a single-row insert.
    if (stopped)
        sqlite3_reset(k->stmt);
    k->open = false;
    k->rowReady = false;
    o.rows = affected;
}

// Fails a fetch whose computed value is longer than its column's element: 22001, never a
// value cut short.
void failTooLong(Outcome& o, const Value& v, size_t column, const ColumnDesc& col, bool latin1) {
    std::string length;
    if (v.kind == Value::Text) {
        size_t chars = v.n;
        if (!latin1)
            for (size_t i = 0; i < v.n; ++i)
                chars -= (static_cast<unsigned char>(v.p[i]) & 0xC0) == 0x80;
        length = std::to_string(chars) + " characters";
    } else if (v.kind == Value::Blob) {
        length = std::to_string(v.n) + " bytes";
    } else {
        length = "its length";
    }
    failWith(o, ESQL_ERR_VALUE_TOO_LONG,
             "a value of " + length + " is longer than the " + std::to_string(col.precision) + " of result column " +
                 std::to_string(column + 1));
}

// The cursor's fetch binding from the output SQLDA: checked and its lanes chosen when the
// SQLDA or its generation changed since the last fetch, else kept as it is.
bool bindFetch(Cursor& k, PRO_SQLDA* out, Outcome& o) {
    const uint64_t generation = sqldaGeneration(out);
    if (k.fetchSqlda == out && k.fetchGeneration == generation)
        return true;
    k.fetchSqlda = nullptr;
    const size_t ncols = k.columns.size();
    const SqldaColumn* sc = sqldaColumns(out);
    k.fetchCols.resize(ncols);
    k.fetchLanes.resize(ncols);
    k.fetchComputed.resize(ncols);
    for (size_t i = 0; i < ncols; ++i) {
        k.fetchComputed[i] =
            k.stmt != nullptr && sqlite3_column_table_name(k.stmt, static_cast<int>(i)) == nullptr ? 1 : 0;
        OutColumn& oc = k.fetchCols[i];
        oc = OutColumn{sc[i].type, sc[i].precision, sc[i].scale, sc[i].length, static_cast<char*>(sc[i].data),
                       sc[i].indicator, k.columns[i].type};
        if (!checkOutColumn(oc, static_cast<uint32_t>(i + 1), o))
            return false;
        k.fetchLanes[i] = putLaneFor(oc);
    }
    k.fetchSqlda = out;
    k.fetchGeneration = generation;
    return true;
}

void fetch(ESQL_TMHDL tm, ESQL_DBHDL db, ESQL_CURHDL cursor, PRO_SQLDA* out, Outcome& o) {
    Held h;
    Cursor* k;
    if (!holdCursor(tm, db, cursor, h, k, o))
        return;
    Connection& c = *h.conn;
    StopScope stoppable(c.stop, o, "the statement");
    if (!k->prepared) {
        failWith(o, ESQL_ERR_SEQUENCE, "fetch from a cursor that is not prepared");
        return;
    }
    if (!k->open) {
        failWith(o, ESQL_ERR_CURSOR_STATE, "fetch from a cursor that is not open");
        return;
    }
    size_t ncols = k->columns.size();
    if (sqldaAllocated(out) < ncols) {
        failWith(o, ESQL_ERR_BINDING, "the SQLDA holds " + std::to_string(sqldaAllocated(out)) +
                                          " columns and the cursor returns " + std::to_string(ncols));
        return;
    }
    if (!bindFetch(*k, out, o))
        return;
    const std::vector<OutColumn>& cols = k->fetchCols;
    const std::vector<PutLane>& lanes = k->fetchLanes;
    size_t want = sqldaRows(out);
    size_t row = 0;
    bool truncated = false;
    sqlite3_stmt* stmt = k->stmt;
    std::string& latin1 = k->latin1;
    while (row < want && k->rowReady) {
        sqlite3_value** keptRow = nullptr;
        if (k->kept) {
            if (k->keptAt == k->keptValues.size()) {
                // Only the failure met while the rows were kept is left.
                k->rowReady = false;
                failFromSqlite(o, k->keptError, k->keptMessage.c_str(), false);
                o.rows = static_cast<int64_t>(row);
                k->dropKept();
                return;
            }
            keptRow = k->keptValues.data() + k->keptAt;
        }
        for (size_t i = 0; i < ncols; ++i) {
            Value v = keptRow ? valueOf(keptRow[i]) : columnValue(stmt, static_cast<int>(i));
            if (c.latin1 && v.kind == Value::Text && hasHighBytes({v.p, v.n})) {
                latin1FromUtf8({v.p, v.n}, latin1);
                v = Value::text(latin1.data(), latin1.size());
            }
            bool cut = false;
            if (!(lanes[i] != PutLane::None && putByLane(lanes[i], v, cols[i], row, cut)) &&
                !putValue(v, cols[i], row, cut, o)) {
                o.rows = static_cast<int64_t>(row);
                o.truncated = truncated;
                return;
            }
            if (cut) [[unlikely]] {
                if (k->fetchComputed[i]) {
                    failTooLong(o, v, i, k->columns[i], c.latin1);
                    o.rows = static_cast<int64_t>(row);
                    return;
                }
                truncated = true;
            }
        }
        ++row;
        if (keptRow) {
            for (size_t i = 0; i < ncols; ++i) {
                sqlite3_value_free(keptRow[i]);
                keptRow[i] = nullptr;
            }
            k->keptAt += ncols;
            if (k->keptAt < k->keptValues.size() || k->keptError != SQLITE_OK)
                continue;
            k->rowReady = false;
            k->dropKept();
            break;
        }
        int rc = stepApplication(c, *k);
        if (rc == SQLITE_ROW)
            continue;
        k->rowReady = false;
        if (rc != SQLITE_DONE) {
            failStep(c, o, rc);
            o.rows = static_cast<int64_t>(row);
            return;
        }
    }
    o.rows = static_cast<int64_t>(row);
    o.truncated = truncated;
    if (!k->rowReady)
        o.code = ESQL_NOT_FOUND;
}

void close(ESQL_TMHDL tm, ESQL_DBHDL db, ESQL_CURHDL cursor, Outcome& o) {
    Held h;
    Cursor* k;
    if (holdCursor(tm, db, cursor, h, k, o))
        closeCursor(*k);
}

void setStatementMemory(int megabytes, Outcome& o) {
    if (megabytes < 1 || megabytes > ESQL_STATEMENT_MEMORY_MAX) {
        failWith(o, ESQL_ERR_GENERAL, "the statement memory (STATEMENTMEMORY) must be a number of megabytes from 1 to " +
                                          std::to_string(ESQL_STATEMENT_MEMORY_MAX));
        return;
    }
    auto conn = currentConnection();
    if (!conn) {
        failWith(o, ESQL_ERR_NO_CONNECTION, "there is no current connection");
        return;
    }
    Held h;
    if (holdConnection(conn->serial, h, o, "connection") && !boundStatementMemory(*h.conn, megabytes))
        failFromSqlite(o, h.conn->db, sqlite3_errcode(h.conn->db));
}

void setCodePage(const char* name, Outcome& o) {
    bool latin1;
    if (strcasecmp(name, ESQL_CODEPAGE_UTF8) == 0) {
        latin1 = false;
    } else if (strcasecmp(name, ESQL_CODEPAGE_ISO8859_1) == 0) {
        latin1 = true;
    } else {
        failWith(o, ESQL_ERR_GENERAL, std::string("unknown client code page ") + name);
        return;
    }
    auto conn = currentConnection();
    if (!conn) {
        failWith(o, ESQL_ERR_NO_CONNECTION, "there is no current connection");
        return;
    }
    Held h;
    if (holdConnection(conn->serial, h, o, "connection")) {
        h.conn->latin1 = latin1;
        o.clientLatin1 = latin1;
    }
}

// The connection behind a database handle, without its lock (tpe_sql_interrupt).
std::shared_ptr<Connection> connectionOf(ESQL_DBHDL db, Outcome& o) {
    auto d = reinterpret_cast<uintptr_t>(db);
    std::shared_ptr<Connection> conn = (d & 3) == kTagDb && d != kTagDb ? findBySerial(d >> 2) : nullptr;
    if (!conn)
        failWith(o, ESQL_ERR_NO_CONNECTION, "invalid database handle: the connection does not exist");
    return conn;
}

// From any thread: the running call's lock is not taken, and the registry keeps the
// connection alive while the request is written.
void interrupt(ESQL_DBHDL db, int stop, Outcome& o) {
    if (std::shared_ptr<Connection> conn = connectionOf(db, o))
        conn->stop.cancel.store(stop != 0, std::memory_order_relaxed);
}

void setDeadline(ESQL_DBHDL db, uint32_t milliseconds, Outcome& o) {
    Held h;
    auto d = reinterpret_cast<uintptr_t>(db);
    if ((d & 3) != kTagDb || d == kTagDb) {
        failWith(o, ESQL_ERR_NO_CONNECTION, "invalid database handle");
        return;
    }
    if (holdConnection(d >> 2, h, o, "database handle"))
        h.conn->stop.deadline.store(milliseconds == 0 ? 0 : steadyNanos() + int64_t{milliseconds} * 1000000,
                                    std::memory_order_relaxed);
}

void setWaitLimit(ESQL_DBHDL db, uint32_t milliseconds, Outcome& o) {
    Held h;
    auto d = reinterpret_cast<uintptr_t>(db);
    if ((d & 3) != kTagDb || d == kTagDb) {
        failWith(o, ESQL_ERR_NO_CONNECTION, "invalid database handle");
        return;
    }
    if (holdConnection(d >> 2, h, o, "database handle"))
        h.conn->stop.waitLimitMs = milliseconds;
}

void setConnectTimeout(uint32_t milliseconds) { connectTimeoutMs() = milliseconds; }

const Backend kSqlite = {
    "sqlite", connect, currentDb, currentTm, disconnect, setConnection, endTrans, markAbort,
    setLevel, getLevel, setCursor, setCursorName, prepare, describe, declare, open, execute,
    fetch, close, setCodePage, createDatabase, interrupt, setDeadline, setWaitLimit, setConnectTimeout,
    setStatementMemory,
};

}  // namespace

sqlite3* engineForTests(ESQL_DBHDL db) {
    const auto v = reinterpret_cast<uintptr_t>(db);
    if ((v & 3) != kTagDb)
        return nullptr;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    auto it = r.bySerial.find(v >> 2);
    return it == r.bySerial.end() ? nullptr : it->second->db;
}

}  // namespace esql::lite

const esql::Backend& esql::sqliteBackend() { return esql::lite::kSqlite; }
