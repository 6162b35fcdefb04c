/*
 * Small helpers between text and raw bytes: asBytes views a string's bytes in place, while toBytes
 * and toString copy them into a new container.
 */
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

using Bytes = std::vector<std::uint8_t>;

// Views text as its UTF-8 bytes without copying.
inline std::span<const std::uint8_t> asBytes(std::string_view text) {
    // The span borrows the text's storage and is valid only while that text lives.
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline Bytes toBytes(std::string_view text) {
    auto view = asBytes(text);
    return {view.begin(), view.end()};
}

inline std::string toString(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace quorvel
