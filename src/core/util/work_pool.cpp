/*
 * Runs queued jobs on a fixed set of threads that start in the constructor. enqueue appends under
 * mutex_ and wakes one worker, and each worker pops from the front and runs the job outside the
 * lock. The destructor sets stopping_, and the workers leave only once the queue is empty.
 */
#include "core/util/work_pool.h"

#include <algorithm>

namespace quorvel {

WorkPool::WorkPool(std::size_t threads) {
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

WorkPool::~WorkPool() {
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (auto& thread : threads_) thread.join();
}

WorkPool& WorkPool::shared() {
    // hardware_concurrency may report 0, which the floor of 2 covers.
    static WorkPool pool(std::max<std::size_t>(2, std::thread::hardware_concurrency()));
    return pool;
}

void WorkPool::enqueue(std::function<void()> job) {
    {
        std::lock_guard guard(mutex_);
        queue_.push_back(std::move(job));
    }
    ready_.notify_one();
}

void WorkPool::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock guard(mutex_);
            ready_.wait(guard, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, and nothing left
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        job();  // a packaged task keeps its own exception
    }
}

}  // namespace quorvel
