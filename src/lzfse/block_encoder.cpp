/*
 * Turns literal runs and matches into LZFSE blocks. add splits each run and match into triples
 * within the L and M limits, push gathers them until a literal or triple limit is reached, and
 * writeBlock recodes distances as repeats, builds a bvx2 block and swaps in a raw bvx- block of
 * the same input when that is no larger. appendLzfseBlock counts symbols, fixes the header's
 * frequencies, writes both bitstreams backwards and slides them down behind the header.
 */
#include "lzfse/block_encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "lzfse/block_header.h"
#include "lzfse/fse.h"

namespace quorvel::lzfse::detail {
namespace {

// Symbols 0..15 are the L values themselves; 16..19 cover 16..19, 20..27, 28..59 and 60 up, the
// rest going to extra bits. mSymbol does the same with 16..23, 24..55, 56..311 and 312 up.
std::uint8_t lSymbol(std::uint32_t v) { return v < 16 ? v : v < 20 ? 16 : v < 28 ? 17 : v < 60 ? 18 : 19; }
std::uint8_t mSymbol(std::uint32_t v) { return v < 16 ? v : v < 24 ? 16 : v < 56 ? 17 : v < 312 ? 18 : 19; }
// Four symbols per power of two of v + 4, each spanning 2^g values: v = 3 gives g = 0 and symbol
// 3; v = 100 gives 104, bit width 7, g = 4, 104 >> 4 = 6, symbol 16 + 6 - 4 = 18.
std::uint8_t dSymbol(std::uint32_t v) {
    const int g = std::bit_width(v + 4) - 3;
    return static_cast<std::uint8_t>(4 * g + ((v + 4) >> g) - 4);
}

struct SymbolTriple {
    std::uint32_t lExtra, mExtra, dExtra;
    std::uint8_t l, m, d;
};

// Worst case of both bitstreams: 10 bits a literal, 54 bits a triple, the L/M/D stream's 8 zero bytes,
// and the writers' 8 spare bytes after each.
std::size_t streamBound(std::size_t literals, std::size_t triples) {
    // For 4 literals and 1 triple: 5 + 8 + 8 + 7 + 8 = 36 bytes.
    return (literals * 10 + 7) / 8 + 8 + 8 + (triples * 54 + 7) / 8 + 8;
}

}  // namespace

void appendRawBlock(std::span<const std::uint8_t> data, Bytes& out) {
    std::uint8_t header[kRawHeaderSize];
    store32(header, kMagicRaw);
    store32(header + 4, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), header, header + kRawHeaderSize);
    out.insert(out.end(), data.begin(), data.end());
}

