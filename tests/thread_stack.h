// Runs a test's body on a thread of its own with a stack of a given size, as an application's
// worker thread calls the driver: a walk that recursed once per level of its input would
// overflow a small one (musl's default is 128 KB, a JVM thread's 512 KB to 1 MB).
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <functional>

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

}  // namespace teststack
