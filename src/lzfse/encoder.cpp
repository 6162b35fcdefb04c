#include <algorithm>

#include "lzfse/block_encoder.h"
#include "lzfse/format.h"
#include "lzfse/lzfse.h"
#include "lzfse/lzvn_encoder.h"
#include "lzfse/match_finder.h"

namespace quorvel::lzfse {

using namespace detail;

namespace {

// Below this size a raw block costs less than any compressed one could save.
constexpr std::size_t kRawBelow = 8;
// Below this size LZVN's small instructions beat the fixed cost of LZFSE's tables.
constexpr std::size_t kLzvnBelow = 4096;
// Positions within one parse must fit 32 bits; longer inputs are parsed in pieces.
constexpr std::size_t kParseSpan = std::size_t{1} << 30;
// A deeper search finds longer but farther matches, which cost more bits than they save here.
constexpr MatchLimits kLzfseLimits{kMaxD, 4, 256};

// Raw blocks of up to 4 GiB - 1 bytes each.
void appendRaw(std::span<const std::uint8_t> data, Bytes& out) {
    constexpr std::size_t kMaxRawBlock = 0xFFFFFFFFu;
    for (std::size_t start = 0; start < data.size(); start += kMaxRawBlock)
        appendRawBlock(data.subspan(start, std::min(kMaxRawBlock, data.size() - start)), out);
}

void appendLzfseBlocks(std::span<const std::uint8_t> data, Bytes& out) {
    LzfseBlockWriter writer(out);
    for (std::size_t start = 0; start < data.size(); start += kParseSpan) {
        parse(data.subspan(start, std::min(kParseSpan, data.size() - start)), kLzfseLimits,
              [&](const std::uint8_t* literals, std::size_t l, std::size_t m, std::uint32_t d) {
                  writer.add(literals, l, m, d);
              });
    }
    writer.finish();
}

}  // namespace

Bytes encode(std::span<const std::uint8_t> data) {
    Bytes out;
    out.reserve(data.size() / 4 + 64);
    if (data.size() >= kLzvnBelow) {
        appendLzfseBlocks(data, out);
    } else if (data.size() < kRawBelow || !appendLzvnBlock(data, out)) {
        appendRaw(data, out);  // no block at all for no data
    }
    const std::size_t end = out.size();
    out.resize(end + 4);
    store32(out.data() + end, kMagicEnd);
    return out;
}

}  // namespace quorvel::lzfse
