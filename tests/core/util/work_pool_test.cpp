#include "core/util/work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>

namespace quorvel {
namespace {

TEST(WorkPool, ResultsAndFailuresComeBackThroughTheFutures) {
    WorkPool pool(3);
    EXPECT_EQ(pool.size(), 3u);
    std::vector<std::future<int>> results;
    for (int i = 0; i < 200; ++i) results.push_back(pool.submit([i] { return i * i; }));
    auto failing = pool.submit([]() -> int { throw std::runtime_error("decode failed"); });
    for (int i = 0; i < 200; ++i) EXPECT_EQ(results[static_cast<std::size_t>(i)].get(), i * i);
    EXPECT_THROW(failing.get(), std::runtime_error);
    // A failed task leaves its worker running.
    EXPECT_EQ(pool.submit([] { return 7; }).get(), 7);
}

TEST(WorkPool, WorkersRunTasksSideBySideAndFinishTheQueueBeforeStopping) {
    std::atomic<int> done{0};
    std::set<std::thread::id> seen;
    std::mutex seenMutex;
    {
        WorkPool pool(2);
        // Two tasks that each wait for the other can only finish on two threads at once.
        std::atomic<int> arrived{0};
        auto meet = [&] {
            ++arrived;
            while (arrived.load() < 2) std::this_thread::yield();
            std::lock_guard guard(seenMutex);
            seen.insert(std::this_thread::get_id());
        };
        auto a = pool.submit(meet);
        auto b = pool.submit(meet);
        a.get();
        b.get();
        for (int i = 0; i < 50; ++i) (void)pool.submit([&] { ++done; });
    }
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(done.load(), 50);
}

}  // namespace
}  // namespace quorvel
