/*
 * Reads and writes LZFSE block headers. The v1 form keeps each field in its own 16- or 32-bit
 * slot; the v2 form packs counts, stream sizes, end bits and states into three 64-bit words after
 * the magic and decoded size, followed by the frequencies as variable-length codes. Both readers
 * end in checkHeader, whose limits bound the decoder's buffers and stream reads; the
 * announcedExtent functions read only sizes, unchecked.
 */
#include "lzfse/block_header.h"

namespace quorvel::lzfse::detail {
namespace {

std::uint64_t bits(std::uint64_t word, int first, int width) {
    return (word >> first) & ((std::uint64_t{1} << width) - 1);
}

// Checks every field against the format's limits and that the block's bitstreams lie inside the input.
void checkHeader(const BlockHeader& h, std::size_t available) {
    // The multiple of 4 lets decodeLiterals write four literals per step.
    if (h.literalCount > kMaxLiteralCount || h.literalCount % 4 != 0) fail("LZFSE block has a bad literal count");
    if (h.tripleCount > kMaxTripleCount) fail("LZFSE block has too many triples");
    for (std::uint16_t state : h.literalStates)
        if (state >= (1u << kLiteralLog)) fail("LZFSE block has a bad literal state");
    if (h.lState >= (1u << kLLog) || h.mState >= (1u << kMLog) || h.dState >= (1u << kDLog))
        fail("LZFSE block has a bad state");
    if (h.literalEndBits < -7 || h.literalEndBits > 0 || h.lmdEndBits < -7 || h.lmdEndBits > 0)
        fail("LZFSE block has a bad bitstream end");
    // 7 bytes with end bits 0 give exactly 56 bits and pass; 7 bytes with end bits -1 give 55 and
    // fail.
    if (8 * std::uint64_t{h.lmdBytes} + h.lmdEndBits < 56) fail("LZFSE block's L/M/D stream is too short");
    // Both readers have already held headerSize to at most available, so the subtraction cannot
    // wrap; the 64-bit sum keeps two 32-bit sizes from overflowing.
    if (std::uint64_t{h.literalBytes} + h.lmdBytes > available - h.headerSize) fail("LZFSE block is truncated");
}

// The frequency codes of a v2 header, read least significant bit first.
class FrequencyReader {
public:
    FrequencyReader(const std::uint8_t* data, std::size_t size) : data_(data), end_(data + size) {}

    // The low bits give a code's length: low bit 0 means 2 bits, value 0..1; bits 1, 0 mean 3
    // bits, 2..3; 1, 1, 0 mean 5 bits, 4..7; 1, 1, 1, 0 mean 8 bits, 8..23; four 1s mean 14 bits,
    // 24..1047. A byte 0x05 (bits 1, 0, 1) is a 3-bit code of value 3.
    std::uint16_t next() {
        // Loads whole bytes while at most 56 bits are held, so up to 64 are buffered and any
        // 14-bit code fits.
        while (count_ <= 56 && data_ < end_) {
            acc_ |= std::uint64_t{*data_++} << count_;
            count_ += 8;
        }
        unsigned length;
        std::uint32_t value;
        if ((acc_ & 1) == 0) {
            length = 2, value = (acc_ >> 1) & 1;
        } else if ((acc_ & 2) == 0) {
            length = 3, value = 2 + ((acc_ >> 2) & 1);
        } else if ((acc_ & 4) == 0) {
            length = 5, value = 4 + ((acc_ >> 3) & 3);
        } else if ((acc_ & 8) == 0) {
            length = 8, value = 8 + ((acc_ >> 4) & 15);
        } else {
            length = 14, value = 24 + ((acc_ >> 4) & 1023);
        }
        // Past the data's end the missing high bits read as zero; a code longer than what is
        // really left is refused instead of using them.
        if (length > count_) fail("LZFSE frequency table runs past its header");
        acc_ >>= length;
        count_ -= length;
        return static_cast<std::uint16_t>(value);
    }

