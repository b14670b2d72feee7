#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrin {

// Fixed set of worker threads running submitted tasks in submission order.
// Shutdown stops accepting work, lets the workers finish every queued task (a queued
// command still owes its caller an answer) and joins them.
class TaskPool {
public:
    // Hardware threads, at least 2.
    static std::size_t defaultThreadCount();

    explicit TaskPool(std::size_t threads = defaultThreadCount());
    ~TaskPool();

    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Queues task; false (task dropped) once shutdown has begun. An exception escaping
    // a task is caught and written to standard error.
    bool submit(std::function<void()> task);

    // Idempotent. Must not be called from one of the pool's own workers.
    void shutdown();

    std::size_t size() const { return workers_.size(); }

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace tavrin
