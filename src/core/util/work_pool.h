#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace quorvel {

// A fixed set of worker threads for CPU-bound work that splits into independent pieces, such as
// decoding the rows of a cold listing. Tasks start in the order they were submitted. Safe to use from
// any thread; `mutex_` guards the queue and the stopping flag.
class WorkPool {
public:
    explicit WorkPool(std::size_t threads);
    // Runs what is queued, then joins the workers.
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    std::size_t size() const { return threads_.size(); }

    // Runs `task` on a worker; the future carries its result or its exception.
    template <typename Task>
    auto submit(Task&& task) -> std::future<std::invoke_result_t<std::decay_t<Task>&>> {
        using Result = std::invoke_result_t<std::decay_t<Task>&>;
        auto packaged = std::make_shared<std::packaged_task<Result()>>(std::forward<Task>(task));
        auto future = packaged->get_future();
        enqueue([packaged] { (*packaged)(); });
        return future;
    }

    // The process's pool: one worker per core, at least two, started on first use.
    static WorkPool& shared();

private:
    void enqueue(std::function<void()> job);
    void run();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// Tasks that may read the caller's locals: every one is waited for before the group goes, whether the
// caller returns or unwinds from a task's exception, so none outlives what it reads.
template <typename Result>
class TaskGroup {
public:
    explicit TaskGroup(WorkPool& pool) : pool_(pool) {}
    ~TaskGroup() {
        for (auto& future : futures_) {
            if (future.valid()) future.wait();
        }
    }
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    template <typename Task>
    void submit(Task&& task) {
        // Room first: a task is never queued without its future kept here.
        futures_.emplace_back();
        try {
            futures_.back() = pool_.submit(std::forward<Task>(task));
        } catch (...) {
            futures_.pop_back();
            throw;
        }
    }
    std::size_t size() const { return futures_.size(); }
    // The i-th task's result, or its exception, once it has ended.
    Result get(std::size_t i) { return futures_[i].get(); }

private:
    WorkPool& pool_;
    std::vector<std::future<Result>> futures_;
};

}  // namespace quorvel
