/*
 * Admits a decode only when the pixel count is within limits and the byte estimate is not
 * negative. A decode within the allocation limit gets an empty lock. A larger one waits on one
 * process-wide mutex, which it holds until the returned lock is destroyed.
 */
#include "platform/decode_gate.h"

namespace quorvel::DecodeGate {
namespace {

std::mutex& largeDecodes() {
    static std::mutex gate;
    return gate;
}

}  // namespace

std::optional<std::unique_lock<std::mutex>> admit(std::int64_t bytes, std::int64_t width, std::int64_t height,
                                                  const ImageLimits& limits) {
    if (!limits.admitsPixels(width, height) || bytes < 0) return std::nullopt;
    if (bytes <= limits.allocationBytes) return std::unique_lock<std::mutex>();
    return std::unique_lock<std::mutex>(largeDecodes());
}

}  // namespace quorvel::DecodeGate
