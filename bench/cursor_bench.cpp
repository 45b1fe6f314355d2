// The four scrollable cursors side by side (static, keyset-driven, dynamic, and mixed: keyset
// size 1,000) over the six benchmark columns with INTEGER i as the primary key, through unixODBC
// and each library, bound column-wise with a rowset of 100, at each row count given:
//
// - the execute, the first rowset and the NEXT walk over every row, against the forward-only
//   walk of the same rows with the same bindings in the same repeat;
// - ABSOLUTE jumps (200 places drawn with a fixed seed; static and keyset only, since dynamic
//   and mixed cursors number no rows), FIRST and LAST in turn, and RELATIVE jumps back and
//   forth over distances of 1, 1,000 and 100,000 rows: the time of one jump against one
//   forward rowset (the forward-only walk's time over its rowsets);
// - SQLSetPos UPDATE of every row of the first 2,000 under SQL_CONCUR_LOCK and
//   SQL_CONCUR_VALUES, and SQLBulkOperations(SQL_UPDATE_BY_BOOKMARK) of the same rows (static
//   and keyset), against the driver's own prepared UPDATE ... WHERE i = ? of each row, in
//   manual commit with the commit on the clock (first row count only);
// - the peak RSS, and the bytes of the temporary files the run holds at its worst against the
//   database file's size.
//
// Temporary files: the cursors unlink their spill files once open, so a directory listing never
// sees them. Each run has a private TMPDIR; while it runs the parent samples
// /proc/<child>/fd every 5 ms and the child itself samples /proc/self/fd after each step
// (outside its clocks); each sample adds up the allocated bytes (st_blocks * 512, stat through
// the fd link, which reaches an unlinked file) of every regular file open under TMPDIR, plus
// the files still named there, each inode once. The figure is the largest sample.
//
// Values: every walk and every jump's rowset is fingerprinted (bench/fair.h) and compared with
// the generated values; each jump's rowset must start at its row; the updates write every
// row's own values back (the table stays as generated), are committed, and the rows are read
// back and fingerprinted after the clock. A run that fails any of it is marked WRONG; an
// operation the driver refuses is WRONG with its SQLSTATE.
//
//   build/bench/cursor_bench [rows ...]     (default 200000 1000000)
//   BENCH_KINDS=static,keyset,dynamic,mixed (default all), BENCH_REPEAT=n (default 5),
//   BENCH_LIB=a|w, BENCH_CTYPE=char|wchar, BENCH_DATES=date|char, BENCH_CLOCK, BENCH_LIB_DIR,
//   BENCH_TSV as for the other benchmarks (bench/README.md).
#include <dirent.h>
#include <poll.h>
#include <sys/stat.h>

#include <array>
#include <random>
#include <set>

#include "cursor_bench.h"

