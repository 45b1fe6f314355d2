// Runs a test's body on a thread of its own with a stack of a given size, as an application's
// worker thread calls the driver: a walk that recursed once per level of its input would
// overflow a small one (musl's default is 128 KB, a JVM thread's 512 KB to 1 MB). Or on a
// stack that is not the thread's own, as a coroutine runs (ucontext, boost.context).
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>
#include <ucontext.h>

#include <cstddef>
#include <functional>
#include <memory>

namespace teststack {

inline constexpr size_t kSmallStack = 256 * 1024;

inline void RunOnStack(size_t bytes, const std::function<void()>& body) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
    pthread_t thread;
    auto run = [](void* p) -> void* {
        (*static_cast<const std::function<void()>*>(p))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

// Runs body on a stack of `bytes` from the heap, switched to with swapcontext on the calling
// thread, and comes back when it returns.
inline void RunOnCoroutine(size_t bytes, const std::function<void()>& body) {
    static thread_local const std::function<void()>* current = nullptr;
    std::unique_ptr<char[]> stack(new char[bytes]);
    ucontext_t caller{}, coroutine{};
    ASSERT_EQ(getcontext(&coroutine), 0);
    coroutine.uc_stack.ss_sp = stack.get();
    coroutine.uc_stack.ss_size = bytes;
    coroutine.uc_link = &caller;
    current = &body;
    makecontext(&coroutine, [] { (*current)(); }, 0);
    ASSERT_EQ(swapcontext(&caller, &coroutine), 0);
    current = nullptr;
}

}  // namespace teststack
