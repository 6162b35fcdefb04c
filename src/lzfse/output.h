#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "lzfse/format.h"
#include "lzfse/lzfse.h"

// The decoder's output: one growing buffer for the whole stream (matches reach into earlier blocks), with
// spare bytes after each block so copies can move whole words.
namespace quorvel::lzfse::detail {

constexpr std::size_t kCopySlack = 32;

class Output {
public:
    // expectedSize only sizes the first allocation.
    Output(std::size_t limit, std::size_t expectedSize) : limit_(limit) {
        buffer_.reserve(std::min(expectedSize, limit) + kCopySlack);
    }

    // Room for the next `size` bytes; throws when they would take the output past the limit.
    std::uint8_t* reserve(std::size_t size) {
        if (size > limit_ - position_) fail("LZFSE output exceeds the allowed size");
        const std::size_t needed = position_ + size + kCopySlack;
        if (buffer_.size() < needed) buffer_.resize(needed);
        return buffer_.data() + position_;
    }

    std::uint8_t* begin() { return buffer_.data(); }
    std::size_t position() const { return position_; }
    void advance(std::size_t n) { position_ += n; }

    Bytes take() && {
        buffer_.resize(position_);
        return std::move(buffer_);
    }

private:
    Bytes buffer_;
    std::size_t position_ = 0;
    std::size_t limit_;
};

// Copies n bytes in 16-byte steps: reads up to 15 bytes past src + n and writes up to 15 past dst + n.
inline void copyWide(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
    for (std::size_t i = 0; i < n; i += 16) std::memcpy(dst + i, src + i, 16);
}

// out[i] = out[i - distance] for i in [0, n), in increasing order: a short distance repeats its pattern.
// Writes up to 15 bytes past dst + n.
inline void copyMatch(std::uint8_t* dst, std::size_t distance, std::size_t n) {
    const std::uint8_t* src = dst - distance;
    if (distance >= 16) {
        copyWide(dst, src, n);
    } else if (distance >= 8) {
        for (std::size_t i = 0; i < n; i += 8) std::memcpy(dst + i, src + i, 8);
    } else {
        for (std::size_t i = 0; i < n; ++i) dst[i] = src[i];
    }
}

}  // namespace quorvel::lzfse::detail