namespace {

using cursorbench::kRowset;
using fair::AsFigure;
using fair::Config;
using fair::Dates;
using fair::Figure;
using fair::PeakKb;
using fair::Span;
using fair::Text;
using fair::Timer;

const char kKeyedCreate[] =
    "CREATE TABLE t (i INTEGER NOT NULL PRIMARY KEY, b BIGINT, f FLOAT, v20 VARCHAR(20), v100 VARCHAR(100), d DATE)";
const char kUpdateByKey[] = "UPDATE t SET b = ?, f = ?, v20 = ?, v100 = ?, d = ? WHERE i = ?";
constexpr long kMixedKeyset = 1000;
constexpr long kUpdatedRows = 2000;
constexpr int kAbsoluteJumps = 200;
constexpr int kFirstLastJumps = 100;
constexpr int kRelativeJumps = 100;
constexpr long kDistances[] = {1, 1000, 100000};
constexpr uint32_t kSeed = 37;

// The benchmark table as the server makes it (its column checks and the date collation that
// compares a date given as text with the stored form): raw sqlite3 fills a plain table, which
// the server then copies into its own and drops. A table made by raw sqlite3 alone would lack
// them, and SQL_CONCUR_VALUES with dates as text would find no row to update. Answers the
// size of the plain table's file: the data's size (the copy leaves the plain table's pages
// free in the file, and VACUUM cannot run without the server's functions).
long long CreateServerTable(const std::string& path, long rows) {
    fair::CreateDatabase(path, rows, kKeyedCreate);
    struct stat plain {};
    stat(path.c_str(), &plain);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    const bool renamed = sqlite3_exec(db, "ALTER TABLE t RENAME TO fill", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    const bool copied = renamed && fair::InChild([&path] {
        fair::Connection conn(fair::DriverName(fair::Lib::Ansi), "DATABASENAME=" + path);
        SQLHSTMT st = nullptr;
        SQLAllocHandle(SQL_HANDLE_STMT, conn.dbc, &st);
        bool ok = true;
        for (std::string sql : {std::string(kKeyedCreate), std::string("INSERT INTO t SELECT * FROM fill"),
                                std::string("DROP TABLE fill")})
            ok = ok && SQL_SUCCEEDED(SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS));
        if (!ok)
            fair::Fail("making the server's table", SQL_HANDLE_STMT, st);
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        return true;
    });
    if (!copied) {
        std::fprintf(stderr, "cursor_bench: cannot make the server's table in %s\n", path.c_str());
        std::exit(1);
    }
    return static_cast<long long>(plain.st_blocks) * 512;
}

enum class Kind { Static, Keyset, Dynamic, Mixed };
struct KindInfo {
    Kind kind;
    const char* name;  // in BENCH_KINDS and the reports
    SQLULEN type;
    double walkGoal;  // execute + NEXT walk against the forward-only walk
};
const KindInfo kKinds[] = {
    {Kind::Static, "static", SQL_CURSOR_STATIC, 2},
    {Kind::Keyset, "keyset", SQL_CURSOR_KEYSET_DRIVEN, 3},
    {Kind::Dynamic, "dynamic", SQL_CURSOR_DYNAMIC, 4},
    {Kind::Mixed, "mixed", SQL_CURSOR_KEYSET_DRIVEN, 3},
};

bool Selected(const KindInfo& k) {
    const char* env = std::getenv("BENCH_KINDS");
    const std::string list = std::string(",") + (env != nullptr ? env : "") + ",";
    return env == nullptr || *env == '\0' || list.find(std::string(",") + k.name + ",") != std::string::npos;
}

// ---- Temporary files --------------------------------------------------------------------------

// The allocated bytes of the regular files process pid holds open under dir, and of those still
// named in dir, each inode once.
long long TempBytes(const std::string& pid, const std::string& dir) {
    std::set<ino_t> seen;
    long long total = 0;
    const auto add = [&](const std::string& path) {
        struct stat s {};
        if (stat(path.c_str(), &s) == 0 && S_ISREG(s.st_mode) && seen.insert(s.st_ino).second)
            total += static_cast<long long>(s.st_blocks) * 512;
    };
    const std::string fds = "/proc/" + pid + "/fd";
    if (DIR* d = opendir(fds.c_str())) {
        char target[4096];
        while (dirent* e = readdir(d)) {
            const std::string link = fds + "/" + e->d_name;
            const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            if (n <= 0)
                continue;
            target[n] = '\0';
            if (std::strncmp(target, dir.c_str(), dir.size()) == 0 && target[dir.size()] == '/')
                add(link);
        }
        closedir(d);
    }
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                add(dir + "/" + e->d_name);
        closedir(d);
    }
    return total;
}

std::string g_tmp;  // the runs' private TMPDIR

// fair::InChild with the parent sampling the child's temporary files every 5 ms; the largest
// sample, and the child's own (r.tempBytes), end in r.tempBytes.
template <class Work>
auto InChildSampled(Work work) -> decltype(work()) {
    using Result = decltype(work());
    int fds[2];
    if (pipe(fds) != 0)
        std::exit(3);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        Result r = work();
        r.peakKb = PeakKb();
        if (write(fds[1], &r, sizeof r) != sizeof r)
            _exit(1);
        _exit(0);
    }
    close(fds[1]);
    const std::string id = std::to_string(pid);
    long long most = 0;
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 5) == 0)
        most = std::max(most, TempBytes(id, g_tmp));
    Result r{};
    if (read(fds[0], &r, sizeof r) != sizeof r)
        r = Result{};
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    r.tempBytes = std::max(r.tempBytes, most);
    return r;
}

// ---- The jumps --------------------------------------------------------------------------------

enum Group { kAbsolute, kFirstLast, kRelative1, kRelative1000, kRelative100000, kGroups, kUntimed = kGroups };
const char* const kGroupNames[] = {"ABSOLUTE", "FIRST/LAST in turn", "RELATIVE +-1", "RELATIVE +-1000",
                                   "RELATIVE +-100000"};

struct Jump {
    int group;
    SQLSMALLINT orientation;
    SQLLEN offset;
    long start;  // the row the rowset must start at
};

// Every jump of one run in order, the same on every side: the untimed ones place the cursor
// before a group of RELATIVE jumps, which go back and forth over their distance. Dynamic and
// mixed cursors number no rows (ABSOLUTE gives HY106): without numbered, no ABSOLUTE jumps, and
// the RELATIVE groups start from FIRST.
std::vector<Jump> Plan(long rows, bool numbered) {
    std::vector<Jump> out;
    std::mt19937 gen(kSeed);
    std::uniform_int_distribution<long> pick(1, rows - static_cast<long>(kRowset) + 1);
    for (int k = 0; numbered && k < kAbsoluteJumps; ++k) {
        const long t = pick(gen);
        out.push_back({kAbsolute, SQL_FETCH_ABSOLUTE, t, t});
    }
    for (int k = 0; k < kFirstLastJumps; ++k)
        out.push_back(k % 2 == 0 ? Jump{kFirstLast, SQL_FETCH_FIRST, 0, 1}
                                 : Jump{kFirstLast, SQL_FETCH_LAST, 0, rows - static_cast<long>(kRowset) + 1});
    for (int g = 0; g < 3; ++g) {
        const long d = kDistances[g];
        if (d + static_cast<long>(kRowset) > rows)
            continue;
        const long from = std::max(1L, rows / 2 - d / 2);
        if (numbered) {
            out.push_back({kUntimed, SQL_FETCH_ABSOLUTE, from, from});
        } else {
            out.push_back({kUntimed, SQL_FETCH_FIRST, 0, 1});
            if (from > 1)
                out.push_back({kUntimed, SQL_FETCH_RELATIVE, from - 1, from});
        }
        for (int k = 0; k < kRelativeJumps; ++k)
            out.push_back({kRelative1 + g, SQL_FETCH_RELATIVE, k % 2 == 0 ? d : -d, k % 2 == 0 ? from + d : from});
    }
    return out;
}

