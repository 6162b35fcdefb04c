#pragma once
#include <cstddef>
#include <cstdint>

#include "lzfse/format.h"

namespace quorvel::lzfse::detail {

// Reads a bitstream from its end towards its first byte, the way the encoder's bits come back out:
// the most recently written bits first. Never touches a byte outside [data, data + size) and refuses
// any read below the stream's first bit.
class BackwardBitReader {
public:
    // endBits (-7..0) says how many top bits of the last byte are padding; they must be zero.
    BackwardBitReader(const std::uint8_t* data, std::size_t size, int endBits) : data_(data), byteIndex_(size) {
        if (endBits > 0 || endBits < -7 || (size == 0 && endBits != 0)) fail("LZFSE bitstream has a bad end");
        refill();
        const unsigned padding = static_cast<unsigned>(-endBits);
        if (padding > available_ || (acc_ >> (available_ - padding)) != 0) fail("LZFSE bitstream padding is not zero");
        available_ -= padding;
    }

    // The next k (<= 32) bits as a number, the first bit read being its most significant.
    std::uint32_t read(unsigned k) {
        if (k > available_) {
            refill();
            if (k > available_) fail("LZFSE bitstream ends early");
        }
        available_ -= k;
        return static_cast<std::uint32_t>((acc_ >> available_) & ((std::uint64_t{1} << k) - 1));
    }

    // Tops the buffer up to at least 56 bits while the stream has them.
    void refill() {
        unsigned n = (63 - available_) >> 3;
        if (n > byteIndex_) n = static_cast<unsigned>(byteIndex_);
        if (n == 0) return;
        if (byteIndex_ >= 8) {
            const std::uint64_t word = load64(data_ + byteIndex_ - 8);
            acc_ = (acc_ << (8 * n)) | (word >> (64 - 8 * n));
        } else {
            for (unsigned i = 1; i <= n; ++i) acc_ = (acc_ << 8) | data_[byteIndex_ - i];
        }
        byteIndex_ -= n;
        available_ += 8 * n;
    }

    unsigned available() const { return available_; }

private:
    const std::uint8_t* data_;
    std::size_t byteIndex_;  // bytes below this index are not loaded yet
    std::uint64_t acc_ = 0;  // the low `available_` bits are the next ones, highest first
    unsigned available_ = 0;
};

// Appends bits at increasing positions of a little-endian bit string.
class BitWriter {
public:
    explicit BitWriter(std::uint8_t* out) : out_(out), cursor_(out) {}

    // k <= 24 bits of value (higher bits must be zero).
    void write(std::uint32_t value, unsigned k) {
        acc_ |= std::uint64_t{value} << count_;
        count_ += k;
        if (count_ >= 40) flush();
    }

    // Writes out the last partial byte (zero-padded). Returns the stream's length in bytes; endBits gets
    // the (non-positive) number of padding bits taken from the last byte.
    std::size_t finish(int& endBits) {
        const unsigned tail = (count_ + 7) / 8;
        store64(cursor_, acc_);
        cursor_ += tail;
        endBits = static_cast<int>(count_) - static_cast<int>(8 * tail);
        acc_ = 0;
        count_ = 0;
        return static_cast<std::size_t>(cursor_ - out_);
    }

private:
    // Callers provide 8 bytes of room beyond the stream's final length.
    void flush() {
        store64(cursor_, acc_);
        const unsigned bytes = count_ >> 3;
        cursor_ += bytes;
        acc_ >>= 8 * bytes;
        count_ -= 8 * bytes;
    }

    std::uint8_t* out_;
    std::uint8_t* cursor_;
    std::uint64_t acc_ = 0;
    unsigned count_ = 0;
};

}  // namespace quorvel::lzfse::detail
