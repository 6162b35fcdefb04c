#pragma once
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace quorvel {

// A re-entrant lock that its owner can give up in full, however deep it holds it, and take back to
// the same depth later: a store holding it must let other threads in while the user is asked to
// authenticate, then carry on where it was. Meets the standard Lockable requirements.
class RecursiveLock {
public:
    RecursiveLock() = default;
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

    void lock();
    bool try_lock();
    void unlock();

    // How deep the calling thread holds the lock (0 when it does not).
    std::size_t heldDepth() const;

    // Gives up every level the calling thread holds; returns the depth for restore().
    std::size_t releaseAll();
    // Takes the lock again to the depth releaseAll() returned (nothing for 0).
    void restore(std::size_t depth);

    // Gives the lock up in full for its lifetime and takes it back to the same depth at its end,
    // also when the work in between throws.
    class Suspension {
    public:
        explicit Suspension(RecursiveLock& lock) : lock_(lock), depth_(lock.releaseAll()) {}
        ~Suspension() { lock_.restore(depth_); }
        Suspension(const Suspension&) = delete;
        Suspension& operator=(const Suspension&) = delete;

    private:
        RecursiveLock& lock_;
        std::size_t depth_;
    };

private:
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::thread::id owner_;
    std::size_t depth_ = 0;
};

}  // namespace quorvel
