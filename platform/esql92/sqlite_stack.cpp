// How deep an application's statement may nest on the calling thread: the thread's stack,
// the limits the stack it has left allows (the nesting translate() refuses, SQLite's
// expression depth and compound terms), and the floor the authorizer keeps while SQLite
// compiles.
//
// SQLite compiles each level of an expression, each query joined by UNION, EXCEPT or
// INTERSECT and each nested query by a call of its own, and nothing in it watches its stack.
// So before each compile and each step of an application's statement (a step may compile
// again) the limits are set from the stack left below the caller: a thread of 256 KB gets
// small ones, a thread of 8 MB (the main thread, glibc's default threads) SQLite's own
// defaults, and a thread in between limits in proportion. A query nested in a query
// joined to others multiplies their costs, and a view's query is not in the statement's
// text at all: for those the authorizer, which SQLite asks at every query it compiles and
// every column it reads, refuses the statement once the stack left falls below the floor
// (the stack the deepest expression allowed still needs).
//
// Costs of one level, measured by painting the stack (bench/stack_bench.cpp, through unixODBC)
// with Debian's SQLite 3.40 on x86-64, prepare, execute and fetch of an application's
// statement:
//   - expression: at most 768 bytes (a chain of BETWEENs; IN 576, LIKE 448, AND, OR,
//     comparisons and arithmetic 400 in a select list, less in a WHERE clause, which SQLite
//     splits at AND and OR);
//   - compound query: 512 bytes (UNION, UNION ALL, EXCEPT, INTERSECT alike);
//   - nesting level: at most 2 KB (a common table expression whose EXISTS reads the one
//     before: the costliest measured; a plain one 336 bytes, one that groups 512, a nested
//     subquery 1.3 KB, a call nested in a call's argument 960 bytes with the select-list
//     inference's own level).
// Each is counted at 1.5 times its measure. The statement's fixed part (the parse, the
// planner, the description of its result, the authorizer; 5 KB for a plain query, the
// driver's frames included) is counted as kBaseStack, and a reserve of 64 KB beyond all of it stays
// unused. Half of the stack left past these goes to an expression, half to nesting or
// compound queries, each capped at SQLite's defaults.
//
// Figures through unixODBC on a forward-only cursor (release build): a 256 KB thread gets an
// expression depth of 68, 102 compound queries and a nesting of 26, and the deepest
// statement it then runs uses 115 KB; an 8 MB thread gets SQLite's 1,000 and 500, and a
// nesting of 1,380 (README, "Limits").
#include <pthread.h>

#include <algorithm>
#include <string>

#include "platform/esql92/sqlite_internal.h"

#if defined(__SANITIZE_ADDRESS__) || !defined(__OPTIMIZE__)
#define ESQL_STACK_UNOPTIMIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ESQL_STACK_UNOPTIMIZED 1
#endif
#endif

namespace esql::lite {

namespace {

// Costs of a level, with the safety factor of 1.5 applied (the measures are above).
constexpr size_t kExpressionLevel = 768 * 3 / 2;
constexpr size_t kCompoundTerm = 512 * 3 / 2;
#ifdef ESQL_STACK_UNOPTIMIZED
// A build with ASan or without optimization (the sanitizer builds): SQLite is the system's
// and keeps its frames, but the back-end's own grow several times over, at -O0 and with the
// sanitizer's red zones. The select-list inference, which recurses once per nesting level
// (up to kInferenceDepth), then takes up to 6.8 KB a level (a call nested in a call's
// argument; 960 bytes optimized), and a plain statement 13 KB in all (5 KB optimized).
constexpr size_t kNestingLevel = 7000 * 3 / 2;
constexpr size_t kBaseStack = 48 * 1024;
#else
constexpr size_t kNestingLevel = 2000 * 3 / 2;
constexpr size_t kBaseStack = 32 * 1024;
#endif
constexpr size_t kReserve = 64 * 1024;
// SQLite's defaults, the most a thread of any size gets.
constexpr int kDefaultExpressionDepth = 1000;
constexpr int kDefaultCompoundTerms = 500;
// The least every thread gets: an ordinary statement's expressions (the server's
// translations add a few levels) and a few nested queries.
constexpr int kLeastExpressionDepth = 16;
constexpr int kLeastCompoundTerms = 4;
constexpr size_t kLeastNesting = 4;
// A thread whose stack cannot be read (pthread_getattr_np failed, or the caller runs on a
// stack of its own making, outside the thread's) is taken to have this much left.
constexpr size_t kUnknownStackLeft = 160 * 1024;

// The calling thread's stack, asked once per thread: for the main thread glibc reads
// /proc/self/maps.
struct ThreadStack {
    bool asked = false;
    const char* low = nullptr;    // its lowest usable address
    const char* high = nullptr;   // the address above its top
};
thread_local ThreadStack tStack;

const ThreadStack& threadStack() {
    if (tStack.asked)
        return tStack;
    tStack.asked = true;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0)
        return tStack;
    void* addr = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0 && addr != nullptr && size > 0) {
        tStack.low = static_cast<const char*>(addr);
        tStack.high = tStack.low + size;
    }
    pthread_attr_destroy(&attr);
    return tStack;
}

int clampLimit(size_t n, int least, int most) {
    return static_cast<int>(std::clamp<size_t>(n, static_cast<size_t>(least), static_cast<size_t>(most)));
}

}  // namespace

size_t stackLeft() {
    const ThreadStack& s = threadStack();
    const char* here = static_cast<const char*>(__builtin_frame_address(0));
    if (s.low == nullptr || here <= s.low || here >= s.high)
        return kUnknownStackLeft;
    return static_cast<size_t>(here - s.low);
}

StackLimits stackLimits(size_t left) {
    // The reserve shrinks on a thread too small to keep it whole, so that an ordinary
    // statement still runs there.
    const size_t reserve = std::min(kReserve, left / 3);
    const size_t spare = left > reserve + kBaseStack ? left - reserve - kBaseStack : 0;
    StackLimits l;
    l.expressionDepth = clampLimit(spare / 2 / kExpressionLevel, kLeastExpressionDepth, kDefaultExpressionDepth);
    l.compoundTerms = clampLimit(spare / 2 / kCompoundTerm, kLeastCompoundTerms, kDefaultCompoundTerms);
    l.nesting = std::max(kLeastNesting, spare / 2 / kNestingLevel);
    l.floor = reserve + kBaseStack + static_cast<size_t>(l.expressionDepth) * kExpressionLevel;
    return l;
}

StackLimits stackLimits() { return stackLimits(stackLeft()); }

void applyStackLimits(sqlite3* db, const StackLimits& limits) {
    sqlite3_limit(db, SQLITE_LIMIT_EXPR_DEPTH, limits.expressionDepth);
    sqlite3_limit(db, SQLITE_LIMIT_COMPOUND_SELECT, limits.compoundTerms);
}

std::string nestedTooDeep(size_t levels) {
    return "the statement is nested more than " + std::to_string(levels) + " levels deep";
}

}  // namespace esql::lite