void appendLzfseBlock(std::span<const std::uint8_t> literals, std::span<const Triple> triples,
                      std::uint32_t decodedSize, Bytes& out) {
    BlockHeader h;
    h.decodedSize = decodedSize;
    h.tripleCount = static_cast<std::uint32_t>(triples.size());
    // Rounds up to a multiple of 4 for the four literal states: 5 literals become 8, the last 3 of
    // them zero.
    h.literalCount = static_cast<std::uint32_t>((literals.size() + 3) & ~std::size_t{3});

    // Per-thread scratch reused across calls, so each block does not reallocate and separate
    // threads do not share it.
    thread_local std::vector<std::uint8_t> padded;
    thread_local std::vector<SymbolTriple> symbols;
    padded.assign(literals.begin(), literals.end());
    padded.resize(h.literalCount, 0);
    symbols.resize(triples.size());
    std::array<std::uint32_t, kLSymbols> lCounts{};
    std::array<std::uint32_t, kMSymbols> mCounts{};
    std::array<std::uint32_t, kDSymbols> dCounts{};
    for (std::size_t i = 0; i < triples.size(); ++i) {
        const Triple& t = triples[i];
        SymbolTriple& c = symbols[i];
        c.l = lSymbol(t.l);
        c.m = mSymbol(t.m);
        c.d = dSymbol(t.d);
        c.lExtra = t.l - kLBase[c.l];
        c.mExtra = t.m - kMBase[c.m];
        c.dExtra = t.d - kDBase[c.d];
        ++lCounts[c.l];
        ++mCounts[c.m];
        ++dCounts[c.d];
    }
    std::array<std::uint32_t, kLiteralSymbols> literalCounts{};
    // The zero padding is counted too, since it is encoded like any other literal.
    for (std::uint8_t b : padded) ++literalCounts[b];

    // The normalized frequencies go straight into the header and the encode tables are built from
    // those same values, which is all the decoder gets to rebuild its tables from.
    normalizeCounts(lCounts.data(), kLSymbols, kLLog, &h.freq[kLFreqOffset]);
    normalizeCounts(mCounts.data(), kMSymbols, kMLog, &h.freq[kMFreqOffset]);
    normalizeCounts(dCounts.data(), kDSymbols, kDLog, &h.freq[kDFreqOffset]);
    normalizeCounts(literalCounts.data(), kLiteralSymbols, kLiteralLog, &h.freq[kLiteralFreqOffset]);
    std::array<EncodeEntry, kLSymbols> lTable;
    std::array<EncodeEntry, kMSymbols> mTable;
    std::array<EncodeEntry, kDSymbols> dTable;
    std::array<EncodeEntry, kLiteralSymbols> literalTable;
    buildEncodeTable(&h.freq[kLFreqOffset], kLSymbols, kLLog, lTable.data());
    buildEncodeTable(&h.freq[kMFreqOffset], kMSymbols, kMLog, mTable.data());
    buildEncodeTable(&h.freq[kDFreqOffset], kDSymbols, kDLog, dTable.data());
    buildEncodeTable(&h.freq[kLiteralFreqOffset], kLiteralSymbols, kLiteralLog, literalTable.data());

    // The header goes first but depends on the streams: leave room for its largest form and close the gap.
    const std::size_t start = out.size();
    out.resize(start + kV2MaxHeaderSize + streamBound(padded.size(), triples.size()));
    std::uint8_t* const streams = out.data() + start + kV2MaxHeaderSize;

    // Both streams are written last symbol first, so the decoder meets the first one first.
    BitWriter literalBits(streams);
    std::array<std::uint32_t, 4> ls{};
    // padded.size() is a multiple of 4, so i steps down to exactly 0; literal k uses state k mod
    // 4, as decodeLiterals reads it.
    for (std::size_t i = padded.size(); i > 0; i -= 4) {
        encodeSymbol(literalBits, ls[3], literalTable[padded[i - 1]], kLiteralLog);
        encodeSymbol(literalBits, ls[2], literalTable[padded[i - 2]], kLiteralLog);
        encodeSymbol(literalBits, ls[1], literalTable[padded[i - 3]], kLiteralLog);
        encodeSymbol(literalBits, ls[0], literalTable[padded[i - 4]], kLiteralLog);
    }
    // The encoder's final states are the decoder's starting states.
    h.literalBytes = static_cast<std::uint32_t>(literalBits.finish(h.literalEndBits));
    for (int i = 0; i < 4; ++i) h.literalStates[i] = static_cast<std::uint16_t>(ls[i]);

    // The L/M/D stream opens with 8 zero bytes the decoder never reads: it insists on 56 bits at least.
    std::uint8_t* const lmd = streams + h.literalBytes;
    std::memset(lmd, 0, 8);
    BitWriter lmdBits(lmd + 8);
    std::uint32_t lState = 0, mState = 0, dState = 0;
    // Last triple first, and within a triple D, M, L each as extra bits then symbol, so the
    // backward reader meets L's symbol first, then its extra bits, then M's and D's.
    for (std::size_t i = symbols.size(); i-- > 0;) {
        const SymbolTriple& c = symbols[i];
        lmdBits.write(c.dExtra, kDExtraBits[c.d]);
        encodeSymbol(lmdBits, dState, dTable[c.d], kDLog);
        lmdBits.write(c.mExtra, kMExtraBits[c.m]);
        encodeSymbol(lmdBits, mState, mTable[c.m], kMLog);
        lmdBits.write(c.lExtra, kLExtraBits[c.l]);
        encodeSymbol(lmdBits, lState, lTable[c.l], kLLog);
    }
    // lmdBytes counts the 8 zero bytes as part of the stream.
    h.lmdBytes = static_cast<std::uint32_t>(8 + lmdBits.finish(h.lmdEndBits));
    h.lState = static_cast<std::uint16_t>(lState);
    h.mState = static_cast<std::uint16_t>(mState);
    h.dState = static_cast<std::uint16_t>(dState);

    std::array<std::uint8_t, kV2MaxHeaderSize + 8> header;
    const std::size_t headerSize = writeHeaderV2(h, header.data());
    const std::size_t streamSize = std::size_t{h.literalBytes} + h.lmdBytes;
    std::memcpy(out.data() + start, header.data(), headerSize);
    // The streams sit kV2MaxHeaderSize bytes in and the header may be shorter, so source and
    // destination can overlap.
    std::memmove(out.data() + start + headerSize, streams, streamSize);
    out.resize(start + headerSize + streamSize);
}

