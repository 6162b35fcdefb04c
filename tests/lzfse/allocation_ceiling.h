#pragma once
#include <cstddef>

namespace quorvel::lzfse::testing {

// While one is alive, any single allocation on this thread larger than its ceiling throws std::bad_alloc
// instead of being made. A decoder that sizes its output from a claim it has not checked then fails
// with the wrong exception, at once, rather than quietly filling gigabytes.
class AllocationCeiling {
public:
    explicit AllocationCeiling(std::size_t bytes);
    ~AllocationCeiling();
    AllocationCeiling(const AllocationCeiling&) = delete;
    AllocationCeiling& operator=(const AllocationCeiling&) = delete;

private:
    std::size_t previous_;
};

}  // namespace quorvel::lzfse::testing
