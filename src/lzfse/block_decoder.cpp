/*
 * Decodes one LZFSE block: decode tables are built from the header's frequencies, the literal
 * bitstream is read backwards into a scratch array, and the L/M/D bitstream right after it is read
 * backwards triple by triple. Each triple copies L literals and then an M-byte match from D bytes
 * back. Output room is reserved first and committed with advance only once every triple has passed
 * its bounds checks and the total equals the announced size.
 */
#include "lzfse/block_decoder.h"

#include <array>

#include "lzfse/block_header.h"
#include "lzfse/fse.h"

namespace quorvel::lzfse::detail {
namespace {

// Decode tables for literals, L, M and D, each with 2^log entries, built from the frequencies the
// header carries.
struct Tables {
    std::array<LiteralDecodeEntry, 1u << kLiteralLog> literal;
    std::array<ValueDecodeEntry, 1u << kLLog> l;
    std::array<ValueDecodeEntry, 1u << kMLog> m;
    std::array<ValueDecodeEntry, 1u << kDLog> d;

    explicit Tables(const BlockHeader& h) {
        buildLiteralDecodeTable(&h.freq[kLiteralFreqOffset], literal.data());
        buildValueDecodeTable(&h.freq[kLFreqOffset], kLSymbols, kLLog, kLExtraBits, kLBase, l.data());
        buildValueDecodeTable(&h.freq[kMFreqOffset], kMSymbols, kMLog, kMExtraBits, kMBase, m.data());
        buildValueDecodeTable(&h.freq[kDFreqOffset], kDSymbols, kDLog, kDExtraBits.data(), kDBase.data(), d.data());
    }
};

// The four literal states take turns, literal i using state i mod 4.
void decodeLiterals(const BlockHeader& h, const std::uint8_t* stream, const LiteralDecodeEntry* table,
                    std::uint8_t* literals) {
    BackwardBitReader in(stream, h.literalBytes, h.literalEndBits);
    std::uint32_t s0 = h.literalStates[0], s1 = h.literalStates[1], s2 = h.literalStates[2], s3 = h.literalStates[3];
    // checkHeader has already made literalCount a multiple of 4 and at most kMaxLiteralCount, so
    // four writes per step never pass the scratch array's end.
    for (std::uint32_t i = 0; i < h.literalCount; i += 4) {
        literals[i] = decodeLiteral(in, s0, table);
        literals[i + 1] = decodeLiteral(in, s1, table);
        literals[i + 2] = decodeLiteral(in, s2, table);
        literals[i + 3] = decodeLiteral(in, s3, table);
    }
}

}  // namespace

std::size_t decodeLzfseBlock(std::span<const std::uint8_t> block, HeaderForm form, Output& out) {
    const BlockHeader h = form == HeaderForm::V2 ? readHeaderV2(block) : readHeaderV1(block);
    // Every triple adds at most kMaxM match bytes and all literals together add literalCount, so a
    // larger decodedSize is unreachable; rejecting it here keeps out.reserve from being asked for
    // it.
    if (h.decodedSize > std::uint64_t{h.literalCount} + std::uint64_t{h.tripleCount} * kMaxM)
        fail("LZFSE block has a bad size");
    const Tables tables(h);

    std::array<std::uint8_t, kMaxLiteralCount + kCopySlack> literals;
    const std::uint8_t* const literalStream = block.data() + h.headerSize;
    decodeLiterals(h, literalStream, tables.literal.data(), literals.data());

    std::uint8_t* const dst = out.reserve(h.decodedSize);
    const std::size_t start = out.position();
    BackwardBitReader in(literalStream + h.literalBytes, h.lmdBytes, h.lmdEndBits);
    std::uint32_t lState = h.lState, mState = h.mState, dState = h.dState;
    std::size_t produced = 0, literalPos = 0, previous = 0;
    for (std::uint32_t t = 0; t < h.tripleCount; ++t) {
        const std::size_t l = decodeValue(in, lState, tables.l.data());
        const std::size_t m = decodeValue(in, mState, tables.m.data());
        std::size_t d = decodeValue(in, dState, tables.d.data());
        // A stored 0 reuses the last nonzero distance; previous starts at 0, so a 0 before any
        // real distance has nothing to repeat.
        if (d == 0) {
            if (previous == 0) fail("LZFSE block repeats a distance it never had");
            d = previous;
        } else {
            previous = d;
        }
        if (l > h.literalCount - literalPos) fail("LZFSE block uses more literals than it has");
        if (l + m > h.decodedSize - produced) fail("LZFSE block produces more than its size");
        // start + produced + l is the count of output bytes before the match begins, earlier
        // blocks included, so a match may reach back across blocks but never before the output's
        // start.
        if (d > start + produced + l) fail("LZFSE match reaches before the output");
        copyWide(dst + produced, literals.data() + literalPos, l);
        produced += l;
        literalPos += l;
        copyMatch(dst + produced, d, m);
        produced += m;
    }
    if (produced != h.decodedSize) fail("LZFSE block produces less than its size");
    // Nothing is committed before this point, so a failure on any earlier check leaves out's
    // position unchanged.
    out.advance(produced);
    return h.headerSize + h.literalBytes + h.lmdBytes;
}

}  // namespace quorvel::lzfse::detail
