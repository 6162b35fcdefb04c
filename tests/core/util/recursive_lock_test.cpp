#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "core/util/recursive_lock.h"

namespace quorvel {
namespace {

bool otherThreadCanTake(RecursiveLock& lock) {
    return std::async(std::launch::async, [&] {
               if (!lock.try_lock()) return false;
               lock.unlock();
               return true;
           }).get();
}

TEST(RecursiveLockTest, ReentersAndExcludesOtherThreadsUntilFullyUnlocked) {
    RecursiveLock lock;
    lock.lock();
    lock.lock();
    EXPECT_EQ(lock.heldDepth(), 2u);
    EXPECT_FALSE(otherThreadCanTake(lock));
    lock.unlock();
    EXPECT_FALSE(otherThreadCanTake(lock));
    lock.unlock();
    EXPECT_EQ(lock.heldDepth(), 0u);
    EXPECT_TRUE(otherThreadCanTake(lock));
}

TEST(RecursiveLockTest, SuspensionLetsOthersInAndRestoresTheSameDepth) {
    RecursiveLock lock;
    lock.lock();
    lock.lock();
    lock.lock();
    std::atomic<bool> otherInside{false};
    std::promise<void> otherHolds;
    std::promise<void> letGo;
    std::thread other;
    {
        RecursiveLock::Suspension suspended(lock);
        EXPECT_EQ(lock.heldDepth(), 0u);
        other = std::thread([&] {
            std::lock_guard guard(lock);
            otherInside = true;
            otherHolds.set_value();
            letGo.get_future().wait();
            otherInside = false;  // still holding: a restore that did not wait can see true
        });
        otherHolds.get_future().wait();
        EXPECT_TRUE(otherInside);
        letGo.set_value();
    }  // waits here until the other thread has let go
    EXPECT_FALSE(otherInside);
    EXPECT_EQ(lock.heldDepth(), 3u);
    EXPECT_FALSE(otherThreadCanTake(lock));
    other.join();
    for (int i = 0; i < 3; ++i) lock.unlock();
    EXPECT_TRUE(otherThreadCanTake(lock));
}

TEST(RecursiveLockTest, SuspensionRestoresAlsoWhenTheWorkThrows) {
    RecursiveLock lock;
    lock.lock();
    EXPECT_THROW(
        {
            RecursiveLock::Suspension suspended(lock);
            EXPECT_TRUE(otherThreadCanTake(lock));
            throw std::runtime_error("cancelled");
        },
        std::runtime_error);
    EXPECT_EQ(lock.heldDepth(), 1u);
    lock.unlock();
}

TEST(RecursiveLockTest, ReleasingALockNotHeldDoesNothingAndUnlockingOneIsRefused) {
    RecursiveLock lock;
    EXPECT_EQ(lock.releaseAll(), 0u);
    EXPECT_THROW(lock.unlock(), std::system_error);
    lock.lock();
    EXPECT_THROW(std::async(std::launch::async, [&] { lock.unlock(); }).get(), std::system_error);
    EXPECT_EQ(std::async(std::launch::async, [&] { return lock.releaseAll(); }).get(), 0u);
    EXPECT_EQ(lock.heldDepth(), 1u);
    lock.unlock();
}

}  // namespace
}  // namespace quorvel
