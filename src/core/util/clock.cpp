/*
 * Provides the production clocks behind the Clock and MonotonicClock interfaces; each is a single
 * stateless instance returned by its static accessor.
 */
#include "core/util/clock.h"

#include <chrono>
#include <cmath>

namespace quorvel {
namespace {

class SystemClock final : public Clock {
public:
    double nowSeconds() const override {
        auto since = std::chrono::system_clock::now().time_since_epoch();
        return std::chrono::duration<double>(since).count();
    }
    // floor rounds toward the earlier time, so 1.0009 s gives 1000 ms.
    std::int64_t nowMillis() const override { return static_cast<std::int64_t>(std::floor(nowSeconds() * 1000.0)); }
};

class SteadyClock final : public MonotonicClock {
public:
    std::int64_t nowMillis() const override {
        const auto since = std::chrono::steady_clock::now().time_since_epoch();
        // steady_clock's epoch is unspecified, so these values only compare with each other.
        return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    }
};

}  // namespace

const MonotonicClock& MonotonicClock::steady() {
    // A function-local static is constructed once, even when the first calls are concurrent.
    static const SteadyClock clock;
    return clock;
}

const Clock& Clock::system() {
    static const SystemClock clock;
    return clock;
}

}  // namespace quorvel
