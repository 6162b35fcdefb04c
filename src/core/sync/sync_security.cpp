/*
 * Frames sync messages with a 4-byte big-endian length prefix, reads that prefix back, hashes text
 * with SHA-256 and compares secrets without an early exit. frame and length apply the same bounds,
 * 1 to maxFrameBytes, so every header that frame produces is one that length accepts.
 */
#include "core/sync/sync_security.h"

#include "core/util/digest.h"
#include "core/util/error.h"

namespace quorvel::SyncSecurity {

Bytes frame(std::span<const std::uint8_t> body) {
    if (body.empty() || body.size() > maxFrameBytes) throw PasteError::integrity();
    // The cast cannot truncate, because the size was already checked against maxFrameBytes. A
    // 300-byte body, for example, gets the header bytes 00 00 01 2C.
    const auto n = static_cast<std::uint32_t>(body.size());
    Bytes out;
    out.reserve(4 + body.size());
    out.push_back(static_cast<std::uint8_t>(n >> 24));
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::uint32_t length(std::span<const std::uint8_t> header) {
    if (header.size() != 4) throw PasteError::integrity();
    const std::uint32_t n = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                            (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
    // A zero length, or any length above the limit, is refused, which matches the range that frame
    // produces.
    if (n == 0 || n > maxFrameBytes) throw PasteError::integrity();
    return n;
}

std::string hash(std::string_view text) { return Digest::sha256Hex(asBytes(text)); }

bool constantTimeEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // volatile keeps the compiler from turning the loop into an early-exit comparison.
    volatile std::uint8_t accumulator = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Each XOR of two differing bytes sets a bit that the OR keeps, so the result is zero only
        // when every byte matches.
        accumulator = accumulator | static_cast<std::uint8_t>(a[i] ^ b[i]);
    }
    return accumulator == 0;
}

}  // namespace quorvel::SyncSecurity
