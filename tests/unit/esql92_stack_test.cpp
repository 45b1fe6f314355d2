// The embedded server's limits of depth by the stack a thread has left (sqlite_stack.cpp):
// SQLite's defaults on a large stack, less in proportion on a smaller one, and at every size
// a floor that an ordinary statement's compile starts above and that leaves the deepest
// expression allowed its room.
#include <gtest/gtest.h>
#include <alloca.h>

#include "platform/esql92/sqlite_internal.h"
#include "tests/thread_stack.h"

namespace {

using esql::lite::StackLimits;
using esql::lite::stackLimits;

constexpr size_t kKb = 1024;

TEST(Esql92StackLimits, FollowTheStackLeftUpToSQLiteDefaults) {
    const StackLimits large = stackLimits(8 * 1024 * kKb);
    EXPECT_EQ(large.expressionDepth, 1000);
    EXPECT_EQ(large.compoundTerms, 500);
    // No stricter than SQLite's parser, which refuses about 95 nested parentheses.
    EXPECT_GE(large.nesting, 100u);
    StackLimits before{};
    for (size_t left = 16 * kKb; left <= 16 * 1024 * kKb; left += left / 4) {
        const StackLimits l = stackLimits(left);
        EXPECT_GE(l.expressionDepth, before.expressionDepth) << left;
        EXPECT_GE(l.compoundTerms, before.compoundTerms) << left;
        EXPECT_GE(l.nesting, before.nesting) << left;
        // A compile starts with the floor a tenth of the stack below it or more, from a
        // thread of about 192 KB up.
        if (left >= 160 * kKb) {
            EXPECT_LT(l.floor + left / 10, left) << left;
        }
        EXPECT_GE(l.expressionDepth, 16) << left;
        EXPECT_GE(l.compoundTerms, 4) << left;
        before = l;
    }
    // A 256 KB thread, with the application's and the driver's frames above.
    const StackLimits small = stackLimits(240 * kKb);
    EXPECT_LT(small.expressionDepth, 100);
    EXPECT_LT(small.compoundTerms, 150);
    EXPECT_LT(small.nesting, 32u);
}

// The stack left with `bytes` more of it in use.
__attribute__((noinline)) size_t LeftBelow(size_t bytes) {
    auto* pad = static_cast<volatile char*>(alloca(bytes));
    pad[0] = 0;
    const size_t left = esql::lite::stackLeft();
    pad[bytes - 1] = 0;
    return left;
}

TEST(Esql92StackLimits, ReadTheCallingThreadsStack) {
    for (size_t size : {256 * kKb, 1024 * kKb, 8 * 1024 * kKb}) {
        teststack::RunOnStack(size, [&] {
            const size_t left = esql::lite::stackLeft();
            EXPECT_LT(left, size) << size;
#ifndef __SANITIZE_THREAD__
            // ThreadSanitizer's runtime takes much of a new thread's stack before it runs.
            EXPECT_GT(left, size - 64 * kKb) << size;
#endif
            // Below 8 KB more of the same thread's stack, 8 KB less is left.
            EXPECT_LE(LeftBelow(8 * kKb), left - 8 * kKb) << size;
        });
    }
    // The main thread's stack is read from the process's maps.
    EXPECT_GT(esql::lite::stackLeft(), 1024 * kKb);
}

// On a stack that is not the thread's own (a coroutine's) the stack cannot be measured:
// what a call used since the back-end's entry counts against kUnknownStackLeft, so the
// smallest limits apply and the floor still comes nearer as the stack is used.
TEST(Esql92StackLimits, CountFromTheEntryOnAStackNotTheThreads) {
    using esql::lite::kUnknownStackLeft;
    for (size_t size : {256 * kKb, 1024 * kKb}) {
        teststack::RunOnCoroutine(size, [&] {
            EXPECT_EQ(esql::lite::stackLeft(), kUnknownStackLeft) << size;   // no entry marked
            esql::lite::StackEntry entry;
            const size_t left = esql::lite::stackLeft();
            EXPECT_LE(left, kUnknownStackLeft) << size;
            EXPECT_GT(left, kUnknownStackLeft - 4 * kKb) << size;
            EXPECT_LE(LeftBelow(8 * kKb), left - 8 * kKb) << size;
            // Past what is assumed left, nothing is: the floor refuses every compile.
            EXPECT_EQ(LeftBelow(kUnknownStackLeft + 8 * kKb), 0u) << size;
            const StackLimits l = stackLimits(left);
            EXPECT_LT(l.nesting, 16u);
            EXPECT_LT(l.viewDepth, 32u);
            EXPECT_LT(l.triggerDepth, 16);
            {
                esql::lite::StackEntry inner;   // an inner mark does not move the entry
                EXPECT_LE(esql::lite::stackLeft(), left);
            }
        });
    }
    // A thread's own stack is measured, marks or not.
    esql::lite::StackEntry entry;
    EXPECT_GT(esql::lite::stackLeft(), 1024 * kKb);
}

// The limits of views and triggers follow the stack as the others do, up to SQLite's
// trigger depth.
TEST(Esql92StackLimits, ViewsAndTriggersFollowTheStack) {
    const StackLimits large = stackLimits(8 * 1024 * kKb);
    EXPECT_EQ(large.triggerDepth, 1000);
    EXPECT_GE(large.viewDepth, 1000u);
    const StackLimits small = stackLimits(120 * kKb);
    EXPECT_GE(small.viewDepth, 4u);
    EXPECT_GE(small.triggerDepth, 4);
    EXPECT_LT(small.viewDepth, large.viewDepth);
    EXPECT_LT(small.triggerDepth, 100);
}

}  // namespace
