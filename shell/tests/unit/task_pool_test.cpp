/*
 * Checks that TaskPool runs tasks in parallel, survives exceptions and finishes queued work before
 * it stops. Counters are read only after shutdown or the destructor has waited for the workers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "shell/core/task_pool.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;

TEST(TaskPool, AtLeastTwoThreads) {
    EXPECT_GE(TaskPool::defaultThreadCount(), 2u);
    TaskPool pool;
    EXPECT_EQ(pool.size(), TaskPool::defaultThreadCount());
}

TEST(TaskPool, TasksRunConcurrently) {
    TaskPool pool(2);
    // Two tasks that each wait for the other: only completes with two workers.
    std::promise<void> a, b;
    // Shared futures can be copied into the tasks. With a single worker the first task would time
    // out and only the second would count, giving 1.
    auto fa = a.get_future().share();
    auto fb = b.get_future().share();
    std::atomic<int> done{0};
    ASSERT_TRUE(pool.submit([&, fb] {
        a.set_value();
        if (fb.wait_for(5s) == std::future_status::ready) ++done;
    }));
    ASSERT_TRUE(pool.submit([&, fa] {
        b.set_value();
        if (fa.wait_for(5s) == std::future_status::ready) ++done;
    }));
    pool.shutdown();
    EXPECT_EQ(done, 2);
}

// The short sleeps make it likely that tasks are still queued when shutdown begins.
TEST(TaskPool, ShutdownDrainsQueuedTasksThenRefusesNewOnes) {
    std::atomic<int> ran{0};
    TaskPool pool(2);
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(pool.submit([&] {
            std::this_thread::sleep_for(100us);
            ++ran;
        }));
    pool.shutdown();
    EXPECT_EQ(ran, 200);
    EXPECT_FALSE(pool.submit([&] { ++ran; }));
    pool.shutdown();  // idempotent
    EXPECT_EQ(ran, 200);
}

TEST(TaskPool, AThrowingTaskDoesNotStopItsWorker) {
    TaskPool pool(1);
    std::atomic<int> ran{0};
    ASSERT_TRUE(pool.submit([] { throw std::runtime_error("x"); }));
    // An int is not a std::exception, so the worker must catch other types too.
    ASSERT_TRUE(pool.submit([] { throw 1; }));
    ASSERT_TRUE(pool.submit([&] { ++ran; }));
    pool.shutdown();
    EXPECT_EQ(ran, 1);
}

TEST(TaskPool, DestructorJoinsWorkers) {
    // Declared before the pool, since the tasks refer to it until the workers are joined.
    std::atomic<int> ran{0};
    {
        TaskPool pool(3);
        for (int i = 0; i < 10; ++i) ASSERT_TRUE(pool.submit([&] { ++ran; }));
    }
    EXPECT_EQ(ran, 10);
}

}  // namespace
}  // namespace tavrin