bool Numbered(const KindInfo* k) { return k == nullptr || k->kind == Kind::Static || k->kind == Kind::Keyset; }

// The fingerprint of the timed jumps' rowsets as the plan has them.
uint64_t PlanFingerprint(const std::vector<Jump>& plan, long rows, Text text, Dates dates) {
    fair::Fingerprint fp;
    for (const Jump& j : plan)
        if (j.group != kUntimed)
            for (long x = j.start; x < j.start + static_cast<long>(kRowset) && x <= rows; ++x)
                fair::ExpectRow(fp, x, text, dates);
    return fp.h;
}

// ---- Runs in child processes -----------------------------------------------------------------

// What one child reports (through a pipe: plain data only).
struct Result {
    bool failed = true;
    char why[200] = {};
    Span execute, first, walk;
    Span jumps[kGroups];
    int jumpCount[kGroups] = {};
    uint64_t walkFp = 0, jumpFp = 0;
    long rows = 0, offTarget = 0, rowset = 0, cursorType = -1;
    long peakKb = 0, peakWalk = 0;
    long long tempBytes = 0;
};

// The update runs' report.
struct Update {
    bool failed = true;
    char why[200] = {};
    Span span;
    long rows = 0;
    uint64_t fp = 0;  // the rows read back after the commit
    long peakKb = 0;
    long long tempBytes = 0;
};

template <class R>
R Refused(R r, const char* what, SQLSMALLINT type, SQLHANDLE h) {
    SQLCHAR state[6] = {}, msg[160] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    SQLGetDiagRec(type, h, 1, state, &native, msg, sizeof msg, &len);
    std::snprintf(r.why, sizeof r.why, "%s: %s %s", what, state, msg);
    r.failed = true;
    return r;
}

void SampleSelf(long long& most) { most = std::max(most, TempBytes("self", g_tmp)); }

SQLHSTMT Open(SQLHDBC dbc, const KindInfo* kind, SQLULEN concurrency, bool bookmarks, cursorbench::Columns& bound,
              SQLULEN& fetched, Result& info, std::vector<SQLULEN>* marks = nullptr,
              std::vector<SQLLEN>* markInd = nullptr) {
    return cursorbench::Prepare(dbc, kind != nullptr ? std::optional<SQLULEN>(kind->type) : std::nullopt, fetched,
                                info, [&](SQLHSTMT h) {
                                    if (kind != nullptr && kind->kind == Kind::Mixed)
                                        SQLSetStmtAttr(h, SQL_ATTR_KEYSET_SIZE,
                                                       reinterpret_cast<SQLPOINTER>(kMixedKeyset), 0);
                                    if (concurrency != SQL_CONCUR_READ_ONLY)
                                        SQLSetStmtAttr(h, SQL_ATTR_CONCURRENCY,
                                                       reinterpret_cast<SQLPOINTER>(concurrency), 0);
                                    if (bookmarks) {
                                        SQLSetStmtAttr(h, SQL_ATTR_USE_BOOKMARKS,
                                                       reinterpret_cast<SQLPOINTER>(SQL_UB_VARIABLE), 0);
                                        SQLBindCol(h, 0, SQL_C_BOOKMARK, marks->data(), sizeof(SQLULEN),
                                                   markInd->data());
                                    }
                                    bound.Bind(h);
                                });
}

