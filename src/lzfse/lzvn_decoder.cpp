/*
 * Decodes a "bvxn" block: a 12-byte header holding the magic, the decoded size and the payload
 * size, then instructions that each copy some literal bytes from the payload and then a match from
 * earlier output. Every opcode byte is classified once into kKinds at compile time.
 * decodeInstruction reads one instruction's operands, and decodeLzvnBlock checks each against the
 * payload's end and the announced size before copying into space reserved up front. The block must
 * finish with the end opcode and produce exactly its decoded size before the Output is advanced.
 */
#include "lzfse/lzvn_decoder.h"

#include <array>

namespace quorvel::lzfse::detail {
namespace {

constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kEndSize = 8;
constexpr std::uint8_t kEndOpcode = 0x06;
// No instruction yields more than 271 bytes from 2 payload bytes.
constexpr std::uint64_t kMaxExpansion = 136;

enum class Kind : std::uint8_t { Invalid, End, Nop, SmallDistance, MediumDistance, LargeDistance, PreviousDistance,
                                 SmallLiteral, LargeLiteral, SmallMatch, LargeMatch };

// Order matters: 0x06, 0x0E and 0x16 have low bits 6 and would be rejected below 0x40 by the last
// tests, and 0xA7 or 0xAF must become medium-distance before the low-bit tests see them.
constexpr Kind classify(unsigned op) {
    if (op == kEndOpcode) return Kind::End;
    if (op == 0x0E || op == 0x16) return Kind::Nop;
    if (op == 0xE0) return Kind::LargeLiteral;
    if (op > 0xE0 && op <= 0xEF) return Kind::SmallLiteral;
    if (op == 0xF0) return Kind::LargeMatch;
    if (op > 0xF0) return Kind::SmallMatch;
    if (op >= 0xA0 && op <= 0xBF) return Kind::MediumDistance;
    if ((op >= 0x70 && op <= 0x7F) || (op >= 0xD0 && op <= 0xDF)) return Kind::Invalid;
    if ((op & 7) == 7) return Kind::LargeDistance;
    if ((op & 7) == 6) return op < 0x40 ? Kind::Invalid : Kind::PreviousDistance;
    return Kind::SmallDistance;
}

constexpr auto kKinds = [] {
    std::array<Kind, 256> kinds{};
    for (unsigned op = 0; op < 256; ++op) kinds[op] = classify(op);
    return kinds;
}();

struct Instruction {
    std::size_t size = 1;     // opcode and operands
    std::size_t literals = 0;
    std::size_t match = 0;
    std::size_t distance = 0;  // 0: the previous distance
};

// Reads the operands of one instruction whose opcode bytes p[0..] lie before end.
Instruction decodeInstruction(Kind kind, const std::uint8_t* p, const std::uint8_t* end) {
    const unsigned op = p[0];
    const std::size_t left = static_cast<std::size_t>(end - p);
    Instruction in;
    switch (kind) {
    case Kind::SmallDistance:
        if (left < 2) break;
        in = {2, op >> 6, ((op >> 3) & 7) + 3, ((op & 7) << 8) | p[1]};
        // Explicit distances of 0 are refused so that 0 can keep meaning the previous distance.
        if (in.distance == 0) fail("LZVN match has distance 0");
        return in;
    case Kind::MediumDistance: {
        if (left < 3) break;
        const unsigned w = load16(p + 1);
        in = {3, (op >> 3) & 3, (((op & 7) << 2) | (w & 3)) + 3, w >> 2};
        if (in.distance == 0) fail("LZVN match has distance 0");
        return in;
    }
    case Kind::LargeDistance:
        if (left < 3) break;
        in = {3, op >> 6, ((op >> 3) & 7) + 3, load16(p + 1)};
        if (in.distance == 0) fail("LZVN match has distance 0");
        return in;
    case Kind::PreviousDistance:
        return {1, op >> 6, ((op >> 3) & 7) + 3, 0};
    case Kind::SmallLiteral:
        return {1, op & 15u, 0, 0};
    case Kind::LargeLiteral:
        if (left < 2) break;
        // Counted from 16, since the single-byte opcodes already cover 1..15 literals, so this
        // form spans 16..271.
        return {2, p[1] + 16u, 0, 0};
    case Kind::SmallMatch:
        return {1, 0, op & 15u, 0};
    case Kind::LargeMatch:
        if (left < 2) break;
        return {2, 0, p[1] + 16u, 0};
    default:
        fail("LZVN opcode is invalid");
    }
    // Reached only through a break, when the operands run past end.
    fail("LZVN block is truncated");
}

}  // namespace

std::size_t decodeLzvnBlock(std::span<const std::uint8_t> block, Output& out) {
    if (block.size() < kHeaderSize) fail("LZVN block header is truncated");
    const std::uint32_t decodedSize = load32(block.data() + 4);
    const std::uint32_t payloadSize = load32(block.data() + 8);
    if (payloadSize > block.size() - kHeaderSize) fail("LZVN block is truncated");
    // The product is 64-bit, so it cannot wrap; a 10-byte payload may announce at most 1360 bytes,
    // keeping a tiny block from reserving gigabytes.
    if (decodedSize == 0 || decodedSize > kMaxExpansion * payloadSize) fail("LZVN block has a bad size");

    std::uint8_t* const dst = out.reserve(decodedSize);
    std::size_t produced = 0;
    std::size_t previous = 0;
    const std::uint8_t* p = block.data() + kHeaderSize;
    const std::uint8_t* const end = p + payloadSize;

    for (;;) {
        if (p == end) fail("LZVN block has no end instruction");
        const Kind kind = kKinds[*p];
        if (kind == Kind::End) {
            // The end opcode must be followed by exactly 7 more payload bytes.
            if (static_cast<std::size_t>(end - p) != kEndSize) fail("LZVN end instruction is misplaced");
            break;
        }
        if (kind == Kind::Nop) {
            ++p;
            continue;
        }
        const Instruction in = decodeInstruction(kind, p, end);
        // The instruction and its literals, with at least one byte after them.
        if (static_cast<std::size_t>(end - p) <= in.size + in.literals) fail("LZVN block is truncated");
        // produced never exceeds decodedSize, so this subtraction cannot wrap and every write
        // below stays inside the reserved space.
        if (in.literals + in.match > decodedSize - produced) fail("LZVN block produces more than its size");
        std::memcpy(dst + produced, p + in.size, in.literals);
        produced += in.literals;
        p += in.size + in.literals;
        if (in.match == 0) continue;

        // previous starts at 0 for every block, so a previous-distance instruction before any
        // explicit distance fails.
        if (in.distance != 0) previous = in.distance;
        if (previous == 0) fail("LZVN match has no distance");
        // The bound counts out.position() as well as this block's bytes, so a match may reach back
        // past the block's start.
        if (previous > out.position() + produced) fail("LZVN match reaches before the output");
        copyMatch(dst + produced, previous, in.match);
        produced += in.match;
    }
    if (produced != decodedSize) fail("LZVN block produces less than its size");
    // The Output advances only after the whole block has passed every check.
    out.advance(produced);
    return kHeaderSize + payloadSize;
}

}  // namespace quorvel::lzfse::detail