LzfseBlockWriter::LzfseBlockWriter(Bytes& out) : out_(out) {
    literals_.reserve(kMaxLiteralCount);
    triples_.reserve(kMaxTripleCount);
}

void LzfseBlockWriter::add(const std::uint8_t* at, std::size_t length, std::size_t matchLength,
                           std::uint32_t distance) {
    // Literals beyond kMaxL go out as literal-only triples of kMaxL each: 2 * kMaxL + 5 literals
    // give two such triples, then one with the 5 left and the match's first part.
    for (; length > kMaxL; length -= kMaxL, at += kMaxL) push(at, kMaxL, 0, 0);
    auto m = static_cast<std::uint32_t>(std::min<std::size_t>(matchLength, kMaxM));
    if (length > 0 || m > 0) push(at, static_cast<std::uint32_t>(length), m, distance);
    at += length + m;
    // A match longer than kMaxM continues as triples with no literals and the same distance, which
    // writeBlock then stores as repeats.
    for (matchLength -= m; matchLength > 0; matchLength -= m, at += m) {
        m = static_cast<std::uint32_t>(std::min<std::size_t>(matchLength, kMaxM));
        push(at, 0, m, distance);
    }
}

void LzfseBlockWriter::finish() {
    if (!triples_.empty()) writeBlock();
}

void LzfseBlockWriter::push(const std::uint8_t* at, std::uint32_t l, std::uint32_t m, std::uint32_t d) {
    // The block in progress is written before this triple would pass a limit, so each triple lands
    // whole in one block.
    if (triples_.size() == kMaxTripleCount || literals_.size() + l > kMaxLiteralCount) writeBlock();
    // With gap-free calls, [blockStart_, blockStart_ + decodedSize_) is exactly this block's
    // input, which the raw fallback copies.
    if (triples_.empty()) blockStart_ = at;
    literals_.insert(literals_.end(), at, at + l);
    triples_.push_back({l, m, d});
    decodedSize_ += l + m;
}

void LzfseBlockWriter::writeBlock() {
    // A distance equal to the previous one is stored as 0; a literal-only triple repeats it too, or takes 1
    // (always valid, it follows at least one literal) when there is none yet.
    std::uint32_t previous = 0;
    // Rewrites the distances in place; previous tracks the value the decoder holds, which it
    // replaces on every nonzero stored distance.
    for (Triple& t : triples_) {
        if (t.m == 0) {
            t.d = previous != 0 ? 0 : 1;
            if (previous == 0) previous = 1;
        } else {
            const std::uint32_t distance = t.d;
            t.d = distance == previous ? 0 : distance;
            previous = distance;
        }
    }
    const std::size_t start = out_.size();
    appendLzfseBlock(literals_, triples_, static_cast<std::uint32_t>(decodedSize_), out_);
    // Keeps the bvx2 block only when it is smaller than the raw block's header plus data.
    if (out_.size() - start >= decodedSize_ + kRawHeaderSize) {
        out_.resize(start);
        appendRawBlock({blockStart_, decodedSize_}, out_);
    }
    literals_.clear();
    triples_.clear();
    decodedSize_ = 0;
}

}  // namespace quorvel::lzfse::detail