// The forward-only walk (kind null: execute and walk on one clock), or a cursor's execute, first
// rowset, NEXT walk and jumps, each on its own clock.
Result Scroll(const std::string& path, Config c, Dates dates, const KindInfo* kind, const std::vector<Jump>& plan) {
    fair::Connection conn(fair::DriverName(c.lib), "DATABASENAME=" + path);
    Result r;
    cursorbench::Columns bound(kRowset, c.text, dates);
    SQLULEN fetched = 0;
    const SQLHSTMT st = Open(conn.dbc, kind, SQL_CONCUR_READ_ONLY, false, bound, fetched, r);
    fair::Fingerprint fp;
    const Timer all;
    if (!SQL_SUCCEEDED(SQLExecute(st)))
        return Refused(r, "execute", SQL_HANDLE_STMT, st);
    if (kind != nullptr) {
        all.Stop(r.execute);
        SampleSelf(r.tempBytes);
    }
    const Timer walk;
    SQLRETURN rc;
    bool first = kind != nullptr;
    while (SQL_SUCCEEDED(rc = SQLFetchScroll(st, SQL_FETCH_NEXT, 0))) {
        if (first) {
            walk.Stop(r.first);
            first = false;
        }
        for (SQLULEN k = 0; k < fetched; ++k)
            bound.Take(k, fp);
        r.rows += static_cast<long>(fetched);
    }
    if (rc != SQL_NO_DATA)
        return Refused(r, "fetch next", SQL_HANDLE_STMT, st);
    (kind != nullptr ? walk : all).Stop(r.walk);
    r.peakWalk = PeakKb();
    r.walkFp = fp.h;
    if (kind != nullptr) {
        SampleSelf(r.tempBytes);
        fair::Fingerprint jfp;
        for (const Jump& j : plan) {
            const Timer timer;
            if (!SQL_SUCCEEDED(SQLFetchScroll(st, j.orientation, j.offset)))
                return Refused(r, kGroupNames[j.group == kUntimed ? kAbsolute : j.group], SQL_HANDLE_STMT, st);
            if (fetched == 0 || bound.i[0] != j.start)
                ++r.offTarget;
            if (j.group == kUntimed)
                continue;
            for (SQLULEN k = 0; k < fetched; ++k)
                bound.Take(k, jfp);
            Span s;
            timer.Stop(s);
            r.jumps[j.group].wall += s.wall;
            r.jumps[j.group].cpu += s.cpu;
            ++r.jumpCount[j.group];
        }
        r.jumpFp = jfp.h;
        SampleSelf(r.tempBytes);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    r.failed = false;
    return r;
}

enum class Writer { ByKey, SetPosLock, SetPosValues, Bulk };
const char* WriterName(Writer w) {
    switch (w) {
    case Writer::ByKey: return "prepared UPDATE ... WHERE i = ?";
    case Writer::SetPosLock: return "SQLSetPos UPDATE per row, SQL_CONCUR_LOCK";
    case Writer::SetPosValues: return "SQLSetPos UPDATE per row, SQL_CONCUR_VALUES";
    case Writer::Bulk: return "SQLBulkOperations UPDATE_BY_BOOKMARK, per row";
    }
    return "";
}

// Row k of a rowset into row to of dst.
void CopyRow(const cursorbench::Columns& src, size_t k, cursorbench::Columns& dst, size_t to) {
    dst.i[to] = src.i[k];
    dst.b[to] = src.b[k];
    dst.x[to] = src.x[k];
    const size_t u = static_cast<size_t>(src.unit), ds = static_cast<size_t>(src.dateSize);
    std::memcpy(&dst.v20[to * 21 * u], &src.v20[k * 21 * u], 21 * u);
    std::memcpy(&dst.v100[to * 101 * u], &src.v100[k * 101 * u], 101 * u);
    std::memcpy(&dst.d[to * ds], &src.d[k * ds], ds);
    for (size_t c = 0; c < 6; ++c)
        dst.ind[c * dst.n + to] = src.ind[c * src.n + k];
}

// Rows 1..kUpdatedRows written back with their own values (autocommit off, the commit on the
// clock): by the driver's prepared UPDATE by key from values read first, or through the cursor
// by SQLSetPos or SQLBulkOperations on each fetched rowset (fetches off the clock). Then, off
// the clock, the rows are read back.
Update Write(const std::string& path, Config c, Dates dates, const KindInfo* kind, Writer w) {
    fair::Connection conn(fair::DriverName(c.lib), "DATABASENAME=" + path);
    SQLSetConnectAttr(conn.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    Update u;
    Result info;
    cursorbench::Columns bound(kRowset, c.text, dates);
    std::vector<SQLULEN> marks(kRowset);
    std::vector<SQLLEN> markInd(kRowset);
    SQLULEN fetched = 0;
    const bool byKey = w == Writer::ByKey;
    const SQLULEN concurrency = w == Writer::SetPosValues ? SQL_CONCUR_VALUES : SQL_CONCUR_LOCK;
    SQLHSTMT st = Open(conn.dbc, byKey ? nullptr : kind, byKey ? SQL_CONCUR_READ_ONLY : concurrency,
                       w == Writer::Bulk, bound, fetched, info, &marks, &markInd);
    if (!SQL_SUCCEEDED(SQLExecute(st)))
        return Refused(u, "execute", SQL_HANDLE_STMT, st);
    const auto add = [&u](const Span& s) {
        u.span.wall += s.wall;
        u.span.cpu += s.cpu;
    };
    if (byKey) {
        // Read the rows first, then update them one by one from a single-row copy.
        cursorbench::Columns all(kUpdatedRows, c.text, dates), one(1, c.text, dates);
        size_t got = 0;
        while (got < all.n && SQL_SUCCEEDED(SQLFetchScroll(st, SQL_FETCH_NEXT, 0)))
            for (SQLULEN k = 0; k < fetched && got < all.n; ++k)
                CopyRow(bound, k, all, got++);
        SQLCloseCursor(st);
        SQLFreeStmt(st, SQL_UNBIND);
        const SQLSMALLINT textType = c.text == Text::WChar ? SQL_C_WCHAR : SQL_C_CHAR;
        const SQLLEN unit = one.unit;
        char sql[sizeof kUpdateByKey];
        std::memcpy(sql, kUpdateByKey, sizeof sql);
        if (!SQL_SUCCEEDED(SQLPrepare(st, reinterpret_cast<SQLCHAR*>(sql), SQL_NTS)))
            return Refused(u, "prepare update", SQL_HANDLE_STMT, st);
        SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, one.b.data(), 0, nullptr);
        SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_FLOAT, 0, 0, one.x.data(), 0, nullptr);
        SQLBindParameter(st, 3, SQL_PARAM_INPUT, textType, SQL_VARCHAR, 20, 0, one.v20.data(), 21 * unit, &one.ind[3]);
        SQLBindParameter(st, 4, SQL_PARAM_INPUT, textType, SQL_VARCHAR, 100, 0, one.v100.data(), 101 * unit,
                         &one.ind[4]);
        if (dates == Dates::Struct)
            SQLBindParameter(st, 5, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 0, 0, one.d.data(), 0, nullptr);
        else
            SQLBindParameter(st, 5, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_TYPE_DATE, 10, 0, one.d.data(), 11, &one.ind[5]);
        SQLBindParameter(st, 6, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, one.i.data(), 0, nullptr);
        const Timer timer;
        for (size_t k = 0; k < got; ++k) {
            CopyRow(all, k, one, 0);
            if (!SQL_SUCCEEDED(SQLExecute(st)))
                return Refused(u, "update", SQL_HANDLE_STMT, st);
            ++u.rows;
        }
        if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, conn.dbc, SQL_COMMIT)))
            return Refused(u, "commit", SQL_HANDLE_DBC, conn.dbc);
        Span s;
        timer.Stop(s);
        add(s);
    } else {
        for (long start = 1; start <= kUpdatedRows; start += static_cast<long>(kRowset)) {
            // A bulk operation leaves no current rowset: NEXT has nowhere to go from, ABSOLUTE has.
            const SQLRETURN rc = w == Writer::Bulk ? SQLFetchScroll(st, SQL_FETCH_ABSOLUTE, start)
                                                   : SQLFetchScroll(st, SQL_FETCH_NEXT, 0);
            if (!SQL_SUCCEEDED(rc) || fetched == 0 || bound.i[0] != start)
                return Refused(u, "fetch", SQL_HANDLE_STMT, st);
            for (SQLULEN k = 0; k < fetched; ++k)
                bound.ind[k] = SQL_COLUMN_IGNORE;  // the key stays
            const Timer timer;
            if (w == Writer::Bulk) {
                if (!SQL_SUCCEEDED(SQLBulkOperations(st, SQL_UPDATE_BY_BOOKMARK)))
                    return Refused(u, "SQLBulkOperations", SQL_HANDLE_STMT, st);
            } else {
                for (SQLULEN k = 0; k < fetched; ++k)
                    if (!SQL_SUCCEEDED(
                            SQLSetPos(st, static_cast<SQLSETPOSIROW>(k + 1), SQL_UPDATE, SQL_LOCK_NO_CHANGE)))
                        return Refused(u, ("SQLSetPos of row " + std::to_string(start + static_cast<long>(k))).c_str(),
                                       SQL_HANDLE_STMT, st);
            }
            Span s;
            timer.Stop(s);
            add(s);
            u.rows += static_cast<long>(fetched);
        }
        const Timer timer;
        if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, conn.dbc, SQL_COMMIT)))
            return Refused(u, "commit", SQL_HANDLE_DBC, conn.dbc);
        Span s;
        timer.Stop(s);
        add(s);
        SampleSelf(u.tempBytes);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    // The rows as they are now, through a new forward-only statement.
    cursorbench::Columns back(kRowset, c.text, dates);
    Result readInfo;
    st = Open(conn.dbc, nullptr, SQL_CONCUR_READ_ONLY, false, back, fetched, readInfo);
    fair::Fingerprint fp;
    long seen = 0;
    if (!SQL_SUCCEEDED(SQLExecute(st)))
        return Refused(u, "read back", SQL_HANDLE_STMT, st);
    while (seen < kUpdatedRows && SQL_SUCCEEDED(SQLFetchScroll(st, SQL_FETCH_NEXT, 0)))
        for (SQLULEN k = 0; k < fetched && seen < kUpdatedRows; ++k, ++seen)
            back.Take(k, fp);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLEndTran(SQL_HANDLE_DBC, conn.dbc, SQL_COMMIT);
    u.fp = fp.h;
    u.failed = false;
    return u;
}

