/*
 * Builds a re-entrant lock from a plain mutex that guards an owner thread and a depth. A thread
 * waits on the condition variable until the depth is zero or it already owns the lock. lock is
 * restore(1), so both take the same path.
 */
#include "core/util/recursive_lock.h"

#include <system_error>

namespace quorvel {

void RecursiveLock::lock() { restore(1); }

bool RecursiveLock::try_lock() {
    std::lock_guard guard(mutex_);
    const auto self = std::this_thread::get_id();
    // Fails without waiting only when another thread holds it.
    if (depth_ != 0 && owner_ != self) return false;
    owner_ = self;
    ++depth_;
    return true;
}

void RecursiveLock::unlock() {
    std::lock_guard guard(mutex_);
    if (depth_ == 0 || owner_ != std::this_thread::get_id())
        throw std::system_error(std::make_error_code(std::errc::operation_not_permitted), "unlock of a lock not held");
    if (--depth_ == 0) {
        owner_ = {};
        // Only a release down to depth zero wakes a waiter, which rechecks the predicate before
        // taking ownership.
        released_.notify_one();
    }
}

std::size_t RecursiveLock::heldDepth() const {
    std::lock_guard guard(mutex_);
    return depth_ != 0 && owner_ == std::this_thread::get_id() ? depth_ : 0;
}

std::size_t RecursiveLock::releaseAll() {
    std::lock_guard guard(mutex_);
    if (depth_ == 0 || owner_ != std::this_thread::get_id()) return 0;
    const std::size_t depth = depth_;
    depth_ = 0;
    owner_ = {};
    released_.notify_one();
    return depth;
}

void RecursiveLock::restore(std::size_t depth) {
    if (depth == 0) return;
    std::unique_lock guard(mutex_);
    const auto self = std::this_thread::get_id();
    released_.wait(guard, [&] { return depth_ == 0 || owner_ == self; });
    owner_ = self;
    // Adds to the depth because the owner may already hold some levels.
    depth_ += depth;
}

}  // namespace quorvel
