// The SQLite back-end of the ESQL-92 client stand-in: the process-wide registry of named
// connections and the current one, implicit transactions, and cursors keyed by identity with
// prepare, describe, open, execute, column-wise block fetch and close.
//
// A statement that fails changes nothing: SQLite's own statement journal undoes a failed
// step, every value is written in its stored form by the step itself (no second write), and
// what a CREATE or ALTER makes is vetted as its use would vet it inside a savepoint
// (RowGuard) before it is let stay.
//
// Snapshots: a cursor left open part-way holds SQLite's read transaction; when the
// connection's next statement needs a newer snapshot (freshSnapshot: another connection
// committed since it began), the cursor reads the rows it has left, under that statement's
// stops, into memory up to the statement memory and into a temporary file of its own past
// it (KeptRows), and delivers them from there.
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
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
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

// The rows a cursor keeps for another statement's snapshot (keepRest), written in turn and
// read back in the same order, and written to again when a later keeping goes on where a
// stopped one left off. Each row is its length (4 bytes) and its values one after another: a
// storage class byte, then 8 bytes of an integer or double, or a length (4 bytes) and the
// bytes of a text or blob. They stay in memory, in blocks freed as they are delivered, while
// the connection's kept rows fit within the budget each add is given, and go past it to a
// temporary file of the cursor's own in the server's temporary directory (temporaryDirectory),
// unlinked as it is opened. A row goes to memory only while the file has none left to deliver,
// so that the rows come back in the order they were added.
class KeptRows {
public:
    KeptRows() = default;
    KeptRows(const KeptRows&) = delete;
    KeptRows& operator=(const KeptRows&) = delete;
    ~KeptRows() { clear(); }

    void clear() {
        std::deque<std::string>().swap(blocks_);
        std::string().swap(writeBuffer_);
        std::string().swap(readBuffer_);
        std::string().swap(row_);
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        blockAt_ = readBufferAt_ = 0;
        fileEnd_ = readAt_ = 0;
        memoryBytes_ = 0;
        memoryLeft_ = fileLeft_ = 0;
        error_.clear();
        errorCode_ = SQLITE_OK;
        lost_ = false;
    }
    // Rows written and not yet delivered.
    size_t left() const { return memoryLeft_ + fileLeft_; }
    // The file failed with rows in it (or on its way to them): those rows are gone.
    bool lost() const { return lost_; }
    // The memory the rows in memory take (their blocks' room).
    size_t memoryBytes() const { return memoryBytes_; }
    // Why the last add, finish or next failed (a temporary file that could not be made,
    // written or read), with SQLite's code for it.
    const std::string& error() const { return error_; }
    int errorCode() const { return errorCode_; }

    // Encodes the statement's current row, to be added by add().
    void take(sqlite3_stmt* stmt, int ncols) {
        row_.assign(4, '\0');
        for (int i = 0; i < ncols; ++i) {
            sqlite3_value* v = sqlite3_column_value(stmt, i);
            const auto type = static_cast<char>(sqlite3_value_type(v));
            row_ += type;
            if (type == SQLITE_INTEGER) {
                put(sqlite3_value_int64(v));
            } else if (type == SQLITE_FLOAT) {
                put(sqlite3_value_double(v));
            } else if (type == SQLITE_TEXT || type == SQLITE_BLOB) {
                const void* p = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_value_text(v)) : sqlite3_value_blob(v);
                const auto n = static_cast<uint32_t>(sqlite3_value_bytes(v));
                put(n);
                if (n != 0)   // an empty blob has no bytes at all
                    row_.append(static_cast<const char*>(p), n);
            }
        }
        const auto length = static_cast<uint32_t>(row_.size() - 4);
        std::memcpy(row_.data(), &length, 4);
    }
    // Adds the row take() encoded: in memory while the blocks stay within budget bytes,
    // else to the file. False when the file could not be made (nothing added: the row may
    // be added again) or written (the rows in its buffer are lost), with error().
    bool add(size_t budget) {
        if (fileLeft_ == 0 && writeBuffer_.empty()) {
            const bool fits = !blocks_.empty() && blocks_.back().capacity() - blocks_.back().size() >= row_.size();
            const size_t room = fits ? 0 : std::max(kBlock, row_.size());
            if (memoryBytes_ + room <= budget) {
                if (!fits) {
                    blocks_.emplace_back();
                    blocks_.back().reserve(room);
                    memoryBytes_ += blocks_.back().capacity();
                }
                blocks_.back() += row_;
                ++memoryLeft_;
                return true;
            }
        }
        if (fd_ < 0 && !openFile())
            return false;
        writeBuffer_ += row_;
        ++fileLeft_;
        return writeBuffer_.size() < kFileBuffer || flush();
    }
    // Ends a writing: what the file buffer holds is written. False when the file failed.
    bool finish() { return writeBuffer_.empty() || flush(); }
    // Gives back the room of a large row once a keeping ends.
    void trimRow() {
        if (row_.capacity() > kBlock)
            std::string().swap(row_);
    }

    // The next row's values into values (text and blobs borrowed until the next call).
    // False when the file failed (error()); call only while left() > 0.
    bool next(std::vector<Value>& values, int ncols) {
        const char* p;
        uint32_t length;
        if (memoryLeft_ == 0 && !blocks_.empty()) {   // the last one delivered is no longer borrowed
            std::deque<std::string>().swap(blocks_);
            memoryBytes_ = blockAt_ = 0;
        }
        if (memoryLeft_ > 0) {
            if (blockAt_ == blocks_.front().size()) {
                memoryBytes_ -= blocks_.front().capacity();
                blocks_.pop_front();
                blockAt_ = 0;
            }
            const std::string& block = blocks_.front();
            std::memcpy(&length, block.data() + blockAt_, 4);
            p = block.data() + blockAt_ + 4;
            blockAt_ += 4 + length;
            --memoryLeft_;
            decode(p, values, ncols);
            return true;
        }
        if (!read(4))
            return false;
        std::memcpy(&length, row_.data(), 4);
        if (!read(length))
            return false;
        --fileLeft_;
        p = row_.data();
        decode(p, values, ncols);
        return true;
    }

private:
    static constexpr size_t kBlock = 256 * 1024;
    static constexpr size_t kFileBuffer = 256 * 1024;

    template <typename T>
    void put(T v) {
        row_.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    template <typename T>
    static T get(const char*& p) {
        T v;
        std::memcpy(&v, p, sizeof v);
        p += sizeof v;
        return v;
    }
    static void decode(const char* p, std::vector<Value>& values, int ncols) {
        values.resize(static_cast<size_t>(ncols));
        for (Value& v : values) {
            const char type = *p++;
            if (type == SQLITE_INTEGER) {
                v = Value::integer(get<int64_t>(p));
            } else if (type == SQLITE_FLOAT) {
                v = Value::real(get<double>(p));
            } else if (type == SQLITE_TEXT || type == SQLITE_BLOB) {
                const auto n = get<uint32_t>(p);
                v = type == SQLITE_TEXT ? Value::text(p, n) : Value::blob(p, n);
                p += n;
            } else {
                v = Value::null();
            }
        }
    }
    // A failed file delivers none of its rows: the failure comes after those in memory.
    bool fail(const std::string& what, int err, int code) {
        lost_ = true;
        fileLeft_ = 0;
        writeBuffer_.clear();
        error_ = "the rows kept for another statement could not be " + what + ": " + std::strerror(err);
        errorCode_ = err == ENOSPC ? SQLITE_FULL : err == ENOMEM ? SQLITE_NOMEM : code;
        return false;
    }
    bool openFile() {
        std::string why;
        const std::string dir = temporaryDirectory(&why);
        if (dir.empty()) {
            error_ = "the rows kept for another statement could not be written in a temporary file: " + why;
            errorCode_ = SQLITE_IOERR_WRITE;
            return false;
        }
        std::string name = dir + "/esql92-rows-XXXXXX";
        fd_ = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd_ < 0) {
            const int err = errno;
            error_ = "the rows kept for another statement could not be written in a temporary file in " + dir +
                     ": " + std::strerror(err);
            errorCode_ = err == ENOSPC ? SQLITE_FULL : SQLITE_IOERR_WRITE;
            return false;
        }
        ::unlink(name.c_str());
        writeBuffer_.reserve(kFileBuffer + row_.size());
        return true;
    }
    bool flush() {
        for (size_t at = 0; at < writeBuffer_.size();) {
            const ssize_t n = ::pwrite(fd_, writeBuffer_.data() + at, writeBuffer_.size() - at,
                                       static_cast<off_t>(fileEnd_ + at));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return fail("written in a temporary file", n < 0 ? errno : ENOSPC, SQLITE_IOERR_WRITE);
            at += static_cast<size_t>(n);
        }
        fileEnd_ += writeBuffer_.size();
        writeBuffer_.clear();
        return true;
    }
    // The next n bytes of the file into row_.
    bool read(size_t n) {
        row_.clear();
        while (row_.size() < n) {
            if (readBufferAt_ == readBuffer_.size()) {
                const size_t want = static_cast<size_t>(std::min<uint64_t>(kFileBuffer, fileEnd_ - readAt_));
                readBuffer_.resize(want);
                const ssize_t got = want == 0 ? 0 : ::pread(fd_, readBuffer_.data(), want, static_cast<off_t>(readAt_));
                if (got < 0 && errno == EINTR) {
                    readBuffer_.clear();
                    readBufferAt_ = 0;
                    continue;
                }
                if (got <= 0) {
                    readBuffer_.clear();
                    readBufferAt_ = 0;
                    return fail("read from their temporary file", got < 0 ? errno : EIO, SQLITE_IOERR_READ);
                }
                readBuffer_.resize(static_cast<size_t>(got));
                readBufferAt_ = 0;
                readAt_ += static_cast<uint64_t>(got);
            }
            const size_t take = std::min(n - row_.size(), readBuffer_.size() - readBufferAt_);
            row_.append(readBuffer_, readBufferAt_, take);
            readBufferAt_ += take;
        }
        return true;
    }

    std::deque<std::string> blocks_;   // the rows in memory, the first partly delivered
    size_t blockAt_ = 0;               // the next of them to deliver, in the first block
    size_t memoryBytes_ = 0;
    size_t memoryLeft_ = 0;
    int fd_ = -1;                      // the rows past the budget, once there are any
    uint64_t fileEnd_ = 0;             // what the file holds
    uint64_t readAt_ = 0;              // where the read buffer's next fill starts
    std::string writeBuffer_;          // rows not yet written
    std::string readBuffer_;           // read ahead
    size_t readBufferAt_ = 0;
    size_t fileLeft_ = 0;
    std::string row_;                  // the row being written, or the last read from the file
    std::string error_;
    int errorCode_ = SQLITE_OK;
    bool lost_ = false;
};

struct Cursor {
    uint32_t serial = 0;
    Identity identity{};
    std::string text;          // as set by tpe_set_cursor
    std::string name;
    Translation tr;            // of compiledText
    // The reading of tr.sql, made again only when a step of prepare changed the text: the
    // steps of the translation, the compile, the description and the checks of a
    // definition at execute take its tokens and shape.
    mutable KeptReading translated;
    std::string compiledText;  // the text that tr and the description belong to
    sqlite3_stmt* stmt = nullptr;
    bool prepared = false;     // tpe_sqlprepare ran for the current text
    StatementForm form = StatementForm::None;   // of compiledText's statement (vetText)
    // A copy of a query's rows (CREATE TABLE ... AS, SELECT ... INTO): the INSERT ... SELECT
    // that fills the table its statement makes; empty for any other statement.
    std::string copyRows;
    // What its program opens, from its EXPLAIN listing (countSorts): sorters, and the
    // transient tables of DISTINCT, UNION, IN and materialised subqueries.
    int sorters = 0;
    int transients = 0;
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
    // fresh snapshot (keepRest), delivered in turn from keptRows (keptRow: the values of
    // the one being delivered); its statement is reset meanwhile. A failure met while
    // reading them is reported at the fetch that reaches it.
    bool kept = false;
    // The keeping ended part-way (the call that kept was stopped, or the temporary file could
    // not be made): the statement still holds its snapshot and stands on the row after the
    // kept ones, delivered once they are.
    bool keptLive = false;
    KeptRows keptRows;
    std::vector<Value> keptRow;
    int keptError = SQLITE_OK;
    std::string keptMessage;
    std::list<Cursor*>::iterator lru;
    std::list<Cursor*>::iterator compiledLru;   // valid while stmt is set