    // True when fewer than 8 bits of the last byte were left unread.
    bool consumedExactly() const { return data_ == end_ && count_ < 8; }

private:
    const std::uint8_t* data_;
    const std::uint8_t* end_;
    std::uint64_t acc_ = 0;
    unsigned count_ = 0;
};

class FrequencyWriter {
public:
    explicit FrequencyWriter(std::uint8_t* out) : out_(out) {}

    // Picks the shortest of the reader's five codes that holds v; values up to 1047 fit the
    // longest one.
    void put(std::uint32_t v) {
        if (v <= 1)
            emit(v << 1, 2);
        else if (v <= 3)
            emit(1 | ((v - 2) << 2), 3);
        else if (v <= 7)
            emit(3 | ((v - 4) << 3), 5);
        else if (v <= 23)
            emit(7 | ((v - 8) << 4), 8);
        else
            emit(15 | ((v - 24) << 4), 14);
    }

    // Pads the last byte with zero bits; returns the number of bytes written.
    std::size_t finish() {
        // The partial byte goes out with its high bits zero.
        if (count_ > 0) {
            *out_++ = static_cast<std::uint8_t>(acc_);
            ++bytes_;
        }
        acc_ = 0;
        count_ = 0;
        return bytes_;
    }

private:
    void emit(std::uint32_t code, unsigned length) {
        // count_ is below 8 between calls, so at most 21 bits are held and the 32-bit acc_
        // suffices.
        acc_ |= code << count_;
        count_ += length;
        while (count_ >= 8) {
            *out_++ = static_cast<std::uint8_t>(acc_);
            acc_ >>= 8;
            count_ -= 8;
            ++bytes_;
        }
    }
    std::uint8_t* out_;
    std::uint32_t acc_ = 0;
    unsigned count_ = 0;
    std::size_t bytes_ = 0;
};

}  // namespace

BlockHeader readHeaderV1(std::span<const std::uint8_t> block) {
    if (block.size() < kV1HeaderSize) fail("LZFSE block header is truncated");
    const std::uint8_t* p = block.data();
    BlockHeader h;
    h.headerSize = kV1HeaderSize;
    h.decodedSize = load32(p + 4);
    h.literalCount = load32(p + 12);
    h.tripleCount = load32(p + 16);
    h.literalBytes = load32(p + 20);
    h.lmdBytes = load32(p + 24);
    // End bits are a 32-bit two's-complement field; checkHeader limits them to -7..0.
    h.literalEndBits = static_cast<std::int32_t>(load32(p + 28));
    for (int i = 0; i < 4; ++i) h.literalStates[i] = load16(p + 32 + 2 * i);
    h.lmdEndBits = static_cast<std::int32_t>(load32(p + 40));
    h.lState = load16(p + 44);
    h.mState = load16(p + 46);
    h.dState = load16(p + 48);
    for (int i = 0; i < kFrequencyCount; ++i) h.freq[i] = load16(p + 50 + 2 * i);
    checkHeader(h, block.size());
    return h;
}

BlockHeader readHeaderV2(std::span<const std::uint8_t> block) {
    if (block.size() < kV2FixedSize) fail("LZFSE block header is truncated");
    const std::uint8_t* p = block.data();
    const std::uint64_t w0 = load64(p + 8), w1 = load64(p + 16), w2 = load64(p + 24);
    BlockHeader h;
    h.decodedSize = load32(p + 4);
    h.literalCount = static_cast<std::uint32_t>(bits(w0, 0, 20));
    h.literalBytes = static_cast<std::uint32_t>(bits(w0, 20, 20));
    h.tripleCount = static_cast<std::uint32_t>(bits(w0, 40, 20));
    // The 3-bit field holds endBits + 7, so 0..7 stand for -7..0.
    h.literalEndBits = static_cast<std::int32_t>(bits(w0, 60, 3)) - 7;
    for (int i = 0; i < 4; ++i) h.literalStates[i] = static_cast<std::uint16_t>(bits(w1, 10 * i, 10));
    h.lmdBytes = static_cast<std::uint32_t>(bits(w1, 40, 20));
    h.lmdEndBits = static_cast<std::int32_t>(bits(w1, 60, 3)) - 7;
    // Counts the fixed 32 bytes plus the frequency codes.
    h.headerSize = static_cast<std::size_t>(bits(w2, 0, 32));
    h.lState = static_cast<std::uint16_t>(bits(w2, 32, 10));
    h.mState = static_cast<std::uint16_t>(bits(w2, 42, 10));
    h.dState = static_cast<std::uint16_t>(bits(w2, 52, 10));
    // Checked before the tables are read, so the reader stays inside the block.
    if (h.headerSize < kV2FixedSize || h.headerSize > block.size()) fail("LZFSE block header is truncated");

    // A header of exactly 32 bytes carries no tables: all frequencies stay 0 and the block fails later.
    if (h.headerSize > kV2FixedSize) {
        FrequencyReader reader(p + kV2FixedSize, h.headerSize - kV2FixedSize);
        for (auto& f : h.freq) f = reader.next();
        // The last code must end in the header's final byte; a whole unread byte fails.
        if (!reader.consumedExactly()) fail("LZFSE frequency table does not fill its header");
    }
    checkHeader(h, block.size());
    return h;
}

// Decoded size and header plus both streams, as announced and unchecked; a default extent when
// even the fixed header is missing.
BlockExtent announcedExtentV1(std::span<const std::uint8_t> block) {
    if (block.size() < kV1HeaderSize) return {};
    const std::uint8_t* p = block.data();
    return {load32(p + 4), kV1HeaderSize + std::uint64_t{load32(p + 20)} + load32(p + 24)};
}

BlockExtent announcedExtentV2(std::span<const std::uint8_t> block) {
    if (block.size() < kV2FixedSize) return {};
    const std::uint8_t* p = block.data();
    // Header size from w2, literal bytes from w0 and L/M/D bytes from w1, at readHeaderV2's bit
    // positions.
    return {load32(p + 4), bits(load64(p + 24), 0, 32) + bits(load64(p + 8), 20, 20) + bits(load64(p + 16), 40, 20)};
}

std::size_t writeHeaderV2(const BlockHeader& h, std::uint8_t* out) {
    // Tables go first because their length sets the header size stored in w2.
    FrequencyWriter tables(out + kV2FixedSize);
    for (std::uint16_t f : h.freq) tables.put(f);
    const std::size_t size = kV2FixedSize + tables.finish();

    // Maps end bits -7..0 to 0..7, undoing readHeaderV2's subtraction.
    const auto endBits = [](std::int32_t v) { return static_cast<std::uint64_t>(v + 7); };
    const std::uint64_t w0 = std::uint64_t{h.literalCount} | std::uint64_t{h.literalBytes} << 20 |
                             std::uint64_t{h.tripleCount} << 40 | endBits(h.literalEndBits) << 60;
    const std::uint64_t w1 = std::uint64_t{h.literalStates[0]} | std::uint64_t{h.literalStates[1]} << 10 |
                             std::uint64_t{h.literalStates[2]} << 20 | std::uint64_t{h.literalStates[3]} << 30 |
                             std::uint64_t{h.lmdBytes} << 40 | endBits(h.lmdEndBits) << 60;
    const std::uint64_t w2 = std::uint64_t{size} | std::uint64_t{h.lState} << 32 | std::uint64_t{h.mState} << 42 |
                             std::uint64_t{h.dState} << 52;
    store32(out, kMagicV2);
    store32(out + 4, h.decodedSize);
    store64(out + 8, w0);
    store64(out + 16, w1);
    store64(out + 24, w2);
    return size;
}

}  // namespace quorvel::lzfse::detail