// ---- Checks and reports -----------------------------------------------------------------------

std::string CheckScroll(const Result& r, long rows, uint64_t walkFp, uint64_t jumpFp, const KindInfo* kind) {
    if (r.failed)
        return r.why[0] != '\0' ? r.why : "the run failed";
    if (r.rows != rows)
        return "read " + std::to_string(r.rows) + " rows";
    if (r.walkFp != walkFp)
        return "walked values differ from the generated ones";
    if (r.rowset != static_cast<long>(kRowset))
        return "rowset " + std::to_string(r.rowset) + " granted";
    if (kind == nullptr)
        return "";
    if (r.cursorType != static_cast<long>(kind->type))
        return "cursor type " + std::to_string(r.cursorType) + " after the prepare";
    if (r.offTarget != 0)
        return std::to_string(r.offTarget) + " jumps off their row";
    if (r.jumpFp != jumpFp)
        return "values after the jumps differ from the generated ones";
    return "";
}

std::string CheckUpdate(const Update& u, uint64_t expected) {
    if (u.failed)
        return u.why[0] != '\0' ? u.why : "the run failed";
    if (u.rows != kUpdatedRows)
        return "updated " + std::to_string(u.rows) + " rows";
    if (u.fp != expected)
        return "rows read back differ from the generated ones";
    return "";
}

