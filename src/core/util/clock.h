#pragma once
#include <atomic>
#include <cstdint>

namespace quorvel {

// Wall-clock time, injectable so that tests fix it. Milliseconds are the current time in seconds
// times 1000, truncated; seconds keep their fraction.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::int64_t nowMillis() const = 0;
    virtual double nowSeconds() const = 0;

    static const Clock& system();
};

// A clock that stands still until a test moves it.
class ManualClock final : public Clock {
public:
    explicit ManualClock(std::int64_t millis = 1'700'000'000'000) : millis_(millis) {}
    std::int64_t nowMillis() const override { return millis_.load(); }
    double nowSeconds() const override { return static_cast<double>(millis_.load()) / 1000.0; }
    void set(std::int64_t millis) { millis_.store(millis); }
    void advance(std::int64_t millis) { millis_.fetch_add(millis); }

private:
    std::atomic<std::int64_t> millis_;
};

// Time that only moves forward, for spacing and back-off: a change of the wall clock or of the time
// zone does not move it. Milliseconds from an arbitrary start.
class MonotonicClock {
public:
    virtual ~MonotonicClock() = default;
    virtual std::int64_t nowMillis() const = 0;

    static const MonotonicClock& steady();
};

class ManualMonotonicClock final : public MonotonicClock {
public:
    explicit ManualMonotonicClock(std::int64_t millis = 1'000'000) : millis_(millis) {}
    std::int64_t nowMillis() const override { return millis_.load(); }
    void advance(std::int64_t millis) { millis_.fetch_add(millis); }

private:
    std::atomic<std::int64_t> millis_;
};

}  // namespace quorvel
