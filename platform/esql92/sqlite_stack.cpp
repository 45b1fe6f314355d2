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
//   - view read by a view: 452 bytes (SQLite copies and expands its query before the
//     authorizer is asked anything; counted at 512);
//   - trigger fired by a trigger's statement: 1280 bytes (its program compiles inside the
//     one before).
// Each is counted at 1.5 times its measure. The statement's fixed part (the parse, the
// planner, the description of its result, the authorizer; 5 KB for a plain query, the
// driver's frames included) is counted as kBaseStack, and a reserve of 64 KB beyond all of it stays
// unused. Half of the stack left past these goes to an expression, half to nesting or
// compound queries, each capped at SQLite's defaults.
//
// Views and triggers take the same half as nesting: a statement whose text names a view
// nested deeper than viewDepth is refused before it compiles (the schema's depths, read from
// sqlite_schema, kept per schema version), and SQLite's trigger depth is set to triggerDepth.
//
// Figures through unixODBC on a forward-only cursor (release build): a 256 KB thread gets an
// expression depth of 68, 102 compound queries and a nesting of 26, and the deepest
// statement it then runs uses 115 KB; an 8 MB thread gets SQLite's 1,000 and 500, and a
// nesting of 1,380 (README, "Limits").
//
// A stack that cannot be measured (pthread_getattr_np failed, or the frame lies outside the
// thread's stack: a coroutine's, a signal stack) is taken to have kUnknownStackLeft at the
// back-end's entry, which each call marks (StackEntry): the stack used since counts against
// it, so such a stack gets the smallest limits and the authorizer's floor still trips.
#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <unordered_map>
#include <vector>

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
// A view read by a view: SQLite copies and expands its query by a call per level.
constexpr size_t kViewLevel = 512 * 3 / 2;
// A trigger whose statement fires another: its program compiles inside the one before.
constexpr size_t kTriggerLevel = 1280 * 3 / 2;
constexpr int kDefaultTriggerDepth = 1000;
constexpr int kLeastTriggerDepth = 4;
constexpr size_t kLeastViewDepth = 4;

// The calling thread's stack, asked once per thread: for the main thread glibc reads
// /proc/self/maps.
struct ThreadStack {
    bool asked = false;
    const char* low = nullptr;    // its lowest usable address
    const char* high = nullptr;   // the address above its top
};
thread_local ThreadStack tStack;
// The frame of the back-end's outermost entry on this thread (StackEntry); null outside.
thread_local const char* tEntry = nullptr;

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
    if (s.low != nullptr && here > s.low && here < s.high)
        return static_cast<size_t>(here - s.low);
    // A stack that cannot be measured: what the call used since its entry counts against
    // what is assumed left there. An entry above this frame by more than that, or below it
    // (marked on another stack), leaves nothing: the least limits, and the floor refuses.
    const char* entry = tEntry != nullptr ? tEntry : here;
    if (entry < here || static_cast<size_t>(entry - here) >= kUnknownStackLeft)
        return 0;
    return kUnknownStackLeft - static_cast<size_t>(entry - here);
}

StackEntry::StackEntry() : outermost_(tEntry == nullptr) {
    if (outermost_)
        tEntry = static_cast<const char*>(__builtin_frame_address(0));
}

StackEntry::~StackEntry() {
    if (outermost_)
        tEntry = nullptr;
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
    l.triggerDepth = clampLimit(spare / 2 / kTriggerLevel, kLeastTriggerDepth, kDefaultTriggerDepth);
    l.viewDepth = std::max(kLeastViewDepth, spare / 2 / kViewLevel);
    l.floor = reserve + kBaseStack + static_cast<size_t>(l.expressionDepth) * kExpressionLevel;
    return l;
}

StackLimits stackLimits() { return stackLimits(stackLeft()); }

void applyStackLimits(sqlite3* db, const StackLimits& limits) {
    sqlite3_limit(db, SQLITE_LIMIT_EXPR_DEPTH, limits.expressionDepth);
    sqlite3_limit(db, SQLITE_LIMIT_COMPOUND_SELECT, limits.compoundTerms);
    sqlite3_limit(db, SQLITE_LIMIT_TRIGGER_DEPTH, limits.triggerDepth);
}

std::string nestedTooDeep(size_t levels) {
    return "the statement is nested more than " + std::to_string(levels) + " levels deep";
}

std::string triggersTooDeep(int levels) {
    return "the statement fires triggers nested more than " + std::to_string(levels) + " levels deep";
}

std::string viewsTooDeep(size_t levels) {
    return "the statement reads views nested more than " + std::to_string(levels) + " levels deep";
}