// A figure for a report from a span of work over count units (its time per unit).
Figure PerUnit(const Span& s, double count, long peakKb) {
    return AsFigure({s.wall / std::max(count, 1.0), s.cpu / std::max(count, 1.0)}, peakKb);
}

// Goals beside measured medians: a row per goal and row count, a column per library, C type
// and date form; each cell the median over the repeats of a ratio, OVER where it misses.
class Goals {
public:
    void Add(const std::string& row, double limit, const std::string& column, double value, bool wrong) {
        if (std::find(rows_.begin(), rows_.end(), row) == rows_.end())
            rows_.push_back(row);
        if (std::find(columns_.begin(), columns_.end(), column) == columns_.end())
            columns_.push_back(column);
        limits_[row] = limit;
        Cell& c = cells_[{row, column}];
        c.values.push_back(value);
        c.wrong = c.wrong || wrong;
    }
    void Print() const {
        std::printf("\ncursor goals (%s; each cell the median over the repeats)\n\n| goal | limit |",
                    fair::ClockName());
        for (const auto& c : columns_)
            std::printf(" %s |", c.c_str());
        std::printf("\n|---|---|");
        for (size_t k = 0; k < columns_.size(); ++k)
            std::printf("---|");
        std::printf("\n");
        for (const auto& r : rows_) {
            std::printf("| %s | <= %.2gx |", r.c_str(), limits_.at(r));
            for (const auto& col : columns_) {
                auto it = cells_.find({r, col});
                if (it == cells_.end()) {
                    std::printf(" |");
                    continue;
                }
                const fair::Spread s = fair::Summarise(it->second.values);
                std::printf(" %.2fx%s%s |", s.median, s.median > limits_.at(r) ? " OVER" : "",
                            it->second.wrong ? " WRONG" : "");
            }
            std::printf("\n");
        }
        const char* tsv = std::getenv("BENCH_TSV");
        FILE* out = tsv != nullptr && *tsv != '\0' ? std::fopen(tsv, "a") : nullptr;
        if (out == nullptr)
            return;
        for (const auto& r : rows_)
            for (const auto& col : columns_) {
                auto it = cells_.find({r, col});
                if (it == cells_.end())
                    continue;
                const fair::Spread s = fair::Summarise(it->second.values);
                // No peak RSS here (0); the limit goes in the name, where compare.py finds it.
                std::fprintf(out,
                             "cursor goals\t%s (goal <= %gx)\t%s\t%.4f\t%.4f\t%.4f\t0\t0\t%s\t%s\tgoal's baseline\n",
                             r.c_str(), limits_.at(r), col.c_str(), s.median, s.min, s.max,
                             it->second.wrong ? "wrong" : "ok", fair::ClockName());
            }
        std::fclose(out);
    }

private:
    struct Cell {
        std::vector<double> values;
        bool wrong = false;
    };
    std::vector<std::string> rows_, columns_;
    std::map<std::string, double> limits_;
    std::map<std::pair<std::string, std::string>, Cell> cells_;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<long> counts;
    for (int k = 1; k < argc; ++k)
        counts.push_back(std::atol(argv[k]));
    if (counts.empty())
        counts = {200000, 1000000};
    for (long n : counts)
        if (n < kUpdatedRows) {
            std::fprintf(stderr, "cursor_bench: at least %ld rows\n", kUpdatedRows);
            return 1;
        }
    const cursorbench::Setup setup = cursorbench::SetUp("cursor-bench", VARNO_LIB_A, VARNO_LIB_W);
    const auto& [repeat, configs, dateForms, dir, a, w] = setup;
    // The spill files in a folder of their own, apart from the database files.
    g_tmp = dir + "/tmp";
    std::system(("mkdir -p " + g_tmp).c_str());
    setenv("TMPDIR", g_tmp.c_str(), 1);
    std::map<long, std::string> dbs;
    std::map<long, long long> dbBytes;
    std::map<std::pair<long, bool>, std::vector<Jump>> plans;  // rows, numbered
    for (long n : counts) {
        dbs[n] = dir + "/t" + std::to_string(n) + ".db";
        dbBytes[n] = CreateServerTable(dbs[n], n);
        for (bool numbered : {false, true})
            plans[{n, numbered}] = Plan(n, numbered);
    }
    std::printf("cursor_bench: rows");
    for (long n : counts)
        std::printf(" %ld (database %.1f MB)", n, static_cast<double>(dbBytes[n]) / 1e6);
    std::printf(", rowset %lu, keyset of the mixed cursor %ld, %d repeats\n  ANSI    %s\n  Unicode %s\n", kRowset,
                kMixedKeyset, repeat, a.c_str(), w.c_str());

