/*
 * Runs submitted tasks on a fixed set of threads that share one locked queue. Tasks are taken in
 * submit order but may overlap. Shutdown refuses new tasks, lets the workers drain the queue and
 * then joins them.
 */
#include "shell/core/task_pool.h"

#include <algorithm>
#include <exception>
#include <iostream>

namespace tavrin {

std::size_t TaskPool::defaultThreadCount() {
    // hardware_concurrency may return 0 when the count is unknown; the result is then 2.
    return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

TaskPool::TaskPool(std::size_t threads) {
    threads = std::max<std::size_t>(1, threads);
    workers_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { run(); });
}

TaskPool::~TaskPool() { shutdown(); }

bool TaskPool::submit(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
    return true;
}

// Can be repeated, as joined threads are skipped. A task must not call it, since a worker cannot
// join itself.
void TaskPool::shutdown() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& worker : workers_)
        if (worker.joinable()) worker.join();
}

void TaskPool::run() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping and drained
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        // Runs without the lock, so a task may submit others.
        try {
            task();
        } catch (const std::exception& e) {
            std::cerr << "[tavrin-desktop] task failed: " << e.what() << '\n';
        } catch (...) {
            std::cerr << "[tavrin-desktop] task failed\n";
        }
    }
}

}  // namespace tavrin