namespace {

// Both schemas' versions in one number; -1 when either cannot be read.
int64_t schemaVersions(sqlite3* db) {
    int64_t sum = 0;
    for (const char* pragma : {"PRAGMA PUB.schema_version", "PRAGMA temp.schema_version"}) {
        sqlite3_stmt* s = nullptr;
        int64_t v = -1;
        if (sqlite3_prepare_v2(db, pragma, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
            v = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
        if (v < 0)
            return -1;
        sum = sum * 1000003 + v;
    }
    return sum;
}

std::string upper(std::string s) {
    for (char& ch : s)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

// The names a text mentions (identifiers, quoted or not), upper-case. A column named as a
// view counts as reading it: the depth found is never less than the true one.
std::vector<std::string> namesIn(std::string_view sql, const std::vector<Token>& tokens) {
    std::vector<std::string> names;
    for (const Token& t : tokens)
        if (t.kind == Token::Ident || t.kind == Token::Quoted)
            names.push_back(upper(tokenName(sql, t)));
    return names;
}

// Reads the schema's views and triggers and works out each one's depth without recursing
// (a chain may be thousands of views long). A cycle (a column named as a view that reads
// the first) adds nothing past its first turn. False when the schema cannot be read.
bool readDepths(sqlite3* db, SchemaDepths& d) {
    struct Node {
        size_t weight;                    // 1 for a view, 0 for a table's triggers
        std::vector<std::string> reads;   // the names its queries mention
    };
    std::unordered_map<std::string, Node> nodes;
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(db,
                                "SELECT type, name, tbl_name, sql FROM PUB.sqlite_schema WHERE type IN ('view', 'trigger')"
                                " UNION ALL SELECT type, name, tbl_name, sql FROM temp.sqlite_schema"
                                " WHERE type IN ('view', 'trigger')",
                                -1, &s, nullptr);
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
        if ((rc = sqlite3_step(s)) != SQLITE_ROW)
            break;
        auto text = [&](int i) {
            const unsigned char* p = sqlite3_column_text(s, i);
            return p ? std::string(reinterpret_cast<const char*>(p)) : std::string();
        };
        const bool view = text(0) == "view";
        Node& n = nodes[upper(text(view ? 1 : 2))];
        if (view)
            n.weight = 1;
        const std::string body = text(3);
        for (std::string& name : namesIn(body, tokenize(body)))
            n.reads.push_back(std::move(name));
    }
    sqlite3_finalize(s);
    if (rc != SQLITE_DONE)
        return false;
    d.depthOf.clear();
    enum : uint8_t { Unseen, OnPath, Done };
    std::unordered_map<std::string, uint8_t> state;
    struct Frame {
        const std::string* name;
        const Node* node;
        size_t next = 0;
        size_t deepest = 0;
    };
    for (const auto& [root, rootNode] : nodes) {
        if (state[root] == Done)
            continue;
        std::vector<Frame> path{{&root, &rootNode}};
        state[root] = OnPath;
        while (!path.empty()) {
            Frame& f = path.back();
            if (f.next < f.node->reads.size()) {
                const std::string& name = f.node->reads[f.next++];
                auto it = nodes.find(name);
                if (it == nodes.end() || &it->second == f.node)
                    continue;
                uint8_t& st = state[name];
                if (st == Done)
                    f.deepest = std::max(f.deepest, d.depthOf[name]);
                else if (st == Unseen) {
                    st = OnPath;
                    path.push_back({&it->first, &it->second});
                }
                continue;
            }
            const size_t depth = f.node->weight + f.deepest;
            d.depthOf[*f.name] = depth;
            state[*f.name] = Done;
            path.pop_back();
            if (!path.empty())
                path.back().deepest = std::max(path.back().deepest, depth);
        }
    }
    return true;
}

}  // namespace

bool viewsWithinLimits(sqlite3* db, SchemaDepths& depths, const StatementReading& reading, const StackLimits& limits,
                       std::string& refusal) {
    const int64_t version = schemaVersions(db);
    if (version < 0)
        return true;
    if (version != depths.version) {
        depths.version = -1;
        if (!readDepths(db, depths))
            return true;
        depths.version = version;
    }
    if (depths.depthOf.empty())
        return true;
    size_t deepest = 0;
    for (const std::string& name : namesIn(reading.sql, reading.tokens)) {
        auto it = depths.depthOf.find(name);
        if (it != depths.depthOf.end())
            deepest = std::max(deepest, it->second);
    }
    const StatementForm form = reading.shape.form;
    // A DROP expands nothing: a view too deep for this thread can still go.
    if (form == StatementForm::Drop)
        return true;
    if (form == StatementForm::CreateView) {
        // The new view reads the deepest it names: one level more.
        const size_t most = std::min(limits.viewDepth, kMostViewDepth);
        if (deepest + 1 > most) {
            refusal = viewsTooDeep(most);
            return false;
        }
        return true;
    }
    if (deepest > limits.viewDepth) {
        refusal = viewsTooDeep(limits.viewDepth);
        return false;
    }
    return true;
}

std::string floorRefusal(sqlite3* db, const std::string& tooDeepIn, const StackLimits& limits) {
    if (tooDeepIn.empty())
        return "";
    sqlite3_stmt* s = nullptr;
    bool trigger = false;
    if (sqlite3_prepare_v2(db,
                           "SELECT 1 FROM PUB.sqlite_schema WHERE type = 'trigger' AND name = ?1"
                           " UNION ALL SELECT 1 FROM temp.sqlite_schema WHERE type = 'trigger' AND name = ?1",
                           -1, &s, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(s, 1, tooDeepIn.c_str(), -1, SQLITE_STATIC);
        trigger = sqlite3_step(s) == SQLITE_ROW;
    }
    sqlite3_finalize(s);
    return trigger ? triggersTooDeep(limits.triggerDepth) : "";
}

}  // namespace esql::lite