    std::map<std::tuple<long, Text, Dates>, std::array<uint64_t, 3>> expected;  // walk, jumps unnumbered, numbered
    std::map<std::pair<Text, Dates>, uint64_t> updated;
    for (long n : counts)
        for (const Config& c : configs)
            for (Dates d : dateForms)
                if (expected.count({n, c.text, d}) == 0) {
                    expected[{n, c.text, d}] = {fair::ExpectedFingerprint(n, c.text, d),
                                                PlanFingerprint(plans[{n, false}], n, c.text, d),
                                                PlanFingerprint(plans[{n, true}], n, c.text, d)};
                    updated[{c.text, d}] = fair::ExpectedFingerprint(kUpdatedRows, c.text, d);
                }

    fair::Report walks("cursors vs forward-only walk", "forward-only walk");
    fair::Report jumps("cursor jumps vs one forward rowset", "one forward rowset");
    fair::Report writes("cursor updates vs UPDATE by key", "prepared UPDATE by key, per row");
    Goals goals;
    struct Memory {
        std::vector<double> peakKb, tempBytes;
    };
    std::map<std::tuple<std::string, std::string, long>, Memory> memory;  // kind, column, rows
    for (int rep = 0; rep < repeat; ++rep)
        for (long n : counts) {
            const std::string& db = dbs[n];
            for (Dates d : dateForms) {
                const std::string tail = ", " + std::to_string(n) + " rows (" + fair::DatesLabel(d) + ")";
                for (const Config& c : configs) {
                    const auto& [walkFp, jumpsUnnumbered, jumpsNumbered] = expected[{n, c.text, d}];
                    const std::string column = std::string(c.Label()) + ", " + fair::DatesLabel(d);
                    const Result fwd = InChildSampled([&] { return Scroll(db, c, d, nullptr, {}); });
                    const std::string fwdWrong = CheckScroll(fwd, n, walkFp, 0, nullptr);
                    const Figure fwdF = AsFigure(fwd.walk, fwd.peakKb);
                    const double rowsets = static_cast<double>(n) / static_cast<double>(kRowset);
                    const Figure oneRowset = PerUnit(fwd.walk, rowsets, fwd.peakKb);
                    const bool firstCount = n == counts.front();
                    Update byKey;
                    std::string byKeyWrong;
                    if (firstCount) {
                        byKey = InChildSampled([&] { return Write(db, c, d, nullptr, Writer::ByKey); });
                        byKeyWrong = CheckUpdate(byKey, updated[{c.text, d}]);
                    }
                    for (const KindInfo& k : kKinds) {
                        if (!Selected(k))
                            continue;
                        const std::string name = k.kind == Kind::Mixed ? "mixed (keyset 1000)" : k.name;
                        const bool numbered = Numbered(&k);
                        const Result r = InChildSampled([&] { return Scroll(db, c, d, &k, plans[{n, numbered}]); });
                        std::string wrong =
                            CheckScroll(r, n, walkFp, numbered ? jumpsNumbered : jumpsUnnumbered, &k);
                        if (wrong.empty())
                            wrong = fwdWrong;
                        const bool bad = !wrong.empty();
                        const Figure both =
                            AsFigure({r.execute.wall + r.walk.wall, r.execute.cpu + r.walk.cpu}, r.peakKb);
                        walks.Add(name + ": execute" + tail, c.Label(), AsFigure(r.execute, r.peakKb), fwdF, wrong);
                        walks.Add(name + ": NEXT walk" + tail, c.Label(), AsFigure(r.walk, r.peakKb), fwdF, wrong);
                        walks.Add(name + ": execute + NEXT walk" + tail, c.Label(), both, fwdF, wrong);
                        jumps.Add(name + ": first rowset after the execute" + tail, c.Label(),
                                  AsFigure(r.first, r.peakKb), oneRowset, wrong);
                        for (int g = 0; g < kGroups; ++g)
                            if (r.jumpCount[g] > 0 || r.failed)
                                jumps.Add(name + ": " + kGroupNames[g] + ", one jump" + tail, c.Label(),
                                          PerUnit(r.jumps[g], r.jumpCount[g], r.peakKb), oneRowset, wrong);
                        if (!r.failed && fair::Time(fwdF) > 0) {
                            goals.Add(name + " execute + NEXT walk / forward-only walk, " + std::to_string(n) + " rows",
                                      k.walkGoal, column, fair::Time(both) / fair::Time(fwdF), bad);
                            const double one = fair::Time(oneRowset);
                            for (int g : {kAbsolute, kFirstLast})
                                if (r.jumpCount[g] > 0)
                                    goals.Add(name + " " + kGroupNames[g] + " jump / one forward rowset, " +
                                                  std::to_string(n) + " rows",
                                              3, column, fair::Time(PerUnit(r.jumps[g], r.jumpCount[g], 0)) / one,
                                              bad);
                            const int far = r.jumpCount[kRelative100000] > 0 ? kRelative100000 : kRelative1000;
                            if ((k.kind == Kind::Dynamic || k.kind == Kind::Mixed) && r.jumpCount[far] > 0 &&
                                r.jumpCount[kRelative1] > 0)
                                goals.Add(name + " RELATIVE jump at " + std::to_string(kDistances[far - kRelative1]) +
                                              " / at 1, " + std::to_string(n) + " rows",
                                          1.5, column,
                                          fair::Time(PerUnit(r.jumps[far], r.jumpCount[far], 0)) /
                                              fair::Time(PerUnit(r.jumps[kRelative1], r.jumpCount[kRelative1], 0)),
                                          bad);
                            goals.Add(name + " temporary files / database file, " + std::to_string(n) + " rows", 1.5,
                                      column, static_cast<double>(r.tempBytes) / static_cast<double>(dbBytes[n]), bad);
                            Memory& m = memory[{name, column, n}];
                            m.peakKb.push_back(static_cast<double>(r.peakKb));
                            m.tempBytes.push_back(static_cast<double>(r.tempBytes));
                        }
                        if (!firstCount)
                            continue;
                        const Figure keyF = PerUnit(byKey.span, static_cast<double>(byKey.rows), byKey.peakKb);
                        for (Writer wr : {Writer::SetPosLock, Writer::SetPosValues, Writer::Bulk}) {
                            if (wr == Writer::Bulk && !numbered)
                                continue;  // no bookmarks where no rows are numbered (HY106)
                            const Update u = InChildSampled([&] { return Write(db, c, d, &k, wr); });
                            std::string uWrong = CheckUpdate(u, updated[{c.text, d}]);
                            if (uWrong.empty())
                                uWrong = byKeyWrong;
                            writes.Add(name + ": " + WriterName(wr) + tail, c.Label(),
                                       PerUnit(u.span, static_cast<double>(u.rows), u.peakKb), keyF, uWrong);
                            if (wr != Writer::Bulk && !u.failed && fair::Time(keyF) > 0)
                                goals.Add(name + " " + WriterName(wr) + " / UPDATE by key",
                                          wr == Writer::SetPosLock ? 3 : 5,
                                          column,
                                          fair::Time(PerUnit(u.span, static_cast<double>(u.rows), 0)) /
                                              fair::Time(keyF),
                                          !uWrong.empty());
                        }
                    }
                }
            }
        }
    walks.Print();
    jumps.Print();
    writes.Print();
    goals.Print();

