/*
 * Decodes a whole stream by reading the magic word at each block's start and handing the block to
 * its decoder, which appends to one shared Output and returns how many stream bytes it took. The
 * offset moves by that count until "bvx$" closes the stream. Before any block is decoded,
 * announcedSize walks the same headers only to give the Output a starting size.
 */
#include <algorithm>
#include <cstring>

#include "lzfse/block_header.h"
#include "lzfse/block_decoder.h"
#include "lzfse/lzfse.h"
#include "lzfse/lzvn_decoder.h"

namespace quorvel::lzfse {

using namespace detail;

namespace {

std::size_t decodeRawBlock(std::span<const std::uint8_t> block, Output& out) {
    // Checked first so the subtraction in the next check cannot wrap; comparing size with the
    // remaining room, rather than adding 8 to size, also keeps a size near 2^32 from overflowing.
    if (block.size() < kRawHeaderSize) fail("LZFSE raw block header is truncated");
    const std::uint32_t size = load32(block.data() + 4);
    if (size > block.size() - kRawHeaderSize) fail("LZFSE raw block is truncated");
    std::memcpy(out.reserve(size), block.data() + kRawHeaderSize, size);
    out.advance(size);
    return kRawHeaderSize + size;
}

// The output size the blocks announce, found by walking their headers, so the output is allocated once.
// Only a hint: it stops at the first oddity, and a cap keeps a lying header from reserving much memory.
std::size_t announcedSize(std::span<const std::uint8_t> stream) {
    // For a 1000-byte stream the cap is 256,000 + 1,048,576 bytes, so a header announcing 4 GiB
    // reserves at most that.
    const std::uint64_t cap = 256 * std::uint64_t{stream.size()} + (1u << 20);
    std::uint64_t total = 0;
    std::size_t offset = 0;
    while (stream.size() - offset >= 4 && total < cap) {
        const auto rest = stream.subspan(offset);
        BlockExtent extent;
        switch (load32(rest.data())) {
        case kMagicRaw:
            if (rest.size() >= kRawHeaderSize)
                extent = {load32(rest.data() + 4), kRawHeaderSize + load32(rest.data() + 4)};
            break;
        case kMagicLzvn:
            if (rest.size() >= 12) extent = {load32(rest.data() + 4), 12 + std::uint64_t{load32(rest.data() + 8)}};
            break;
        case kMagicV1:
            extent = announcedExtentV1(rest);
            break;
        case kMagicV2:
            extent = announcedExtentV2(rest);
            break;
        default:
            // The end magic lands here too, and its zero extent stops the walk.
            break;
        }
        // A zero streamSize means cut-off fields or an unknown magic; a block larger than what
        // remains cannot be stepped over.
        if (extent.streamSize == 0 || extent.streamSize > rest.size()) break;
        total += extent.decodedSize;
        offset += extent.streamSize;
    }
    return static_cast<std::size_t>(std::min(total, cap));
}

}  // namespace

Bytes decode(std::span<const std::uint8_t> stream, std::size_t outputLimit) {
    Output out(outputLimit, announcedSize(stream));
    std::size_t offset = 0;
    for (;;) {
        const auto rest = stream.subspan(offset);
        if (rest.size() < 4) fail("LZFSE stream is truncated");
        switch (load32(rest.data())) {
        case kMagicEnd:
            // The end magic must be the last four bytes; anything after it is rejected rather than
            // ignored.
            if (rest.size() != 4) fail("LZFSE stream has bytes after its end");
            return std::move(out).take();
        case kMagicRaw:
            offset += decodeRawBlock(rest, out);
            break;
        case kMagicLzvn:
            offset += decodeLzvnBlock(rest, out);
            break;
        case kMagicV1:
            offset += decodeLzfseBlock(rest, HeaderForm::V1, out);
            break;
        case kMagicV2:
            offset += decodeLzfseBlock(rest, HeaderForm::V2, out);
            break;
        default:
            fail("LZFSE stream has an unknown block");
        }
    }
}

}  // namespace quorvel::lzfse
