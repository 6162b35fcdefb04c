#pragma once
#include <cstdint>
#include <mutex>
#include <optional>

namespace quorvel {

// What one decode may take. Decodes that fit the allocation limit run side by side; larger ones, up
// to the pixel limit, run one at a time in the whole process, so that every image the program
// accepts can be decoded without several large buffers alive at once.
struct ImageLimits {
    static constexpr std::int64_t defaultAllocationBytes = 256LL * 1024 * 1024;
    static constexpr std::int64_t defaultMaxPixels = 200'000'000;

    std::int64_t allocationBytes = defaultAllocationBytes;
    std::int64_t maxPixels = defaultMaxPixels;

    // width × height within maxPixels, both sides positive, without overflow.
    bool admitsPixels(std::int64_t width, std::int64_t height) const {
        return width > 0 && height > 0 && width <= maxPixels / height;
    }
};

namespace DecodeGate {

// Admission of a decode that needs about `bytes` of memory for an image of width × height pixels:
// nothing when it is refused; otherwise a lock that is held (the process-wide gate, waited for) when
// the decode needs more than the allocation limit, and empty when it does not.
std::optional<std::unique_lock<std::mutex>> admit(std::int64_t bytes, std::int64_t width, std::int64_t height,
                                                  const ImageLimits& limits);

}  // namespace DecodeGate
}  // namespace quorvel