    // The peak RSS must stay flat in the row count; the temporary files hold about the data.
    std::printf("\ncursor memory (medians): peak RSS KB and temporary-file MB at each row count\n\n"
                "| cursor | column |");
    for (long n : counts)
        std::printf(" peak KB, %ld rows | temp MB (x database) |", n);
    std::printf(" peak growth |\n|---|---|");
    for (size_t k = 0; k < counts.size(); ++k)
        std::printf("---|---|");
    std::printf("---|\n");
    std::map<std::pair<std::string, std::string>, bool> shown;
    for (const auto& [key, m] : memory) {
        const auto& [name, column, n0] = key;
        if (shown[{name, column}])
            continue;
        shown[{name, column}] = true;
        std::printf("| %s | %s |", name.c_str(), column.c_str());
        double lo = 0, hi = 0;
        for (long n : counts) {
            auto it = memory.find({name, column, n});
            if (it == memory.end()) {
                std::printf(" – | – |");
                continue;
            }
            const double peak = fair::Summarise(it->second.peakKb).median;
            const double temp = fair::Summarise(it->second.tempBytes).median;
            (n == counts.front() ? lo : hi) = peak;
            std::printf(" %.0f | %.1f (%.2fx) |", peak, temp / 1e6, temp / static_cast<double>(dbBytes[n]));
        }
        if (lo > 0 && hi > 0)
            std::printf(" %.2fx |\n", hi / lo);
        else
            std::printf(" – |\n");
    }
    std::system(("rm -rf " + dir).c_str());
    return 0;
}
