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
    std::int64_t nowMillis() const override { return static_cast<std::int64_t>(std::floor(nowSeconds() * 1000.0)); }
};

}  // namespace

const Clock& Clock::system() {
    static const SystemClock clock;
    return clock;
}

}  // namespace quorvel
