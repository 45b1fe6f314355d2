// Stopping a statement of the SQLite back-end: the progress handler that stops the engine
// for a cancel request or past a deadline, the busy handler's part in the same stops and in
// the limit on lock waits, and the scope that turns the failure a stop causes into the
// stop's own failure.
//
// Why a progress handler and not sqlite3_interrupt: the interrupt flag of a connection stays
// set until no statement of it is active, and a cursor left open part-way keeps one active,
// so a late interrupt would stop the connection's next statements too. The handler stops only
// while a call is armed, and only for a request that call has not used up.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/esql92/sqlite_internal.h"

namespace esql::lite {

namespace {

// The reason a stop is due now, or None. The two relaxed loads are what every call of the
// progress handler pays while nothing is asked; the clock is read only under a deadline.
StopReason due(const StopControl& s) {
    if (s.cancel.load(std::memory_order_relaxed))
        return StopReason::Cancelled;
    const int64_t deadline = s.deadline.load(std::memory_order_relaxed);
    if (deadline != 0 && steadyNanos() >= deadline)
        return StopReason::TimedOut;
    return StopReason::None;
}

void noteStop(StopControl& s, StopReason why) {
    s.stopped = why;
}

// SQLite's progress handler: non-zero stops the running statement with SQLITE_INTERRUPT.
int onProgress(void* arg) {
    auto& s = *static_cast<StopControl*>(arg);
    if (!s.armed)
        return 0;
    const StopReason why = due(s);
    if (why == StopReason::None)
        return 0;
    if (s.keeping) {   // between two rows, if the row comes within the grace
        const int64_t now = steadyNanos();
        if (s.dueSince == 0)
            s.dueSince = now;
        if (now - s.dueSince < kKeepGraceNanos)
            return 0;
    }
    noteStop(s, why);
    return 1;
}

}  // namespace

int64_t steadyNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

uint32_t& connectTimeoutMs() {
    thread_local uint32_t ms = 0;
    return ms;
}

void installProgressHandler(sqlite3* db, StopControl& s) {
    s.db = db;
    sqlite3_progress_handler(db, kProgressSteps, onProgress, &s);
}

bool stopWaiting(StopControl& s, long long waitedMs, long long* delayMs) {
    if (s.armed) {
        if (const StopReason why = due(s); why != StopReason::None) {
            noteStop(s, why);
            return true;
        }
        const int64_t deadline = s.deadline.load(std::memory_order_relaxed);
        if (deadline != 0) {
            const long long left = (deadline - steadyNanos()) / 1000000 + 1;
            if (left < *delayMs)
                *delayMs = left;
        }
    }
    if (s.waitLimitMs > 0) {
        if (waitedMs >= s.waitLimitMs) {
            noteStop(s, StopReason::WaitTimedOut);
            return true;
        }
        if (s.waitLimitMs - waitedMs < *delayMs)
            *delayMs = s.waitLimitMs - waitedMs;
    }
    return false;
}

bool StopKeeping::due() {
    if (!s_.armed)
        return false;
    const StopReason why = esql::lite::due(s_);
    if (why == StopReason::None)
        return false;
    noteStop(s_, why);
    return true;
}

bool stopDueNow(StopControl& s) {
    if (!s.armed)
        return false;
    const StopReason why = due(s);
    if (why == StopReason::None)
        return false;
    noteStop(s, why);
    return true;
}

struct CompileWatch::Watcher {
    std::mutex mu;
    std::condition_variable cv;
    bool compiling = true;
    StopReason stoppedBy = StopReason::None;   // set by the thread, read after it is joined
    std::thread thread;
};

CompileWatch::CompileWatch(StopControl& s, sqlite3* db, size_t textBytes) : s_(s) {
    if (!s.armed || textBytes < kWatchedCompileBytes)
        return;
    for (sqlite3_stmt* st = sqlite3_next_stmt(db, nullptr); st != nullptr; st = sqlite3_next_stmt(db, st))
        if (sqlite3_stmt_busy(st))
            return;
    try {
        w_ = std::make_unique<Watcher>();
        Watcher* w = w_.get();
        StopControl* sc = &s;
        w->thread = std::thread([w, sc, db] {
            std::unique_lock<std::mutex> lock(w->mu);
            while (w->compiling) {
                // The cancel request and the deadline are atomics any thread may read.
                if (const StopReason why = due(*sc); why != StopReason::None) {
                    w->stoppedBy = why;
                    sqlite3_interrupt(db);
                    return;
                }
                w->cv.wait_for(lock, std::chrono::milliseconds(5));
            }
        });
    } catch (...) {
        w_.reset();   // no thread: the compile runs unwatched
    }
}

CompileWatch::~CompileWatch() {
    if (!w_)
        return;
    {
        std::lock_guard<std::mutex> lock(w_->mu);
        w_->compiling = false;
    }
    w_->cv.notify_one();
    w_->thread.join();
    if (w_->stoppedBy != StopReason::None)
        noteStop(s_, w_->stoppedBy);
}

StopScope::StopScope(StopControl& s, Outcome& o, const char* what)
    : s_(s), o_(o), what_(what), wasArmed_(s.armed) {
    s_.armed = true;
    s_.stopped = StopReason::None;
}

StopScope::~StopScope() {
    s_.armed = wasArmed_;
    const StopReason why = s_.stopped;
    s_.stopped = StopReason::None;
    // A stop whose failure the back-end took in its stride (none does today) leaves the
    // request for the next statement.
    if (why == StopReason::None || !o_.failed())
        return;
    if (why == StopReason::Cancelled)
        s_.cancel.store(false, std::memory_order_relaxed);
    // The stop's failure replaces the engine's ("interrupted", "database is locked"). A
    // transaction SQLite rolled back for it is told after it, as for any failure (TxnWatch).
    o_.messages.clear();
    o_.code = 0;
    const std::string what = what_;
    try {
        switch (why) {
        case StopReason::Cancelled: failWith(o_, ESQL_ERR_CANCELLED, what + " was cancelled"); break;
        case StopReason::TimedOut: failWith(o_, ESQL_ERR_TIMEOUT, what + " ran past its timeout"); break;
        default:
            failWith(o_, ESQL_ERR_WAIT_TIMEOUT,
                     what + " waited past the connection timeout for another process's lock on the database");
            break;
        }
    } catch (...) {
        // No memory for the texts: the code alone tells the failure.
        o_.code = why == StopReason::Cancelled ? ESQL_ERR_CANCELLED
                  : why == StopReason::TimedOut ? ESQL_ERR_TIMEOUT
                                                : ESQL_ERR_WAIT_TIMEOUT;
    }
}

}  // namespace esql::lite