    void dropKept() {
        keptRows.clear();
        keptRow.clear();
        kept = false;
        keptLive = false;
        keptError = SQLITE_OK;
        keptMessage.clear();
    }
    ~Cursor() {
        dropKept();
        sqlite3_finalize(stmt);
    }
};

// A file replaced under the connection (a copy renamed over it, a restore) or deleted: SQLite
// closes a file that moved without a checkpoint and leaves its log where it was, named as
// the log of whatever file now has the name, and the next connect would replay the old
// file's last commits onto the new one. So the log is emptied into the old file first: the
// transaction (which could not commit there) is rolled back, and a truncating checkpoint
// leaves a log of no frames. While another connection still reads the old file the
// checkpoint gives up at once, and the last to close empties the log. Every statement of the
// connection is finalized.
void emptyLogOfMovedFile(sqlite3* db) {
    int moved = 0;
    if (sqlite3_file_control(db, kMainSchema, SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK || moved == 0)
        return;
    if (!sqlite3_get_autocommit(db))
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_busy_handler(db, nullptr, nullptr);   // a reader of the old file is not waited for
    sqlite3_wal_checkpoint_v2(db, kMainSchema, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

// Whether the log beside the file at path is another file's: a copy renamed over path (a
// restore) while connections of any process still have the file it replaced open. Those
// keep the log's shared memory (a read lock on byte 128 of <path>-shm, held as long as it
// is mapped) and a descriptor of their own file, which the rename unlinked (its link reads
// "<path> (deleted)"): a connection made now would read their file's last commits from the
// log as this file's, and its own commits would go into the old file as they close. Read
// from the system's table of locks and the holders' descriptors, without opening either
// file (closing a descriptor of a file would drop the locks this process's other
// connections hold on it). A lock on the file or the log alone says nothing: SQLite holds
// the file's lock only inside a transaction. Where those tables cannot be read, false.
bool logOfAnotherFile(const std::string& path) {
    struct stat db {}, shm {};
    if (::stat(path.c_str(), &db) != 0 || ::stat((path + "-shm").c_str(), &shm) != 0)
        return false;
    std::FILE* locks = std::fopen("/proc/locks", "r");
    if (locks == nullptr)
        return false;
    // A line: "N: POSIX ADVISORY READ pid major:minor:inode start end" ("-> " before a waiter).
    std::vector<long> holders;
    char line[256];
    while (std::fgets(line, sizeof line, locks) != nullptr) {
        char kind[16] = {}, id[64] = {}, start[24] = {}, end[24] = {};
        long pid = 0;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        const char* p = std::strchr(line, ':');
        if (p == nullptr || std::strstr(line, "->") != nullptr ||
            std::sscanf(p + 1, "%15s %*s %*s %ld %63s %23s %23s", kind, &pid, id, start, end) != 5 ||
            std::strcmp(kind, "POSIX") != 0 || std::sscanf(id, "%x:%x:%llu", &major, &minor, &inode) != 3 ||
            inode != shm.st_ino || major != ::major(shm.st_dev) || minor != ::minor(shm.st_dev))
            continue;
        if (std::atoll(start) <= 128 && (std::strcmp(end, "EOF") == 0 || std::atoll(end) >= 128))
            holders.push_back(pid);
    }
    std::fclose(locks);
    // A holder with the replaced file open: a descriptor of path's name that is no longer
    // the file at path.
    const std::string deleted = path + " (deleted)";
    for (long pid : holders) {
        const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
        DIR* dir = ::opendir(fds.c_str());
        if (dir == nullptr)
            continue;
        bool replaced = false;
        while (const dirent* e = ::readdir(dir)) {
            char link[4096];
            const std::string fd = fds + "/" + e->d_name;
            const ssize_t n = ::readlink(fd.c_str(), link, sizeof link - 1);
            if (n <= 0)
                continue;
            link[n] = '\0';
            struct stat st {};
            if ((deleted == link || path == link) && ::stat(fd.c_str(), &st) == 0 && st.st_ino != db.st_ino)
                replaced = true;
        }
        ::closedir(dir);
        if (replaced)
            return true;
    }
    return false;
}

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
    // A transaction beginIfNeeded began is open, as far as the back-end knows: SQLite ending
    // it on its own shows as autocommit while this is set (TxnWatch).
    bool began = false;
    // SQLite rolled back the transaction the back-end began; rolledBackBy tells the failure
    // that caused it. Until tpe_tm_end_trans, statements are refused and a commit fails, so
    // that nothing runs in a transaction the application did not open.
    bool rolledBack = false;
    std::string rolledBackBy;
    bool latin1 = false;       // the client's code page is ISO-8859-1, not UTF-8
    int64_t catalogVersion = -1;   // schema version the system catalog was built for
    // The columns of each user table in order (by upper-case names): whether each is REAL,
    // for the comparisons made at its precision, whether it is NUMERIC, and how what is
    // written into it is wrapped (wrapWrittenValues; no function for none); read again when
    // the schema version moves.
    struct ColumnKind {
        std::string name;
        bool real = false;
        bool numeric = false;
        Wrapper written;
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
    // What the authorizer refuses of the application's statements, and notes of the one
    // that compiles (sqlite_vetting.cpp).
    Vetting vet;
    SchemaDepths depths;       // how deep the schema's views nest, for each compile
    // The savepoint around each run of a statement that changes a schema (RowGuard): made
    // at first need, kept with the connection.
    sqlite3_stmt* rowSavepoint = nullptr;
    sqlite3_stmt* rowRelease = nullptr;
    sqlite3_stmt* rowUndo = nullptr;
    // What esql_written_as's answers hold for (columnFormsGeneration): the schema version
    // they were read at (-1 after a rollback), their generation, and the step of an
    // application's statement (counted by stepApplication) that last confirmed them, with
    // PRAGMA PUB.schema_version kept for that.
    int64_t formsVersion = -1;
    uint64_t formsGeneration = 0;
    uint64_t stepSerial = 0;
    uint64_t formsStep = 0;
    sqlite3_stmt* schemaVersion = nullptr;
    // The statement memory (STATEMENTMEMORY), in megabytes.
    int statementMemory = ESQL_STATEMENT_MEMORY_DEFAULT;
    // The WAL index's header noted before the snapshot the connection holds began
    // (noteSnapshotStart): while the file's header is the same, nobody committed since, and
    // the snapshot need not move. False when it could not be read.
    CommitMark snapshotMark{};
    bool snapshotMarked = false;
    // The page cache's size while a sorting statement takes its first step, by its size in
    // KiB (raiseForSort), and after (restorePageCache): made at first need, forgotten when
    // the statement memory is set. pageCacheRaised: a step left the cache raised.
    std::unordered_map<int64_t, sqlite3_stmt*> sortCaches;
    sqlite3_stmt* pageCache = nullptr;
    bool pageCacheRaised = false;

    void forgetSortCaches() {
        for (auto& [kib, stmt] : sortCaches)
            sqlite3_finalize(stmt);
        sortCaches.clear();
    }

    void closeAll() {
        forgetSortCaches();
        for (sqlite3_stmt** s : {&rowSavepoint, &rowRelease, &rowUndo, &pageCache, &schemaVersion}) {
            sqlite3_finalize(*s);
            *s = nullptr;
        }
        vet.finalizeLookups();
        lru.clear();
        compiledLru.clear();
        byIdentity.clear();
        cursors.clear();
        if (db) {
            emptyLogOfMovedFile(db);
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

// Puts the file's page cache back to SQLite's default after a sorting statement's first step
// raised it (raiseForSort). It runs SQL, so never between a failure and the reading of its
// error: a step that failed leaves it to the end of its call (Held).
void restorePageCache(Connection& c) {
    if (!c.pageCacheRaised)
        return;
    c.pageCacheRaised = false;
    if (c.pageCache != nullptr) {
        sqlite3_step(c.pageCache);
        sqlite3_reset(c.pageCache);
    }
}

// A connection with its lock held for one call; the call's transaction state is published
// when it ends, after the page cache a failed sort's step left raised is put back.
struct Held {
    StackEntry entry;   // first: the call's entry on a stack that cannot be measured
    std::shared_ptr<Connection> conn;
    std::unique_lock<std::mutex> lock;

    Held() = default;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
        if (conn && lock.owns_lock()) {
            restorePageCache(*conn);
            publishTxnState(*conn);
        }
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
// that sorts has the page cache raised to its share of the bound while its first step runs,
// when its sorters open (raiseForSort); at other times the file's page cache keeps SQLite's
// default, and a connection that only reads holds no more than that. The temp schema's
// cache holds temporary tables up to the bound. The transient tables of DISTINCT, UNION and
// materialised subqueries spill past SQLite's default of 2 MB each. The rows a cursor keeps
// for another statement's snapshot spill past the bound too (KeptRows).
bool boundStatementMemory(Connection& c, int megabytes) {
    const std::string kib = std::to_string(static_cast<int64_t>(megabytes) * 1024);
    c.forgetSortCaches();
    sqlite3_finalize(c.pageCache);
    c.pageCache = nullptr;
    c.statementMemory = megabytes;
    const std::string page = "PRAGMA " + std::string(kMainSchema) + ".cache_size=" + std::to_string(kPageCacheSize);
    const std::string temp = "PRAGMA temp.cache_size=-" + kib;
    return sqlite3_exec(c.db, temp.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
           sqlite3_prepare_v3(c.db, page.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &c.pageCache, nullptr) == SQLITE_OK;
}

// The cursor's reading of its translated text, which prepare made once tr.sql was final.
const StatementReading& translatedReading(const Cursor& k) { return k.translated.of(k.tr.sql); }

// Whether a statement's text asks for a sort: ORDER BY, GROUP BY, DISTINCT, a compound
// query, an index to build (by the statement's shape). Decided once at its compile.
bool sortsByText(const StatementReading& reading) {
    const std::string_view sql = reading.sql;
    const std::vector<Token>& tokens = reading.tokens;
    if (reading.shape.form == StatementForm::CreateIndex)
        return true;
    for (const Token& t : tokens)
        for (const char* word : {"ORDER", "GROUP", "DISTINCT", "UNION", "INTERSECT", "EXCEPT"})
            if (t.kind == Token::Ident && isWord(sql, t, word))
                return true;
    return false;
}

// The least page cache a sorting statement's first step gets, in KiB, however many sorters
// share the bound: below it SQLite's sorter writes a file for every few rows.
constexpr int64_t kLeastSortCacheKib = 256;

// The page cache, in KiB, for the first step of a statement that opens sorters: the
// statement memory less SQLite's 2 MB for each transient table it opens (no setting
// changes those), shared among its sorters, each of which keeps in memory what the cache
// holds, and the page cache itself, which fills as the step reads the file.
int64_t sortCacheKib(const Connection& c, const Cursor& k) {
    const int64_t free = static_cast<int64_t>(c.statementMemory) * 1024 - int64_t{-kPageCacheSize} * k.transients;
    return std::max(kLeastSortCacheKib, free / (k.sorters + 1));
}

// Raises the page cache to the statement's share for the first step of a statement that
// opens sorters; true when it did (restorePageCache puts it back). A failure to resize
// leaves the cache as it is: the sort then spills earlier or later, and nothing else changes.
bool raiseForSort(Connection& c, const Cursor& k) {
    if (k.sorters == 0 || sqlite3_stmt_busy(k.stmt) != 0)
        return false;
    const int64_t kib = sortCacheKib(c, k);
    sqlite3_stmt*& pragma = c.sortCaches[kib];
    if (pragma == nullptr) {
        const std::string sql = "PRAGMA " + std::string(kMainSchema) + ".cache_size=-" + std::to_string(kib);
        if (sqlite3_prepare_v3(c.db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &pragma, nullptr) != SQLITE_OK) {
            c.sortCaches.erase(kib);
            return false;
        }
    }
    sqlite3_step(pragma);
    sqlite3_reset(pragma);
    c.pageCacheRaised = true;
    return true;
}

// How many sorters and transient tables the cursor's compiled statement opens, read from
// its EXPLAIN listing (compiled as the application's, being its text) when its text asks
// for a sort; a listing that cannot be read counts one sorter.
void countSorts(Connection& c, Cursor& k) {
    k.sorters = 0;
    k.transients = 0;
    if (!sortsByText(translatedReading(k)))
        return;
    const std::string text = "EXPLAIN " + k.tr.sql;
    sqlite3_stmt* plan = nullptr;
    int rc;
    {
        ApplicationSql app(c.vet, ApplicationSql::Phase::Compile, k.form);
        rc = sqlite3_prepare_v2(c.db, text.c_str(), static_cast<int>(text.size()), &plan, nullptr);
    }
    c.vet.refused.clear();
    while (rc == SQLITE_OK && plan != nullptr && (rc = sqlite3_step(plan)) == SQLITE_ROW) {
        rc = SQLITE_OK;
        const auto* op = reinterpret_cast<const char*>(sqlite3_column_text(plan, 1));
        if (op == nullptr)
            continue;
        if (std::strcmp(op, "SorterOpen") == 0)
            ++k.sorters;
        else if (std::strcmp(op, "OpenEphemeral") == 0 || std::strcmp(op, "OpenAutoindex") == 0)
            ++k.transients;
    }
    sqlite3_finalize(plan);
    if (rc != SQLITE_DONE && rc != SQLITE_OK) {
        k.sorters = 1;
        k.transients = 0;
    }
}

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
    const bool raised = raiseForSort(c, k);
    int rc;
    {
        ApplicationSql app(c.vet, ApplicationSql::Phase::Run, k.form);
        ++c.stepSerial;   // esql_written_as confirms its answers once a step
        rc = sqlite3_step(k.stmt);
    }
    // A failure's code and message are the connection's until other SQL runs: the caller
    // reads them first, and the cache goes back at the end of its call.
    if (raised && (rc == SQLITE_ROW || rc == SQLITE_DONE))
        restorePageCache(c);
    return rc;
}

// Posts the failure of an application's statement's step: what the authorizer refused in it
// (42000), else SQLite's error.
void failStep(Connection& c, Outcome& o, int rc) {
    if (!c.vet.refused.empty())
        failWith(o, ESQL_ERR_STATEMENT, c.vet.refused);
    else
        failFromSqlite(o, c.db, rc);
}

// Whether the column `name` of the table whose CREATE text is tableSql has a stored-form
// check (kStoredFormCheck): tables made before a type's values were kept in one form have
// none, and keep what their columns hold.
bool formedColumn(const std::string& tableSql, const std::string& name) {
    return tableSql.find(quoteName(kStoredFormCheck + name)) != std::string::npos;
}

// Whether the guard of a table (guardOfTable) keeps column `name` in its stored form.
bool guardedFormed(const std::vector<GuardColumn>& guard, const std::string& name) {
    for (const GuardColumn& g : guard)
        if (g.column == name)
            return g.formed;
    return false;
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

// The (name, declared type) of each column of schema.table, read by PRAGMA table_info,
// which no object of a user can shadow. SQLite's code.
int tableColumnTypes(sqlite3* db, const std::string& schema, const std::string& table,
                     std::vector<std::pair<std::string, std::string>>& cols) {
    cols.clear();
    std::vector<std::string> texts;   // name, type, name, type...
    int rc = readTexts(db, "PRAGMA " + quoteName(schema) + ".table_info(" + quoteName(table) + ")", "", {1, 2}, texts);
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
        const std::string& tableSql = tables[i + 1];   // read once, with its name
        std::vector<std::pair<std::string, std::string>> cols;
        rc = tableColumnTypes(c.db, kMainSchema, table, cols);
        std::vector<GuardColumn> guard;
        const bool guarded = guardOfTable(tableSql, guard);
        for (size_t k = 0; rc == SQLITE_OK && k < cols.size(); ++k) {
            const std::string& name = cols[k].first;
            const std::string& decl = cols[k].second;
            // A column of a file made before its type's values were kept in one form (no
            // check, or binary without BLOB affinity) takes what is written as it is; a REAL
            // one may hold doubles, which compare as written.
            const bool formed = guarded ? guardedFormed(guard, name) : formedColumn(tableSql, name);
            const std::vector<Token> type = tokenize(decl);
            const bool real = !type.empty() && isWord(decl, type[0], "REAL") && formed;
            const bool numeric = !type.empty() && (isWord(decl, type[0], "NUMERIC") || isWord(decl, type[0], "DECIMAL") ||
                                                   isWord(decl, type[0], "DEC"));
            const char* written = numeric ? kExactReal : real ? kRealWritten : nullptr;
            std::string shape;
            // A NUMERIC column's check names its stored form in esql_numeric_formed (tables
            // made before it, in a check of their own).
            if (numeric && (formed || tableSql.find(kNumericFormed) != std::string::npos)) {
                // esql_numeric(, p, s): its precision and scale.
                const std::string form = storedFormExpr(decl, "");
                written = kNumericWritten;
                shape = form.substr(form.find('(') + 1, form.rfind(')') - form.find('(') - 1);
            }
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
            c.columnsOf[upperName(table)].push_back({upperName(name), real, numeric, {written, std::move(shape)}});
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
void roundRealComparisons(Connection& c, Translation& tr, KeptReading& kept) {
    if (tr.kind == StatementKind::Other)
        return;
    const StatementReading& reading = kept.of(tr.sql);
    std::vector<ComparedOperand> ops = comparedOperands(reading);
    if (ops.empty() || !readColumnTypes(c))
        return;
    std::unordered_set<std::string> real, numeric, other;
    for (const Token& t : reading.tokens) {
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

// An INSTEAD OF trigger is the one road of a write through a view: on a view made WITH CHECK
// OPTION it is refused, so that no row outside the view is ever written through it. False
// after posting the refusal.
bool checkOptionHolds(Connection& c, const Cursor& k, Outcome& o) {
    if (k.form != StatementForm::CreateTrigger)
        return true;
    const StatementReading& reading = translatedReading(k);
    const std::string_view sql = reading.sql;
    const std::vector<Token>& t = reading.tokens;
    size_t on = 0;
    for (size_t i = 0; i + 2 < t.size() && on == 0; ++i)
        if (isWord(sql, t[i], "INSTEAD") && isWord(sql, t[i + 1], "OF"))
            for (size_t j = i + 2; j + 1 < t.size() && on == 0; ++j)
                if (isWord(sql, t[j], "ON"))
                    on = j;
    if (on == 0)
        return true;
    size_t name = on + 1;
    if (name + 2 < t.size() && t[name + 1].kind == Token::Punct && sql[t[name + 1].pos] == '.')
        name += 2;
    const std::string view = tokenName(sql, t[name]);
    std::vector<std::string> text;
    readTexts(c.db, "SELECT sql FROM PUB.sqlite_schema WHERE type = 'view' AND name = ?1 COLLATE NOCASE", view, {0},
              text);
    if (text.empty() || text[0].find(kCheckOptionMark) == std::string::npos)
        return true;
    failWith(o, ESQL_ERR_STATEMENT,
             "an INSTEAD OF trigger on " + view + ", a view made WITH CHECK OPTION, is not part of this server's SQL");
    return false;
}

// A conversion of a column to a text type ({fn CONVERT(d, SQL_CHAR)}) gives a date, time or
// timestamp column's value in ODBC's form: the kind esql_odbc_text is given for a column
// reference (0 from the translation) is its column's, read from the tables and views the
// statement names; a name that is a column of another kind in any of them stays 0.
void odbcTextKinds(Connection& c, Translation& tr, KeptReading& kept) {
    if (tr.sql.find(kOdbcText) == std::string::npos || !readColumnTypes(c))
        return;
    const StatementReading& reading = kept.of(tr.sql);
    const std::string_view sql = reading.sql;
    const std::vector<Token>& t = reading.tokens;
    std::vector<const std::vector<Connection::ColumnKind>*> tables;
    std::vector<std::string> others;   // names of the statement that are no table
    for (const Token& k : t) {
        if (k.kind != Token::Ident && k.kind != Token::Quoted)
            continue;
        auto it = c.columnsOf.find(upperName(tokenName(sql, k)));
        if (it != c.columnsOf.end() && std::find(tables.begin(), tables.end(), &it->second) == tables.end())
            tables.push_back(&it->second);
        else if (it == c.columnsOf.end())
            others.push_back(upperName(tokenName(sql, k)));
    }
    // A view's columns take the declared types of what they select.
    std::vector<std::string> views;
    std::vector<std::vector<Connection::ColumnKind>> viewColumns;
    if (!others.empty())
        readTexts(c.db, "SELECT name FROM PUB.sqlite_schema WHERE type = 'view'", "", {0}, views);
    for (const std::string& view : views) {
        if (std::find(others.begin(), others.end(), upperName(view)) == others.end())
            continue;
        std::vector<std::pair<std::string, std::string>> cols;
        if (tableColumnTypes(c.db, kMainSchema, view, cols) != SQLITE_OK)
            continue;
        std::vector<Connection::ColumnKind> kinds;
        for (const auto& [name, decl] : cols) {
            ColumnDesc d;
            const char* fn = !parseDeclaredType(decl, d)       ? nullptr
                             : d.type == ESQL_DATE      ? kDateWritten
                             : d.type == ESQL_TIME      ? kTimeWritten
                             : d.type == ESQL_TIMESTAMP ? kTimestampWritten
                                                        : nullptr;
            kinds.push_back({upperName(name), false, false, {fn, {}}});
        }
        viewColumns.push_back(std::move(kinds));
    }
    for (const auto& cols : viewColumns)
        tables.push_back(&cols);
    auto punctIs = [&](size_t x, char ch) {
        return x < t.size() && t[x].kind == Token::Punct && t[x].len == 1 && sql[t[x].pos] == ch;
    };
    std::vector<std::pair<size_t, int>> kinds;   // the position of a 0 and its kind
    for (size_t i = 0; i + 5 < t.size(); ++i) {
        if (t[i].kind != Token::Ident || sql.substr(t[i].pos, t[i].len) != kOdbcText || !punctIs(i + 1, '(') ||
            (t[i + 2].kind != Token::Ident && t[i + 2].kind != Token::Quoted))
            continue;
        size_t j = i + 2;
        while (punctIs(j + 1, '.') && j + 2 < t.size())
            j += 2;
        if (j + 3 >= t.size() || !punctIs(j + 1, ',') || sql.substr(t[j + 2].pos, t[j + 2].len) != "0" ||
            !punctIs(j + 3, ')'))
            continue;
        const std::string column = upperName(tokenName(sql, t[j]));
        int kind = -1;
        for (const auto* cols : tables)
            for (const Connection::ColumnKind& k : *cols) {
                if (k.name != column)
                    continue;
                const char* f = k.written.fn;
                int kk = f == kDateWritten ? 1 : f == kTimeWritten ? 2 : f == kTimestampWritten ? 3 : 0;
                kind = kind < 0 || kind == kk ? kk : 0;
            }
        if (kind > 0)
            kinds.push_back({t[j + 2].pos, kind});
    }
    for (auto it = kinds.rbegin(); it != kinds.rend(); ++it)
        tr.sql.replace(it->first, 1, std::to_string(it->second));
}

// The text of an INSERT or UPDATE of a PUB table with each value it writes wrapped in
// esql_written_as (writtenAs): the value takes the form of its column as the table is when
// the statement runs, however the schema changed since this text was made. The text as it is
// when the statement may write another table than the one read, or writes a query whose
// number of columns neither a column list, its select list nor a compile tells (a star over
// a table not made yet). inTrigger: a statement of a trigger's body, whose unqualified
// names are the trigger's schema's and whose query may read NEW and OLD.
std::string withWrappedWrites(Connection& c, const StatementReading& reading, bool inTrigger) {
    const std::string_view sql = reading.sql;
    const WrittenValues w = writtenValues(reading);
    if (w.table.empty())
        return std::string(sql);
    if (!w.schema.empty() && upperName(w.schema) != kMainSchema)
        return std::string(sql);
    // A temporary table of that name is the one an unqualified name writes: not a PUB table.
    if (!inTrigger && w.schema.empty() &&
        sqlite3_table_column_metadata(c.db, "temp", w.table.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr) == SQLITE_OK)
        return std::string(sql);
    size_t width = 0;
    if (w.query) {
        width = selectWidth(sql.substr(w.queryFrom, w.queryTo - w.queryFrom));
        if (width == 0) {
            // A star: the columns its tables have now. With the statement's leading WITH
            // clause, whose tables it may read; a trigger's NEW and OLD compile there alone.
            sqlite3_stmt* q = nullptr;
            const std::string query(sql.substr(w.queryFrom, w.queryTo - w.queryFrom));
            const std::string text = std::string(sql.substr(0, w.withTo)) + " " +
                                     (inTrigger ? withoutRowReferences(query) : query);
            ApplicationSql app(c.vet, ApplicationSql::Phase::Run, StatementForm::Query);   // the application's own query
            if (sqlite3_prepare_v2(c.db, text.data(), static_cast<int>(text.size()), &q, nullptr) == SQLITE_OK &&
                q != nullptr)
                width = static_cast<size_t>(sqlite3_column_count(q));
            sqlite3_finalize(q);
        }
        // A query that gives another number of columns than the list names: SQLite's own
        // message.
        if (!w.columns.empty() && width != 0 && width != w.columns.size())
            return std::string(sql);
    }
    return writtenAs(sql, w, width);
}

// The generation of esql_written_as's answers (ColumnForms): confirmed once a step of an
// application's statement, by a step of the kept PRAGMA schema_version in the step's own
// transaction (a tenth of what a compile of it costs); a new one when the version moved or a
// rollback came between. 0 when the schema cannot be read.
uint64_t columnFormsGeneration(void* host) {
    Connection& c = *static_cast<Connection*>(host);
    if (c.formsStep == c.stepSerial && c.formsGeneration != 0)
        return c.formsGeneration;
    BackendSql own(c.vet);
    int64_t version = -1;
    if (c.schemaVersion == nullptr)
        sqlite3_prepare_v3(c.db, "PRAGMA PUB.schema_version", -1, SQLITE_PREPARE_PERSISTENT, &c.schemaVersion, nullptr);
    if (c.schemaVersion != nullptr) {
        if (sqlite3_step(c.schemaVersion) == SQLITE_ROW)
            version = sqlite3_column_int64(c.schemaVersion, 0);
        sqlite3_reset(c.schemaVersion);
    }
    if (version < 0)
        return 0;
    if (version != c.formsVersion || c.formsGeneration == 0) {
        c.formsVersion = version;
        ++c.formsGeneration;
    }
    c.formsStep = c.stepSerial;
    return c.formsGeneration;
}

// The written form of a column of a PUB table as the schema is now (esql_written_as, inside
// the step of the statement that writes it): the column kinds are read again when the schema
// version moved, by the back-end's own SQL. No function for a table or column not there;
// false when the schema cannot be read. Asked once a generation for each place.
bool columnFormNow(void* host, std::string_view table, std::string_view column, int position, Wrapper& out) {
    Connection& c = *static_cast<Connection*>(host);
    {
        BackendSql own(c.vet);
        if (!readColumnTypes(c))
            return false;
    }
    out = Wrapper{};
    auto it = c.columnsOf.find(upperName(std::string(table)));
    if (it == c.columnsOf.end())
        return true;
    const std::vector<Connection::ColumnKind>& cols = it->second;
    if (column.empty()) {
        if (position >= 1 && static_cast<size_t>(position) <= cols.size())
            out = cols[static_cast<size_t>(position) - 1].written;
        return true;
    }
    const std::string name = upperName(std::string(column));
    for (const Connection::ColumnKind& k : cols)
        if (k.name == name)
            out = k.written;
    return true;
}

// Wraps the values an INSERT or UPDATE writes (withWrappedWrites), and those of each
// statement of a CREATE TRIGGER's body: a trigger's writes are in their stored form too.
void wrapWrites(Connection& c, Translation& tr, StatementForm form, KeptReading& kept) {
    if (tr.kind == StatementKind::Dml) {
        tr.sql = withWrappedWrites(c, kept.of(tr.sql), false);
        return;
    }
    if (form != StatementForm::CreateTrigger)
        return;
    const std::vector<std::pair<size_t, size_t>> statements = triggerStatements(kept.of(tr.sql));
    for (auto it = statements.rbegin(); it != statements.rend(); ++it) {
        const auto [from, to] = *it;
        // Each statement of the body is a text of its own: read apart.
        std::string wrapped =
            withWrappedWrites(c, StatementReading(std::string_view(tr.sql).substr(from, to - from)), true);
        tr.sql.replace(from, to - from, wrapped);
    }
}

// Gives each DEFAULT literal of a CREATE TABLE or ALTER TABLE ADD its column's stored form
// (formedDefaults), computed by the column's own stored-form function: a row that takes it
// is written in that form. A literal the function cannot form (no value of the type) stays
// as written, for the column's check to refuse it when a row takes it, as before.
void formDefaults(Connection& c, Translation& tr, StatementForm form, KeptReading& kept) {
    if (form != StatementForm::CreateTable && form != StatementForm::AlterTable)
        return;
    formDefaultLiterals(c.db, tr.sql, kept.of(tr.sql));
}

}  // namespace

void formDefaultLiterals(sqlite3* db, std::string& text) {
    // Read apart: the text is no statement's held reading.
    formDefaultLiterals(db, text, StatementReading(text));
}

void formDefaultLiterals(sqlite3* db, std::string& text, const StatementReading& reading) {
    const std::vector<DefaultValue> defaults = formedDefaults(reading);
    for (auto it = defaults.rbegin(); it != defaults.rend(); ++it) {
        sqlite3_stmt* s = nullptr;
        const std::string sql = "SELECT " + it->formExpr;
        std::string literal;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
            switch (sqlite3_column_type(s, 0)) {
            case SQLITE_INTEGER: literal = std::to_string(sqlite3_column_int64(s, 0)); break;
            case SQLITE_FLOAT: {
                // Every digit of the double.
                char buf[40];
                const double x = sqlite3_column_double(s, 0);
                auto r = std::to_chars(buf, buf + sizeof buf, x);
                if (r.ec == std::errc() && std::isfinite(x))
                    literal.assign(buf, r.ptr);
                break;
            }
            case SQLITE_TEXT: {
                const char* p = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
                literal = "'";
                for (int i = 0, n = sqlite3_column_bytes(s, 0); i < n; ++i)
                    literal += p[i] == '\'' ? std::string("''") : std::string(1, p[i]);
                literal += "'";
                break;
            }
            case SQLITE_BLOB: {
                static const char digits[] = "0123456789ABCDEF";
                const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(s, 0));
                literal = "x'";
                for (int i = 0, n = sqlite3_column_bytes(s, 0); i < n; ++i) {
                    literal += digits[p[i] >> 4];
                    literal += digits[p[i] & 15];
                }
                literal += "'";
                break;
            }
            default: break;
            }
        }
        sqlite3_finalize(s);
        if (!literal.empty())
            text.replace(it->from, it->to - it->from, literal);
    }
}

namespace {

bool beginIfNeeded(Connection& c, Outcome& o) {
    if (!sqlite3_get_autocommit(c.db))
        return true;
    c.began = execSql(c, "BEGIN", o);
    return c.began;
}

// Watches one call that runs the application's statements (open, execute, fetch) for SQLite
// ending the transaction on its own: it rolls the whole transaction back after an I/O error,
// a full disk, no memory, some lock conflicts and a stopped write. Such a call first meets
// a refusal while an earlier one did so; else, when its transaction ended under it, its
// failure gets a further message, ESQL_ERR_ROLLED_BACK (25S03), after its own (the stop's,
// when StopScope, declared after this scope, made it one), and the connection refuses
// statements until the transaction is ended (endTrans).
class TxnWatch {
public:
    TxnWatch(Connection& c, Outcome& o) : c_(c), o_(o) {}
    ~TxnWatch() {
        if (!c_.began || c_.db == nullptr || !sqlite3_get_autocommit(c_.db))
            return;
        c_.began = false;
        c_.rolledBack = true;
        const bool stopped =
            o_.code == ESQL_ERR_CANCELLED || o_.code == ESQL_ERR_TIMEOUT || o_.code == ESQL_ERR_WAIT_TIMEOUT;
        try {
            c_.rolledBackBy = o_.messages.empty() ? std::string("the statement failed") : o_.messages.front().text;
            failWith(o_, ESQL_ERR_ROLLED_BACK,
                     std::string("the statement ") + (stopped ? "was stopped while it wrote" : "failed") +
                         ": its whole transaction was rolled back, and every change made since the transaction "
                         "began is undone");
        } catch (...) {
            // No memory for the texts: the failure keeps its own code, and the state stays.
        }
    }
    TxnWatch(const TxnWatch&) = delete;
    TxnWatch& operator=(const TxnWatch&) = delete;

    // False, the call refused with ESQL_ERR_ROLLED_BACK, while an earlier call's transaction
    // was rolled back and not yet ended.
    bool mayRun() {
        if (!c_.rolledBack)
            return true;
        failWith(o_, ESQL_ERR_ROLLED_BACK,
                 "the transaction was rolled back by the server (" + c_.rolledBackBy +
                     "): no statement runs until it is ended; roll it back (ROLLBACK)");
        return false;
    }

private:
    Connection& c_;
    Outcome& o_;
};

// The savepoint around one run of a statement that changes a schema, opened inside the
// transaction: what it made is checked after its step (definitionAccepted), and a refusal
// takes it back. A failed step needs no undo: SQLite's statement journal has undone it (or
// SQLite rolled the whole transaction back), and a ROLLBACK TO across a schema change would
// abort every other cursor of the connection. Statements that only write rows run without
// it: nothing the back-end does after their step can fail.
class RowGuard {
public:
    explicit RowGuard(Connection& c) : c_(c) {}
    ~RowGuard() {
        Outcome ignored;
        keep(ignored);
    }
    RowGuard(const RowGuard&) = delete;
    RowGuard& operator=(const RowGuard&) = delete;

    // Whether the statement's runs are guarded.
    void arm(bool guarded) { active_ = guarded; }
    // Opens the run's savepoint (nothing when unarmed). False after posting.
    bool open(Outcome& o) {
        if (!active_ || open_)
            return true;
        if (!run(c_.rowSavepoint, "SAVEPOINT \"esql92 row\"", o))
            return false;
        open_ = true;
        return true;
    }
    // The run took effect, or failed in its step (SQLite undid it): the savepoint goes,
    // what the run did stays. False after posting, the transaction then rolled back.
    bool keep(Outcome& o) {
        if (!open_)
            return true;
        open_ = false;
        if (sqlite3_get_autocommit(c_.db) || run(c_.rowRelease, "RELEASE \"esql92 row\"", o))
            return true;
        abandon();
        return false;
    }
    // What the run made after its step is refused: it goes. A failure of the undo leaves the
    // transaction in doubt, so the whole of it is rolled back (posted, with 25S03). False
    // after posting.
    bool undo(Outcome& o) {
        if (!open_)
            return true;
        open_ = false;
        if (sqlite3_get_autocommit(c_.db))
            return true;
        if (postStepFails(PostStep::Undo)) {
            failWith(o, ESQL_ERR_GENERAL, "the statement could not be undone (test)");
        } else if (run(c_.rowUndo, "ROLLBACK TO \"esql92 row\"", o) &&
                   run(c_.rowRelease, "RELEASE \"esql92 row\"", o)) {
            return true;
        }
        abandon();
        return false;
    }

private:
    // The transaction is in doubt: it is rolled back, and the call's TxnWatch says so after
    // the failure already posted (25S03).
    void abandon() {
        if (!sqlite3_get_autocommit(c_.db)) {
            Outcome ignored;
            execSql(c_, "ROLLBACK", ignored);
        }
    }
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
    if (std::string deep; !viewsWithinLimits(c.db, c.depths, translatedReading(k), c.vet.limits, deep)) {
        failWith(o, ESQL_ERR_STATEMENT, deep);
        return false;
    }
    {
        ApplicationSql app(c.vet, ApplicationSql::Phase::Compile, k.form);
        CompileWatch bounded(c.stop, c.db, k.tr.sql.size());
        rc = sqlite3_prepare_v3(c.db, k.tr.sql.c_str(), static_cast<int>(k.tr.sql.size()), SQLITE_PREPARE_PERSISTENT,
                                &stmt, &tail);
    }
    std::string refused = floorRefusal(c.db, c.vet.tooDeepIn, c.vet.limits);
    int lookupFailed = SQLITE_OK;
    if (refused.empty())
        refused = refusal(c.db, c.vet, rc == SQLITE_OK ? stmt : nullptr, &lookupFailed);
    if (!refused.empty()) {
        sqlite3_finalize(stmt);
        if (lookupFailed != SQLITE_OK && (lookupFailed & 0xFF) != SQLITE_ERROR)
            failFromSqlite(o, lookupFailed, refused.c_str(), false);
        else
            failWith(o, ESQL_ERR_STATEMENT, refused);
        return false;
    }
    if (rc != SQLITE_OK) {
        const int offset = sqlite3_error_offset(c.db);
        failFromSqlite(o, c.db, rc);
        syntaxErrorInApplicationText(o, c.db, offset, k.tr.sql, k.text,
                                     k.form == StatementForm::CreateTable || k.form == StatementForm::AlterTable);
        return false;
    }
    if (stmt == nullptr) {
        failWith(o, ESQL_ERR_STATEMENT, "the statement text is empty");
        return false;
    }
    // One statement per text: only blanks, comments and semicolons may follow.
    if (tail && *tail != '\0' && !tokenize(tail).empty()) {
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
    countSorts(c, k);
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
Definition definitionOf(const StatementReading& reading) {
    Definition d;
    const std::string_view sql = reading.sql;
    const std::vector<Token>& t = reading.tokens;
    const StatementShape& shape = reading.shape;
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
// SQLite's own refusal of an unsafe use (a view or trigger that reads a pragma_* table), is
// posted (42000). Any other failure of the compile's SQL counts only when every use would
// meet it (a view's query); an INSERT into a view without a trigger for it is no refusal. A
// failure to compile at all (a lock, memory, I/O, a stop) fails the check. False after
// posting.
bool acceptedInUse(Connection& c, const std::string& sql, StatementForm form, bool anyFailure, Outcome& o) {
    sqlite3_stmt* stmt = nullptr;
    int rc;
    {
        ApplicationSql app(c.vet, ApplicationSql::Phase::Compile, form);
        rc = sqlite3_prepare_v2(c.db, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr);
    }
    std::string refused = refusal(c.db, c.vet, rc == SQLITE_OK ? stmt : nullptr);
    bool failed = false;
    if (refused.empty() && rc != SQLITE_OK) {
        std::string message = sqlite3_errmsg(c.db);
        const std::string unsafe = "unsafe use of virtual table ";
        if (message.rfind(unsafe, 0) == 0) {
            std::string table = message.substr(unsafe.size());
            table.erase(std::remove(table.begin(), table.end(), '"'), table.end());
            refused = "virtual table " + table + " is not part of this server's SQL";
        } else if ((rc & 0xFF) != SQLITE_ERROR) {
            failFromSqlite(o, c.db, rc);
            failed = true;
        } else if (anyFailure) {
            refused = message;
        }
    }
    sqlite3_finalize(stmt);
    c.vet.reset();
    if (!refused.empty())
        failWith(o, ESQL_ERR_STATEMENT, refused);
    return refused.empty() && !failed;
}

// The back-end's read of the definitions to check (readTexts): false after posting its
// failure, which fails the check.
bool readDefinitions(Connection& c, const std::string& sql, const std::string& bind, std::initializer_list<int> columns,
                     std::vector<std::string>& out, Outcome& o) {
    int rc = postStepFails(PostStep::DefinitionRead) ? SQLITE_IOERR : readTexts(c.db, sql, bind, columns, out);
    if (rc == SQLITE_OK)
        return true;
    if (rc == SQLITE_IOERR && sqlite3_errcode(c.db) != SQLITE_IOERR)
        failFromSqlite(o, rc, "the definitions could not be read (test)", false);
    else
        failFromSqlite(o, c.db, rc);
    return false;
}

// Whether the definition the statement just made is what the vetting allows in its use;
// false after posting the refusal, or the failure of the check.
bool definitionAccepted(Connection& c, const Definition& d, Outcome& o) {
    switch (d.kind) {
    case Definition::View:
        return acceptedInUse(c, "SELECT * FROM " + qualified(d.schema, d.name), StatementForm::Query, true, o);
    case Definition::Trigger: {
        // The statements that fire it, each with every column set so that an UPDATE OF
        // trigger is coded too.
        std::vector<std::string> tables;
        for (const char* schema : {"temp", kMainSchema})
            if (d.schema.empty() || strcasecmp(d.schema.c_str(), schema) == 0)
                if (!readDefinitions(c,
                                     "SELECT tbl_name FROM " + quoteName(schema) +
                                         ".sqlite_schema WHERE type = 'trigger' AND name = ?1 COLLATE NOCASE",
                                     d.name, {0}, tables, o))
                    return false;
        for (const std::string& table : tables) {
            std::vector<std::string> columns;
            if (!readDefinitions(c, "PRAGMA table_info(" + quoteName(table) + ")", "", {1}, columns, o))
                return false;
            std::string sets;
            for (const std::string& col : columns)
                sets += (sets.empty() ? "" : ", ") + quoteName(col) + " = " + quoteName(col);
            const std::pair<std::string, StatementForm> uses[] = {
                {"INSERT INTO " + quoteName(table) + " DEFAULT VALUES", StatementForm::Insert},
                {"DELETE FROM " + quoteName(table), StatementForm::Delete},
                {sets.empty() ? std::string() : "UPDATE " + quoteName(table) + " SET " + sets, StatementForm::Update}};
            for (const auto& [sql, form] : uses)
                if (!sql.empty() && !acceptedInUse(c, sql, form, false, o))
                    return false;
        }
        return true;
    }
    case Definition::Table: {
        std::vector<std::string> defaults;
        const std::string pragma = d.schema.empty() ? std::string("PRAGMA table_info(") + quoteName(d.name) + ")"
                                                    : "PRAGMA " + quoteName(d.schema) + ".table_info(" + quoteName(d.name) + ")";
        if (!readDefinitions(c, pragma, "", {4}, defaults, o))
            return false;
        for (const std::string& expr : defaults)
            if (!expr.empty() && !acceptedInUse(c, "SELECT (" + expr + ")", StatementForm::Query, false, o))
                return false;
        return true;
    }
    case Definition::None:
        break;
    }
    return true;
}

// After a CREATE TABLE or ALTER TABLE: the triggers that give a cascaded key its column's
// form (formCascadeTriggers), and after an ALTER TABLE, which may rename what the triggers
// write, every trigger's writes formed again (formAfterAlter); in the statement's savepoint.
// False after posting.
bool cascadesFormed(Connection& c, StatementForm form, const StatementReading& reading, Outcome& o) {
    if (form != StatementForm::CreateTable && form != StatementForm::AlterTable)
        return true;
    const Definition d = definitionOf(reading);
    if (d.kind != Definition::Table || (!d.schema.empty() && upperName(d.schema) != kMainSchema))
        return true;
    std::string error;
    BackendSql own(c.vet);
    if (form == StatementForm::AlterTable ? formAfterAlter(c.db, error) : formCascadeTriggers(c.db, d.name, error))
        return true;
    failFromSqlite(o, c.db, sqlite3_errcode(c.db));
    return false;
}

// The query of a CREATE VIEW: what follows its AS, outside the column list; empty when none.
std::string viewQuery(const StatementReading& reading) {
    const std::string_view sql = reading.sql;
    const std::vector<Token>& t = reading.tokens;
    for (size_t i = 0, depth = 0; i < t.size(); ++i) {
        if (t[i].kind == Token::Punct && t[i].len == 1 && sql[t[i].pos] == '(')
            ++depth;
        else if (t[i].kind == Token::Punct && t[i].len == 1 && sql[t[i].pos] == ')' && depth > 0)
            --depth;
        else if (depth == 0 && isWord(sql, t[i], "AS") && i + 1 < t.size())
            return std::string(sql.substr(t[i + 1].pos));
    }
    return "";
}

// How many names a CREATE VIEW's column list gives (0 when it has none), and the view's
// name as written.
size_t viewColumnList(const StatementReading& reading, std::string& name) {
    const std::string_view sql = reading.sql;
    const std::vector<Token>& t = reading.tokens;
    const StatementShape& shape = reading.shape;
    size_t i = shape.object;
    if (shape.form != StatementForm::CreateView || i >= t.size())
        return 0;
    name = tokenName(sql, t[i]);
    if (i + 2 < t.size() && isDot(sql, t[i + 1])) {
        i += 2;
        name = tokenName(sql, t[i]);
    }
    auto punct = [&](size_t j, char ch) {
        return j < t.size() && t[j].kind == Token::Punct && t[j].len == 1 && sql[t[j].pos] == ch;
    };
    if (!punct(++i, '('))
        return 0;
    size_t names = 1;
    for (size_t depth = 1; ++i < t.size() && depth > 0;) {
        if (punct(i, '('))
            ++depth;
        else if (punct(i, ')'))
            --depth;
        else if (depth == 1 && punct(i, ','))
            ++names;
    }
    return names;
}

// A view whose column list names another number of columns than its query gives is refused
// before it is made, with SQLite's own words for what every use of it would meet: refused
// after its step, its undo (ROLLBACK TO across a schema change) would end the reads of the
// connection's other cursors. The query compiles as the application's (its refusals were
// posted by the check before). False after posting.
bool viewColumnsMatch(Connection& c, const StatementReading& reading, const std::string& query, Outcome& o) {
    std::string name;
    const size_t listed = viewColumnList(reading, name);
    if (listed == 0 || query.empty())
        return true;
    sqlite3_stmt* stmt = nullptr;
    int rc;
    {
        ApplicationSql app(c.vet, ApplicationSql::Phase::Compile, StatementForm::Query);
        rc = sqlite3_prepare_v2(c.db, query.c_str(), static_cast<int>(query.size()), &stmt, nullptr);
    }
    c.vet.reset();
    const size_t got = rc == SQLITE_OK && stmt != nullptr ? static_cast<size_t>(sqlite3_column_count(stmt)) : listed;
    sqlite3_finalize(stmt);
    if (got == listed)
        return true;
    failWith(o, ESQL_ERR_STATEMENT,
             "expected " + std::to_string(listed) + " columns for '" + name + "' but got " + std::to_string(got));
    return false;
}

// The CHECK of a column ALTER TABLE ADD makes is compiled before its step, over the table
// as it is with NULL for the new column: SQLite reads that definition only as it reloads the
// schema, where a double-quoted token that names no column would become a string and the
// check would compare with its text. An unknown name answers as in any statement (42S22).
// Not an ALTER TABLE ADD with a CHECK, or no unknown name: true. False after posting.
bool addedCheckDecidedBeforeStep(Connection& c, std::string_view sql, Outcome& o) {
    const std::vector<Token> t = tokenize(sql);
    auto word = [&](size_t i, const char* upper) { return i < t.size() && isWord(sql, t[i], upper); };
    auto punct = [&](size_t i, char ch) {
        return i < t.size() && t[i].kind == Token::Punct && t[i].len == 1 && sql[t[i].pos] == ch;
    };
    auto named = [&](size_t i) { return i < t.size() && (t[i].kind == Token::Ident || t[i].kind == Token::Quoted); };
    if (!word(0, "ALTER") || !word(1, "TABLE") || !named(2))
        return true;
    size_t i = 3;
    std::string table = quoteName(tokenName(sql, t[2])), schema = quoteName(kMainSchema);
    if (punct(3, '.') && named(4)) {
        schema = table;
        table = quoteName(tokenName(sql, t[4]));
        i = 5;
    }
    if (!word(i, "ADD"))
        return true;
    if (word(++i, "COLUMN"))
        ++i;
    if (!named(i))
        return true;
    const std::string column = tokenName(sql, t[i]);
    for (++i; i < t.size(); ++i) {
        if (!word(i, "CHECK") || !punct(i + 1, '('))
            continue;
        size_t close = i + 1;
        for (int depth = 0; close < t.size(); ++close) {
            depth += punct(close, '(') ? 1 : punct(close, ')') ? -1 : 0;
            if (depth == 0)
                break;
        }
        if (close >= t.size())
            return true;   // SQLite's own syntax error answers it
        // The check over the table as it is, the new column's value NULL: each reference to
        // the column (plain or qualified) reads NULL, any other name the table's own.
        std::string expr;
        size_t from = t[i + 1].pos;
        for (size_t k = i + 1; k <= close; ++k) {
            if (!named(k) || strcasecmp(tokenName(sql, t[k]).c_str(), column.c_str()) != 0 || punct(k + 1, '(') ||
                punct(k + 1, '.') || word(k - 1, "AS") || word(k - 1, "COLLATE"))
                continue;
            size_t b = k;
            while (b >= 2 && punct(b - 1, '.') && named(b - 2))
                b -= 2;
            expr.append(sql.substr(from, t[b].pos - from)).append("NULL");
            from = t[k].pos + t[k].len;
        }
        expr.append(sql.substr(from, t[close].pos + 1 - from));
        const std::string probe = "SELECT 1 FROM " + schema + "." + table + " WHERE " + expr;
        // Compiled as the back-end's own, never stepped: the checks the translation adds call
        // the server's functions, and the statement's own compile vets the rest.
        sqlite3_stmt* stmt = nullptr;
        const int rc = sqlite3_prepare_v2(c.db, probe.c_str(), static_cast<int>(probe.size()), &stmt, nullptr);
        const int first = rc == SQLITE_OK ? SQLITE_OK : sqlite3_extended_errcode(c.db);
        const std::string message = rc == SQLITE_OK ? std::string() : std::string(sqlite3_errmsg(c.db));
        sqlite3_finalize(stmt);
        // Any other failure (the table gone, a refused use) is the statement's own step's to answer.
        if (first != SQLITE_OK && message.rfind("no such column: ", 0) == 0) {
            failFromSqlite(o, first, message.c_str(), false);
            return false;
        }
        i = close;
    }
    return true;
}

// A trigger is refused before it is made where its text tells (a refusal after its step
// needs the undo that would end the reads of the connection's other cursors): a body that
// would keep part of a failed statement, and a write to a table the server never writes
// (writeRefusal), by its body or to the table it is on (whose writes fire it). What only
// the made trigger's compile shows (the triggers its writes fire in turn) is left to the
// check after the step. Not a CREATE TRIGGER: true. False after posting.
bool triggerDecidedBeforeStep(Connection& c, const StatementReading& reading, Outcome& o) {
    const std::string_view sql = reading.sql;
    const std::vector<Token>& t = reading.tokens;
    const StatementShape& shape = reading.shape;
    if (shape.form != StatementForm::CreateTrigger)
        return true;
    if (std::string refused = triggerKeepsPartRefusal(sql); !refused.empty()) {
        failWith(o, ESQL_ERR_STATEMENT, refused);
        return false;
    }
    auto word = [&](size_t i, const char* upper) { return i < t.size() && isWord(sql, t[i], upper); };
    std::vector<std::pair<std::string, std::string>> written;   // (schema, table)
    auto add = [&](size_t i) {
        if (i >= t.size() || (t[i].kind != Token::Ident && t[i].kind != Token::Quoted))
            return;
        std::pair<std::string, std::string> name{"", tokenName(sql, t[i])};
        if (i + 2 < t.size() && isDot(sql, t[i + 1]) && (t[i + 2].kind == Token::Ident || t[i + 2].kind == Token::Quoted))
            name = {name.second, tokenName(sql, t[i + 2])};
        written.push_back(std::move(name));
    };
    size_t i = shape.object + 1;
    for (; i < t.size() && !word(i, "BEGIN"); ++i)   // the table it is on: its header's ON
        if (word(i, "ON")) {
            add(i + 1);
            break;
        }
    for (; i < t.size(); ++i) {
        size_t at = 0;
        if (word(i, "INSERT") || word(i, "REPLACE")) {
            const size_t j = word(i + 1, "OR") ? i + 3 : i + 1;
            at = word(j, "INTO") ? j + 1 : 0;
        } else if (word(i, "UPDATE")) {
            at = word(i + 1, "OR") ? i + 3 : i + 1;
        } else if (word(i, "DELETE") && word(i + 1, "FROM")) {
            at = i + 2;
        }
        if (at != 0)
            add(at);
    }
    for (const auto& [schema, table] : written)
        if (std::string refused = writeRefusal(c.db, c.vet, schema, table); !refused.empty()) {
            failWith(o, ESQL_ERR_STATEMENT, refused);
            return false;
        }
    return true;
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

// The files createDatabase made that no connect has made a database of yet: a connect to
// one that fails takes it away again, so that a failed connect leaves no empty file behind.
std::mutex g_madeFilesMu;
std::unordered_set<std::string> g_madeFiles;

// Ends a connect's claim on a file createDatabase made: when the connect failed and the file
// is still no database (empty, or its header never completed), it goes with its log files.
class MadeFileClaim {
public:
    MadeFileClaim(const std::string& path, const Outcome& o) : path_(path), o_(o) {}
    ~MadeFileClaim() {
        {
            std::lock_guard<std::mutex> lock(g_madeFilesMu);
            if (g_madeFiles.erase(path_) == 0)
                return;
        }
        if (!o_.failed())
            return;
        char header[16] = {};
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        const ssize_t got = ::read(fd, header, sizeof header);
        ::close(fd);
        if (got == static_cast<ssize_t>(sizeof header) && std::memcmp(header, "SQLite format 3", 16) == 0)
            return;
        for (const char* suffix : {"-wal", "-shm", ""})
            ::unlink((path_ + suffix).c_str());
    }
    MadeFileClaim(const MadeFileClaim&) = delete;
    MadeFileClaim& operator=(const MadeFileClaim&) = delete;

private:
    std::string path_;
    const Outcome& o_;
};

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
        std::lock_guard<std::mutex> lock(g_madeFilesMu);
        g_madeFiles.insert(path);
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
    if (!databaseOfTarget(target, path, o))
        return;
    MadeFileClaim made(path, o);
    if (!usableDatabaseFile(path, o))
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
    if (logOfAnotherFile(path)) {
        const std::string shown = absolutePath(path);
        failWith(o, ESQL_ERR_CONNECT,
                 "cannot open database " + shown + ": the file was replaced while connections still have the file it"
                 " replaced open, and its log " + shown + "-wal is theirs; close them, then connect again");
        return;
    }
    // Never SQLITE_OPEN_CREATE: only createDatabase makes a database.
    int rc = sqlite3_open_v2(conn->path.c_str(), &conn->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                             temporaryFilesVfs());
    if (rc != SQLITE_OK) {
        std::string msg = conn->db ? sqlite3_errmsg(conn->db) : "out of memory";
        int ext = conn->db ? sqlite3_extended_errcode(conn->db) : rc;
        failFromSqlite(o, ext, ("cannot open database " + conn->path + ": " + msg).c_str(), true);
        return;
    }
    sqlite3_extended_result_codes(conn->db, 1);
    // A double-quoted token is a name, never a string, in every statement and definition,
    // the back-end's own SQL included. A file's schema as SQLite loads it keeps its meaning
    // (SQLite reads every definition at load with its strings); a view or trigger body read
    // later is an application's query like any other (sqlite_names.cpp).
    sqlite3_db_config(conn->db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_db_config(conn->db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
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
    if (!registerFormChecks(conn->db, error) ||
        !registerWrittenAs(conn->db, ColumnForms{columnFormsGeneration, columnFormNow, conn.get()}, error)) {
        failWith(o, ESQL_ERR_CONNECT, "cannot set up database " + conn->path + ": " + error);
        return;
    }
    // A file of an earlier build gets this build's definitions once (sqlite_upgrade.cpp),
    // before the lockDown below; one that cannot be written keeps its own.
    if (upgradeFile(conn->db, error) == UpgradeResult::Refused) {
        failWith(o, ESQL_ERR_CONNECT,
                 "cannot bring database " + conn->path + " to this build's definitions: " + error);
        return;
    }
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
            c->formsVersion = -1;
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
        conn->began = false;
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

// The second message of a commit that failed: the transaction ended rolled back.
void failCommitRolledBack(Outcome& o) {
    failWith(o, ESQL_ERR_ROLLED_BACK,
             "the commit failed: its whole transaction was rolled back, and every change made since the "
             "transaction began is undone");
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
    c.began = false;
    // SQLite rolled the transaction back already (TxnWatch): a rollback ends it quietly; a
    // commit ends it too, and fails, since nothing of it can be committed.
    if (c.rolledBack) {
        c.rolledBack = false;
        std::string by;
        by.swap(c.rolledBackBy);
        if (!rollback)
            failWith(o, ESQL_ERR_ROLLED_BACK,
                     "the transaction was rolled back by the server (" + by +
                         "): nothing of it was committed, and every change made since it began is undone");
        return;
    }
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
        failCommitRolledBack(o);
        return;
    }
    if (execSql(c, "COMMIT", o))
        return;
    // A commit that failed (the busy timeout ran out) is reported and leaves nothing half
    // done: the transaction ends rolled back, so the next statement begins a new one.
    if (!sqlite3_get_autocommit(c.db))
        sqlite3_exec(c.db, "ROLLBACK", nullptr, nullptr, nullptr);
    failCommitRolledBack(o);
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

constexpr char kNotOurSql[] = " is not part of this server's SQL";

// Refuses what nameRefusal finds in an application's text: a name of the system catalog's
// tables taken by a new table or view (42S01, as for any name in use), and a string or a
// DEFAULT's name where SQLite would read the one for the other (42000). False after posting.
bool namesAllowed(const StatementReading& reading, StatementForm form, Outcome& o) {
    const NameRefusal r = nameRefusal(reading, form);
    if (r.message.empty())
        return true;
    if (r.exists)
        o.fail(-(30000 + SQLITE_ERROR), "42S01", "Table/View/Synonym already exists: " + r.message);
    else
        failWith(o, ESQL_ERR_STATEMENT, r.message + kNotOurSql);
    return false;
}

// Compiles translated text of the application's on its own, as compile does a cursor's:
// the views' depth, the vetting of form, one statement only. False after posting.
bool compileApart(Connection& c, const std::string& sql, StatementForm form, sqlite3_stmt*& stmt, Outcome& o) {
    stmt = nullptr;
    if (std::string deep; !viewsWithinLimits(c.db, c.depths, StatementReading(sql), c.vet.limits, deep)) {
        failWith(o, ESQL_ERR_STATEMENT, deep);
        return false;
    }
    const char* tail = nullptr;
    int rc;
    {
        ApplicationSql app(c.vet, ApplicationSql::Phase::Compile, form);
        rc = sqlite3_prepare_v2(c.db, sql.c_str(), static_cast<int>(sql.size()), &stmt, &tail);
    }
    std::string refused = floorRefusal(c.db, c.vet.tooDeepIn, c.vet.limits);
    if (refused.empty())
        refused = refusal(c.db, c.vet, rc == SQLITE_OK ? stmt : nullptr);
    if (refused.empty() && rc == SQLITE_OK && tail != nullptr && *tail != '\0')
        for (const Token& t : tokenize(tail))
            if (!(t.kind == Token::Punct && t.len == 1 && tail[t.pos] == ';'))
                refused = "the text holds more than one statement";
    if (refused.empty() && rc == SQLITE_OK && stmt == nullptr)
        refused = "the statement text is empty";
    if (!refused.empty() || rc != SQLITE_OK) {
        if (!refused.empty())
            failWith(o, ESQL_ERR_STATEMENT, refused);
        else
            failFromSqlite(o, c.db, rc);
        sqlite3_finalize(stmt);
        stmt = nullptr;
        return false;
    }
    return true;
}

// A copy of a query's rows into a new table (CREATE TABLE t AS query, SELECT ... INTO t):
// the query is vetted, translated, compiled and described as any query; the table is made
// by a CREATE TABLE whose columns take the server's types of that description, translated
// as any CREATE TABLE is (its types' checks, collations and stored forms); execute fills it
// by INSERT ... SELECT (fillCopy), whose values take the stored forms of the new columns.
// Sets the cursor's form, translation and copyRows. False after posting.
bool prepareCopy(Connection& c, Cursor& k, const TableCopy& copy, Outcome& o) {
    StatementForm form = StatementForm::None;
    if (std::string refused = vetText(copy.query, form, c.vet); !refused.empty() || form != StatementForm::Query) {
        failWith(o, ESQL_ERR_STATEMENT,
                 refused.empty() ? "a copy of anything but a query's rows" + std::string(kNotOurSql) : refused);
        return false;
    }
    Translation query;
    if (!translate(copy.query, query, o, stackLimits().nesting))
        return false;
    KeptReading queryReading;
    roundRealComparisons(c, query, queryReading);
    odbcTextKinds(c, query, queryReading);
    sqlite3_stmt* stmt = nullptr;
    if (!compileApart(c, query.sql, form, stmt, o))
        return false;
    // The rows are copied by a statement of the server's own, which takes no values.
    if (sqlite3_bind_parameter_count(stmt) != 0) {
        sqlite3_finalize(stmt);
        failWith(o, ESQL_ERR_STATEMENT, "a parameter marker in the query of a copy" + std::string(kNotOurSql));
        return false;
    }
    std::vector<ColumnDesc> columns;
    {
        ApplicationSql app(c.vet, ApplicationSql::Phase::Run, form);   // its probe compiles the query's text
        describeResult(c.db, stmt, query, columns);
    }
    sqlite3_finalize(stmt);
    if (!copy.columns.empty() && copy.columns.size() != columns.size()) {
        failWith(o, ESQL_ERR_STATEMENT,
                 "the table's column list names " + std::to_string(copy.columns.size()) +
                     " columns and its query gives " + std::to_string(columns.size()));
        return false;
    }
    const std::string definition = copyDefinition(copy, columns);
    if (!namesAllowed(StatementReading(definition), StatementForm::CreateTable, o))
        return false;
    k.form = StatementForm::CreateTable;
    if (!translate(definition, k.tr, o, stackLimits().nesting))
        return false;
    // The catalog the rows are copied from is built for the run, as for the query alone.
    k.tr.usesCatalog = query.usesCatalog;
    k.copyRows = copyRows(copy);
    return true;
}

// Fills the table a copy's CREATE TABLE just made (inside the run's savepoint): its INSERT
// ... SELECT vetted, translated and formed as an application's INSERT is, then stepped.
// rows: the rows copied. False after posting; the caller then takes the table back.
bool fillCopy(Connection& c, const Cursor& k, int64_t& rows, Outcome& o) {
    StatementForm form = StatementForm::None;
    if (std::string refused = vetText(k.copyRows, form, c.vet); !refused.empty()) {
        failWith(o, ESQL_ERR_STATEMENT, refused);
        return false;
    }
    Translation tr;
    if (!translate(k.copyRows, tr, o, stackLimits().nesting))
        return false;
    KeptReading reading;
    roundRealComparisons(c, tr, reading);
    wrapWrites(c, tr, form, reading);
    sqlite3_stmt* stmt = nullptr;
    if (!compileApart(c, tr.sql, form, stmt, o))
        return false;
    int rc;
    {
        ApplicationSql app(c.vet, ApplicationSql::Phase::Run, form);
        rc = sqlite3_step(stmt);
    }
    const bool done = rc == SQLITE_DONE;
    if (!done)
        failStep(c, o, rc);
    else
        rows = sqlite3_changes64(c.db);
    sqlite3_finalize(stmt);
    return done;
}

void prepare(ESQL_TMHDL tm, ESQL_DBHDL db, ESQL_CURHDL cursor, Outcome& o) {
    Held h;
    Cursor* k;
    if (!holdCursor(tm, db, cursor, h, k, o))
        return;
    Connection& c = *h.conn;
    // A long text takes long to read, translate and compile: the call's stops bound it.
    StopScope stoppable(c.stop, o, "the statement");
    auto stopped = [&] {
        if (!stopDueNow(c.stop))
            return false;
        failWith(o, ESQL_ERR_GENERAL, "the statement was stopped while it was prepared");
        return true;
    };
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
    k->copyRows.clear();
    k->translated.clear();
    // The application's text is read once; what is not the server's SQL is refused before
    // anything reads it further.
    const StatementReading reading(k->text);
    if (std::string refused = vetText(reading, k->form, c.vet); !refused.empty()) {
        failWith(o, ESQL_ERR_STATEMENT, refused);
        return;
    }
    if (std::string refused = generatedColumnRefusal(reading, k->form); !refused.empty()) {
        failWith(o, ESQL_ERR_STATEMENT, refused);
        return;
    }
    if (stopped() || !namesAllowed(reading, k->form, o))
        return;
    // Only a CREATE TABLE, or a query that says INTO, can be a copy.
    const bool mayCopy = k->form == StatementForm::CreateTable ||
                         (k->form == StatementForm::Query && strcasestr(k->text.c_str(), "INTO") != nullptr);
    if (const TableCopy copy = mayCopy ? tableCopyOf(reading) : TableCopy{}; copy.found) {
        if (!prepareCopy(c, *k, copy, o))
            return;
    } else {
        // The translation often leaves the text as it was: its reading is then the one made.
        k->translated.take(reading);
        if (!translate(reading, k->tr, o, stackLimits().nesting) || stopped() || !checkOptionHolds(c, *k, o))
            return;
        roundRealComparisons(c, k->tr, k->translated);
        odbcTextKinds(c, k->tr, k->translated);
        wrapWrites(c, k->tr, k->form, k->translated);
    }
    formDefaults(c, k->tr, k->form, k->translated);
    if (stopped() || !compile(c, *k, o))
        return;
    {
        ApplicationSql app(c.vet, ApplicationSql::Phase::Run, k->form);   // its probe compiles the application's text
        describeResult(c.db, k->stmt, k->tr, translatedReading(*k), k->columns);
    }
    int n = sqlite3_bind_parameter_count(k->stmt);
    ColumnDesc p = describeType(ESQL_VARCHAR, kParamLength);
    for (int i = 1; i <= n; ++i) {
        // A marker the translation named by its own number (wrapWrittenValues) has no name.
        const char* pname = sqlite3_bind_parameter_name(k->stmt, i);
        p.name = pname && !(pname[0] == '?' && std::to_string(i) == pname + 1) ? pname + 1 : "";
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
// gives up the snapshot of the file it held. The rows stay until delivered or the cursor
// closes, in memory within budget bytes and in the cursor's temporary file past it
// (KeptRows): as many as the cursor had left, read only when another statement needs the
// snapshot to move on. The rows read before a failure of the cursor's own statement are
// delivered before it.
//
// The reading is the calling statement's work, bounded by its stops (StopKeeping): a stop
// due between two rows ends the keeping there, and the cursor keeps its statement, its
// snapshot and its place, with the rows kept so far delivered first; so does a temporary file
// that cannot be made. Either fails the call (posted on o, false) and leaves the connection's
// snapshot where it was. A file that fails once rows are in it loses them: the cursor's rows
// end with that failure, and the call fails with it too.
bool keepRest(Connection& c, Cursor& k, size_t budget, Outcome& o) {
    StopKeeping keeping(c.stop);
    const int ncols = sqlite3_column_count(k.stmt);
    KeptRows& rows = k.keptRows;
    k.kept = true;
    k.keptLive = false;
    int rc = SQLITE_ROW;
    bool ok = true;
    while (rc == SQLITE_ROW) {
        if (keeping.due()) {
            ok = false;
            break;
        }
        rows.take(k.stmt, ncols);
        if (!rows.add(budget)) {
            ok = false;
            break;
        }
        rc = stepApplication(c, k);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            k.keptError = c.vet.refused.empty() ? sqlite3_extended_errcode(c.db) : SQLITE_ERROR;
            k.keptMessage = c.vet.refused.empty() ? sqlite3_errmsg(c.db) : c.vet.refused;
            // Stopped inside a row: the cursor's rows end there, and the call with the stop.
            if (c.stop.stopped != StopReason::None) {
                k.keptMessage = "the cursor's remaining rows were lost when the statement that kept them was stopped";
                ok = false;
            }
        }
    }
    rows.trimRow();
    if (!rows.lost() && !rows.finish())
        ok = false;
    if (!ok) {
        if (c.stop.stopped != StopReason::None)   // the call's StopScope tells the stop
            failWith(o, ESQL_ERR_GENERAL, "the statement was stopped while it kept another cursor's rows");
        else
            failFromSqlite(o, rows.errorCode(), rows.error().c_str(), false);
    }
    if (!ok && rc == SQLITE_ROW && !rows.lost()) {
        // Stopped between rows, or no file to write to: nothing was lost, and the statement
        // stands on the row not kept, delivered after the kept ones.
        k.keptLive = true;
        k.rowReady = true;
        return false;
    }
    if (rows.lost()) {
        // The rows the file failed on, and those after them, are not delivered.
        k.keptError = rows.errorCode();
        k.keptMessage = rows.error();
    }
    sqlite3_reset(k.stmt);
    k.rowReady = rows.left() > 0 || k.keptError != SQLITE_OK;
    return ok;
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
    return hasRowsLeft(k) && (!k.kept || k.keptLive) && k.stmt != nullptr && sqlite3_stmt_busy(k.stmt);
}

// Notes the WAL index's header when the connection holds no snapshot, before the next one
// begins: a header noted earlier than a snapshot began tells rightly that nobody committed
// since it, at worst that somebody may have.
void noteSnapshotStart(Connection& c) {
    if (sqlite3_txn_state(c.db, kMainSchema) == SQLITE_TXN_NONE)
        c.snapshotMarked = readCommitMark(c.db, kMainSchema, c.snapshotMark);
}

// Another connection may have committed since the connection's snapshot began.
bool committedSince(Connection& c) {
    CommitMark now;
    return !c.snapshotMarked || !readCommitMark(c.db, kMainSchema, now) ||
           std::memcmp(now.header, c.snapshotMark.header, sizeof now.header) != 0;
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

// The cursors with rows left keep them (keepRest), within the statement memory for all the
// connection's cursors together. False after posting.
bool keepOpenCursors(Connection& c, Outcome& o) {
    size_t used = 0;
    for (auto& [serial, k] : c.cursors)
        if (k->kept)
            used += k->keptRows.memoryBytes();
    const size_t bound = static_cast<size_t>(c.statementMemory) * 1024 * 1024;
    for (auto& [serial, k] : c.cursors) {
        if (!holdsSnapshot(*k))
            continue;
        const size_t own = k->keptRows.memoryBytes();
        const size_t others = used - own;
        if (!keepRest(c, *k, bound > others ? bound - others : 0, o))
            return false;
        used = others + k->keptRows.memoryBytes();
    }
    return true;
}

// Moves the snapshot on: the cursors with rows left keep them, and the transaction, if one
// is open, ends (it only read) for the next to begin. False after posting.
bool moveSnapshot(Connection& c, Outcome& o) {
    if (!keepOpenCursors(c, o))
        return false;
    c.began = false;
    return sqlite3_get_autocommit(c.db) || execSql(c, "COMMIT", o);
}

// The undo of a definition refused after its step, or of a copy whose rows failed (ROLLBACK
// TO across a schema change), would abort every statement of the connection stepped
// part-way: the cursors with rows left read them first, as of the transaction before the
// undo, which the refused definition or copy did not change for any table they read. A
// cursor whose rows could not all be kept (a stop of the call, no temporary file) meets the
// undo with what it holds.
void keepBeforeUndo(Connection& c) {
    Outcome notTold;   // the statement fails with its refusal, not with the keeping's
    keepOpenCursors(c, notTold);
}

// A query moves the snapshot before it starts. A write starts in the snapshot it finds,
// which is the newest unless another connection committed meanwhile; only then does the
// write fail (SQLITE_BUSY_SNAPSHOT), and the snapshot moves and the write runs again: the
// rows of a cursor left open are kept only when a write needs it. False after posting.
bool freshSnapshot(Connection& c, const Cursor& k, Outcome& o) {
    if (k.tr.kind != StatementKind::Query || !snapshotMayMove(c) || !cursorsHoldSnapshot(c, k.stmt) ||
        !committedSince(c))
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
        guard->arm(k.tr.kind == StatementKind::Other && !sqlite3_stmt_readonly(k.stmt));
    noteSnapshotStart(c);
    if (!freshSnapshot(c, k, o))
        return false;
    noteSnapshotStart(c);   // the snapshot moved: the next begins with this statement
    if (!beginIfNeeded(c, o) || (guard != nullptr && !guard->open(o)))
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
    TxnWatch watch(c, o);
    if (!watch.mayRun())
        return;
    StopScope stoppable(c.stop, o, "the statement");
    // SELECT ... INTO is opened as the query it looks like: its table is made and filled as
    // execute does, in the run's savepoint, and the cursor gives no rows.
    const bool copy = !k->copyRows.empty();
    RowGuard guard(c);
    if (!readyToRun(c, *k, in, "the cursor is already open", o, copy ? &guard : nullptr))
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
    if (copy) {
        sqlite3_reset(k->stmt);
        int64_t rows = 0;
        if (!definitionAccepted(c, definitionOf(translatedReading(*k)), o) || !fillCopy(c, *k, rows, o)) {
            keepBeforeUndo(c);
            guard.undo(o);
            closeCursor(*k);
            return;
        }
        markFile(c.db);   // a table of this build's form (sqlite_upgrade.cpp)
        if (!guard.keep(o)) {
            closeCursor(*k);
            return;
        }
        o.rows = rows;
        rc = SQLITE_DONE;
    }
    k->open = true;
    k->rowReady = rc == SQLITE_ROW;
}

// Runs one parameter row of an execution to its end. SQLite asks the progress handler once
// more as a statement ends, after its write took effect: a stop due then fails the step, yet
// the write stays and the transaction goes on (a write stopped part-way takes the whole
// transaction with it). Such a row finished, and keeps its outcome.
int stepRow(Connection& c, Cursor& k) {
    int rc = stepApplication(c, k);
    while (rc == SQLITE_ROW && k.tr.kind != StatementKind::Query)
        rc = stepApplication(c, k);
    if (rc == SQLITE_INTERRUPT && !sqlite3_stmt_readonly(k.stmt) && !sqlite3_get_autocommit(c.db))
        return SQLITE_DONE;
    return rc;
}

void execute(ESQL_TMHDL tm, ESQL_DBHDL db, ESQL_CURHDL cursor, PRO_SQLDA* in, Outcome& o) {
    Held h;
    Cursor* k;
    if (!holdCursor(tm, db, cursor, h, k, o))
        return;
    Connection& c = *h.conn;
    TxnWatch watch(c, o);
    if (!watch.mayRun())
        return;
    StopScope stoppable(c.stop, o, "the statement");
    const bool snapshotMovable = snapshotMayMove(c);
    RowGuard guard(c);
    if (!readyToRun(c, *k, in, "execute of an open cursor", o, &guard))
        return;
    // A view's query, and a trigger's text, are checked before the definition is made: a
    // refusal then needs no undo across the schema change (which would abort the
    // connection's other cursors).
    if (k->form == StatementForm::CreateView) {
        const std::string query = viewQuery(translatedReading(*k));
        if (!query.empty() && !acceptedInUse(c, query, StatementForm::Query, true, o))
            return;
        if (!viewColumnsMatch(c, translatedReading(*k), query, o))
            return;
    }
    if (k->form == StatementForm::CreateTrigger && !triggerDecidedBeforeStep(c, translatedReading(*k), o))
        return;
    if (k->form == StatementForm::AlterTable && !addedCheckDecidedBeforeStep(c, k->tr.sql, o))
        return;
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
        // A column dropped leaves its table's guard first, inside the run's savepoint.
        if (std::string error; k->form == StatementForm::AlterTable && !dropFromGuard(c.db, k->tr.sql, error)) {
            failWith(o, ESQL_ERR_GENERAL, "the checks of the table could not be changed: " + error);
            guard.undo(o);
            stopped = true;
            break;
        }
        int rc = stepRow(c, *k);
        // The first write met another connection's commit after the snapshot a cursor of
        // this connection holds (freshSnapshot): the failed step wrote nothing.
        if (rc != SQLITE_ROW && rc != SQLITE_DONE && r == 0 && snapshotMovable &&
            sqlite3_extended_errcode(c.db) == SQLITE_BUSY_SNAPSHOT &&
            sqlite3_txn_state(c.db, kMainSchema) == SQLITE_TXN_READ && cursorsHoldSnapshot(c, k->stmt)) {
            sqlite3_reset(k->stmt);
            if (!guard.keep(o) || !moveSnapshot(c, o) || !beginIfNeeded(c, o) || !guard.open(o)) {
                stopped = true;
                break;
            }
            rc = stepRow(c, *k);
        }
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            // SQLite's statement journal has undone the step (or SQLite rolled the
            // transaction back): nothing of it is left to undo.
            failStep(c, o, rc);
            // Named within the whole array when the area is a part of one.
            const uint64_t before = in != nullptr ? in->rowsBefore : 0;
            const uint64_t total = in != nullptr && in->rowsTotal != 0 ? in->rowsTotal : rows;
            // Rows before it that SQLite rolled back with the whole transaction did not stay.
            const bool ended = c.began && sqlite3_get_autocommit(c.db);
            if (total > 1)
                o.fail(o.code, o.messages.front().state,
                       "parameter row " + std::to_string(before + r + 1) + " of " + std::to_string(total) +
                           (ended ? " failed; the rows before it were rolled back with the transaction"
                                  : " failed; the rows before it took effect"));
            // An ALTER TABLE's own edit of the schema before its step goes with it.
            if (k->form == StatementForm::AlterTable)
                guard.undo(o);
            else
                guard.keep(o);
            stopped = true;
            break;
        }
        if (k->tr.kind == StatementKind::Dml)
            affected += sqlite3_changes64(c.db);
        sqlite3_reset(k->stmt);
        if (k->tr.kind == StatementKind::Other &&
            (!definitionAccepted(c, definitionOf(translatedReading(*k)), o) ||
             !cascadesFormed(c, k->form, translatedReading(*k), o) ||
             (!k->copyRows.empty() && !fillCopy(c, *k, affected, o)))) {
            keepBeforeUndo(c);
            guard.undo(o);
            stopped = true;
            break;
        }
        // A table this build defines marks the file as in its form (sqlite_upgrade.cpp).
        if (k->form == StatementForm::CreateTable || k->form == StatementForm::AlterTable)
            markFile(c.db);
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
    TxnWatch watch(c, o);
    if (!watch.mayRun())
        return;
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
        const Value* keptRow = nullptr;
        if (k->kept && k->keptLive && k->keptRows.left() == 0)
            k->dropKept();   // the statement stands on the row after the kept ones
        if (k->kept) {
            if (k->keptRows.left() == 0 || !k->keptRows.next(k->keptRow, static_cast<int>(ncols))) {
                // Only the failure met while the rows were kept is left, or the file
                // that held them failed.
                k->rowReady = false;
                if (!k->keptRows.error().empty())
                    failFromSqlite(o, k->keptRows.errorCode(), k->keptRows.error().c_str(), false);
                else
                    failFromSqlite(o, k->keptError, k->keptMessage.c_str(), false);
                o.rows = static_cast<int64_t>(row);
                k->dropKept();
                return;
            }
            keptRow = k->keptRow.data();
        }
        for (size_t i = 0; i < ncols; ++i) {
            Value v = keptRow ? keptRow[i] : columnValue(stmt, static_cast<int>(i));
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
            if (k->keptRows.left() > 0 || k->keptError != SQLITE_OK || k->keptLive)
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
