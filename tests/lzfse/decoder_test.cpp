/*
 * Checks lzfse decode end to end. Reference streams from lzfseDataDir must give back their inputs,
 * and hex-written streams and blocks built by appendLzfseBlock from chosen triples must either
 * decode or throw Error. The len_4096.txt reference block is also reused: re-emitted with altered
 * v2 headers, converted to v1 by headerV1 and toV1, or rebuilt by hand so that a single rule is
 * hit. AllocationCeiling makes an allocation sized from an unchecked claim throw std::bad_alloc,
 * which these tests count as failure. Several cases show that match distances count over the whole
 * output so far, across block boundaries.
 */
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <optional>

#include "lzfse/block_encoder.h"
#include "lzfse/block_header.h"
#include "lzfse/format.h"
#include "allocation_ceiling.h"
#include "lzfse_test_support.h"

namespace quorvel::lzfse {
namespace {

using namespace testing;
using detail::BlockHeader;
using detail::Triple;

TEST(LzfseDecodeTest, EveryReferenceStreamDecodesToItsInput) {
    const auto names = referenceInputs();
    // At least 12 reference inputs are required, so an empty or wrong data directory fails instead
    // of passing with no cases; the directory is printed on failure.
    ASSERT_GE(names.size(), 12u) << lzfseDataDir();
    for (const auto& name : names) {
        const Bytes stream = readFile(lzfseDataDir() / (name + ".lzfse"));
        EXPECT_EQ(decode(stream), readFile(lzfseDataDir() / name)) << name;
    }
}

// A stream written as spaced hex for fromHex, with the text it must decode to.
struct StreamCase {
    const char* name;
    const char* hex;
    std::optional<std::string> output;  // nullopt: must be refused
};

// The cases cover raw and LZVN blocks, where the end marker may and may not appear, truncation in
// each header and payload, bad LZVN opcodes and distances, and decoded sizes that disagree with
// the output.
TEST(LzfseDecodeTest, HandMadeStreams) {
    const StreamCase cases[] = {
        {"raw block of 0 bytes", "62 76 78 2d 00 00 00 00 62 76 78 24", ""},
        {"end marker only", "62 76 78 24", ""},
        {"bytes after the end marker", "62 76 78 2d 01 00 00 00 61 62 76 78 24 78 79 7a", std::nullopt},
        {"second end marker", "62 76 78 24 62 76 78 24", std::nullopt},
        {"empty input", "", std::nullopt},
        {"cut magic", "62 76 78", std::nullopt},
        {"missing end marker", "62 76 78 2d 01 00 00 00 61", std::nullopt},
        {"raw data truncated", "62 76 78 2d 05 00 00 00 61 62 63", std::nullopt},
        {"raw header truncated", "62 76 78 2d 05 00 00", std::nullopt},
        {"unknown magic", "62 76 78 33 01 00 00 00 61 62 76 78 24", std::nullopt},
        {"two raw blocks", "62 76 78 2d 01 00 00 00 61 62 76 78 2d 02 00 00 00 62 63 62 76 78 24", "abc"},
        {"LZVN small literal", "62 76 78 6e 03 00 00 00 0c 00 00 00 e3 61 62 63 06 00 00 00 00 00 00 00 62 76 78 24",
         "abc"},
        {"LZVN no-ops",
         "62 76 78 6e 03 00 00 00 0e 00 00 00 0e e3 61 62 63 16 06 00 00 00 00 00 00 00 62 76 78 24", "abc"},
        {"LZVN match into the previous raw block",
         "62 76 78 2d 03 00 00 00 61 62 63 62 76 78 6e 03 00 00 00 0a 00 00 00 00 03 06 00 00 00 00 00 00 00 62 76 "
         "78 24",
         "abcabc"},
        {"LZVN small distance then previous distance",
         "62 76 78 6e 08 00 00 00 0d 00 00 00 40 01 61 46 62 06 00 00 00 00 00 00 00 62 76 78 24", "aaaabbbb"},
        {"LZVN medium distance", "62 76 78 2d 01 00 00 00 61 62 76 78 6e 04 00 00 00 0b 00 00 00 a0 05 00 06 00 00 "
                                 "00 00 00 00 00 62 76 78 24",
         "aaaaa"},
        {"LZVN large distance", "62 76 78 2d 01 00 00 00 61 62 76 78 6e 03 00 00 00 0b 00 00 00 07 01 00 06 00 00 00 "
                                "00 00 00 00 62 76 78 24",
         "aaaa"},
        {"LZVN large literal, then a match continued with the previous distance",
         "62 76 78 6e 23 00 00 00 1e 00 00 00 e0 00 61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f 70 00 10 f0 00 06 00 "
         "00 00 00 00 00 00 62 76 78 24",
         "abcdefghijklmnopabcdefghijklmnopabc"},
        {"LZVN decoded size 0", "62 76 78 6e 00 00 00 00 08 00 00 00 06 00 00 00 00 00 00 00 62 76 78 24",
         std::nullopt},
        {"LZVN distance 0", "62 76 78 6e 04 00 00 00 0b 00 00 00 40 00 61 06 00 00 00 00 00 00 00 62 76 78 24",
         std::nullopt},
        {"LZVN distance beyond output",
         "62 76 78 6e 04 00 00 00 0b 00 00 00 40 02 61 06 00 00 00 00 00 00 00 62 76 78 24", std::nullopt},
        {"LZVN match-only before any distance",
         "62 76 78 6e 04 00 00 00 0b 00 00 00 e1 61 f3 06 00 00 00 00 00 00 00 62 76 78 24", std::nullopt},
        {"LZVN previous distance before any distance",
         "62 76 78 6e 04 00 00 00 0b 00 00 00 e1 61 46 62 06 00 00 00 00 00 00 00 62 76 78 24", std::nullopt},
        {"LZVN invalid opcode 0x70",
         "62 76 78 6e 03 00 00 00 0d 00 00 00 e3 61 62 63 70 06 00 00 00 00 00 00 00 62 76 78 24", std::nullopt},
        {"LZVN invalid opcode 0x1e",
         "62 76 78 6e 03 00 00 00 0d 00 00 00 e3 61 62 63 1e 06 00 00 00 00 00 00 00 62 76 78 24", std::nullopt},
        {"LZVN invalid opcode 0xd0",
         "62 76 78 6e 03 00 00 00 0d 00 00 00 e3 61 62 63 d0 06 00 00 00 00 00 00 00 62 76 78 24", std::nullopt},
        {"LZVN byte after end instruction",
         "62 76 78 6e 03 00 00 00 0d 00 00 00 e3 61 62 63 06 00 00 00 00 00 00 00 00 62 76 78 24", std::nullopt},
        {"LZVN end instruction cut to 7 bytes",
         "62 76 78 6e 03 00 00 00 0b 00 00 00 e3 61 62 63 06 00 00 00 00 00 00 62 76 78 24", std::nullopt},
        {"LZVN no end instruction", "62 76 78 6e 03 00 00 00 04 00 00 00 e3 61 62 63 62 76 78 24", std::nullopt},
        {"LZVN literals run past the payload", "62 76 78 6e 03 00 00 00 03 00 00 00 e3 61 62 62 76 78 24",
         std::nullopt},
        {"LZVN operand cut off", "62 76 78 6e 03 00 00 00 01 00 00 00 e0 62 76 78 24", std::nullopt},
        {"LZVN output short of decoded size",
         "62 76 78 6e 04 00 00 00 0c 00 00 00 e3 61 62 63 06 00 00 00 00 00 00 00 62 76 78 24", std::nullopt},
        {"LZVN output beyond decoded size",
         "62 76 78 6e 02 00 00 00 0c 00 00 00 e3 61 62 63 06 00 00 00 00 00 00 00 62 76 78 24", std::nullopt},
        {"LZVN payload beyond the input", "62 76 78 6e 03 00 00 00 ff 00 00 00 e3 61 62 63 06 00 00 00 00 00 00 00",
         std::nullopt},
        {"LZVN header truncated", "62 76 78 6e 03 00 00 00 0c 00", std::nullopt},
        {"LZFSE v1 header truncated", "62 76 78 31 03 00 00 00 0c 00 00 00", std::nullopt},
        {"LZFSE v2 header truncated", "62 76 78 32 03 00 00 00 0c 00 00 00", std::nullopt},
    };
    for (const auto& c : cases) {
        const Bytes stream = fromHex(c.hex);
        if (c.output) {
            EXPECT_EQ(text(decode(stream)), *c.output) << c.name;
        } else {
            // Only Error counts as a refusal; any other exception, or none at all, fails the case.
            EXPECT_THROW((void)decode(stream), Error) << c.name;
        }
    }
}

// ---- LZFSE blocks built from chosen triples, and reference blocks with altered headers ----

Bytes streamOf(std::string_view literals, std::vector<Triple> triples, std::uint32_t decodedSize) {
    // The decoded size is written as given rather than computed, so cases can claim sizes the
    // triples do not produce.
    Bytes out;
    detail::appendLzfseBlock(bytesOf(literals), triples, decodedSize, out);
    out.insert(out.end(), {'b', 'v', 'x', '$'});
    return out;
}

// Each Triple is {L, M, D}: L literals, then M bytes copied from D back, with D = 0 reusing the
// previous distance. For "M = 0 with D = 0", {2,2,2} gives "abab", {2,0,0} adds "cd" and keeps
// distance 2, and {2,3,0} adds "ef" then "efe", 11 bytes in all.
TEST(LzfseDecodeTest, BlocksOfChosenTriples) {
    struct Case {
        const char* name;
        std::string literals;
        std::vector<Triple> triples;
        std::uint32_t decodedSize;
        std::optional<std::string> output;
    };
    // A literal-only triple still has its distance checked: D = 8 after 8 literals is accepted and
    // D = 9 is refused. The last case uses the longest L and M, 315 and 2359.
    const Case cases[] = {
        {"match after literals", "abcd", {{4, 8, 4}}, 12, "abcdabcdabcd"},
        {"second triple repeats the distance", "abxy", {{2, 2, 2}, {2, 2, 0}}, 8, "ababxyxy"},
        {"M = 0 with D = 0 keeps the distance", "abcdef", {{2, 2, 2}, {2, 0, 0}, {2, 3, 0}}, 11, "ababcdefefe"},
        {"first triple repeats a distance it never had", "abcd", {{4, 4, 0}}, 8, std::nullopt},
        {"literal-only triple with D = position + L", "abcdefgh", {{8, 0, 8}}, 8, "abcdefgh"},
        {"literal-only triple with D beyond position + L", "abcdefgh", {{8, 0, 9}}, 8, std::nullopt},
        {"match before the output", "ab", {{2, 4, 3}}, 6, std::nullopt},
        {"more literals used than stored", "abcd", {{4, 0, 1}, {4, 0, 1}}, 8, std::nullopt},
        {"decoded size larger than the triples", "abcd", {{4, 4, 4}}, 9, std::nullopt},
        {"decoded size smaller than the triples", "abcd", {{4, 4, 4}}, 7, std::nullopt},
        {"longest values", std::string(315, 'q'), {{315, 2359, 1}, {0, 2359, 0}}, 315 + 2 * 2359,
         std::string(315 + 2 * 2359, 'q')},
    };
    for (const auto& c : cases) {
        const Bytes stream = streamOf(c.literals, c.triples, c.decodedSize);
        if (c.output) {
            EXPECT_EQ(text(decode(stream)), *c.output) << c.name;
        } else {
            EXPECT_THROW((void)decode(stream), Error) << c.name;
        }
    }
}

// The raw block gives "abcd". The LZFSE block adds "xy" to reach position 6, and D = 6 copies six
// bytes starting at the raw block's first byte, giving "abcdxyabcdxy".
TEST(LzfseDecodeTest, MatchesReachBackAcrossBlocks) {
    Bytes stream = fromHex("62 76 78 2d 04 00 00 00 61 62 63 64");  // raw "abcd"
    detail::appendLzfseBlock(bytesOf("xy"), std::vector<Triple>{{2, 6, 6}}, 8, stream);
    stream.insert(stream.end(), {'b', 'v', 'x', '$'});
    EXPECT_EQ(text(decode(stream)), "abcdxyabcdxy");
}

// The reference stream of len_4096.txt: one "bvx2" block (3 triples, L/M/D stream of 13 bytes, the first 8 zero).
struct ReferenceBlock {
    Bytes stream = readFile(lzfseDataDir() / "len_4096.txt.lzfse");
    Bytes plain = readFile(lzfseDataDir() / "len_4096.txt");
    // Parsed once so tests can alter fields and write the header back.
    BlockHeader header = detail::readHeaderV2(stream);

    // The stream with the header rewritten after `change`, the bitstreams as they were.
    Bytes withHeader(const std::function<void(BlockHeader&)>& change) const {
        BlockHeader h = header;
        change(h);
        // The buffer holds the longest v2 header plus 8 bytes and is then cut to the length
        // writeHeaderV2 returns, because a rewritten header can differ in size.
        Bytes out(detail::kV2MaxHeaderSize + 8);
        out.resize(detail::writeHeaderV2(h, out.data()));
        // The body is copied from the original header's end, so both bitstreams stay
        // byte-identical whatever the new header's length.
        out.insert(out.end(), stream.begin() + static_cast<std::ptrdiff_t>(header.headerSize), stream.end());
        return out;
    }
};

TEST(LzfseDecodeTest, AlteredHeaderFieldsAreRefused) {
    const ReferenceBlock ref;
    // The unchanged rewrite must decode first, so a later throw comes from the altered field and
    // not from writeHeaderV2.
    ASSERT_EQ(decode(ref.withHeader([](BlockHeader&) {})), ref.plain);
    // With 64 MiB as the ceiling, an allocation sized from an absurd decoded size throws
    // std::bad_alloc, which EXPECT_THROW of Error reports as a failure.
    const AllocationCeiling ceiling(64 << 20);
    // The L, M and D tables hold 64, 64 and 256 states, so those state values are out of range;
    // the frequency changes push a table's sum off its required total. Each change breaks one
    // header rule while the bitstreams stay the same.
    const std::pair<const char*, std::function<void(BlockHeader&)>> changes[] = {
        {"L state 64", [](BlockHeader& h) { h.lState = 64; }},
        {"M state 64", [](BlockHeader& h) { h.mState = 64; }},
        {"D state 256", [](BlockHeader& h) { h.dState = 256; }},
        {"literal count 40004", [](BlockHeader& h) { h.literalCount = 40004; }},
        {"literal count not a multiple of 4", [](BlockHeader& h) { h.literalCount += 1; }},
        {"more literals than coded", [](BlockHeader& h) { h.literalCount += 4; }},
        {"triple count 10001", [](BlockHeader& h) { h.tripleCount = 10001; }},
        {"L frequencies sum above 64", [](BlockHeader& h) { h.freq[detail::kLFreqOffset] += 1; }},
        {"L frequencies sum below 64", [](BlockHeader& h) { h.freq[detail::kLFreqOffset] -= 1; }},
        {"literal frequencies sum above 1024", [](BlockHeader& h) { h.freq[detail::kLiteralFreqOffset + 'a'] += 1; }},
        {"D frequencies sum below 256", [](BlockHeader& h) { h.freq[detail::kDFreqOffset] -= 1; }},
        {"decoded size one more", [](BlockHeader& h) { h.decodedSize += 1; }},
        {"decoded size one less", [](BlockHeader& h) { h.decodedSize -= 1; }},
        {"decoded size beyond what the block can hold", [](BlockHeader& h) { h.decodedSize = 0xFFFFFFFF; }},
        {"L/M/D stream taking the first byte of the end marker", [](BlockHeader& h) { h.lmdBytes += 1; }},
        {"literal stream longer than the input", [](BlockHeader& h) { h.literalBytes += 100; }},
    };
    for (const auto& [name, change] : changes) EXPECT_THROW((void)decode(ref.withHeader(change)), Error) << name;
}

TEST(LzfseDecodeTest, LmdStreamNeedsFiftySixBits) {
    // Dropping leading zero bytes of the L/M/D stream keeps its meaning but shortens it: 8 bytes less
    // 7 padding bits is the least the format accepts.
    const ReferenceBlock ref;
    // The L/M/D stream follows the header and the literal stream.
    const std::size_t lmdStart = ref.header.headerSize + ref.header.literalBytes;
    // The reference's last L/M/D byte carries 7 padding bits at its top, and the bit count below
    // subtracts them.
    ASSERT_EQ(ref.header.lmdEndBits, -7);
    // The stream is read from its final byte down, so its leading bytes are read last. The first 8
    // of them are zero, so removing them changes no value.
    for (std::uint32_t dropped : {1u, 2u, 3u, 4u, 5u, 6u, 8u}) {
        Bytes stream = ref.withHeader([&](BlockHeader& h) { h.lmdBytes -= dropped; });
        const auto at = stream.begin() + static_cast<std::ptrdiff_t>(lmdStart);
        stream.erase(at, at + dropped);
        // With the 13-byte stream, dropping 5 bytes leaves 8 * 8 - 7 = 57 bits, which decodes.
        // Dropping 6 leaves 49, below 56, and must throw, as does dropping 8.
        if (8 * (ref.header.lmdBytes - dropped) - 7 >= 56)
            EXPECT_EQ(decode(stream), ref.plain) << dropped;
        else
            EXPECT_THROW((void)decode(stream), Error) << dropped;
    }
}

// The stream ends with the 4-byte end marker, so size - 5 is the L/M/D stream's last byte, whose
// top 7 bits are padding.
TEST(LzfseDecodeTest, BitstreamPaddingMustBeZero) {
    const ReferenceBlock ref;
    Bytes stream = ref.stream;
    stream[stream.size() - 5] |= 0x80;  // top bit of the L/M/D stream's last byte, a padding bit
    EXPECT_THROW((void)decode(stream), Error);
}

TEST(LzfseDecodeTest, V2FrequencyTableMustFillItsHeaderExactly) {
    const ReferenceBlock ref;
    const auto headerLength = [](Bytes stream, std::uint32_t length) {
        // The v2 header stores its own length at offset 24, and the frequency table must end
        // exactly there.
        detail::store32(stream.data() + 24, length);
        return stream;
    };
    const std::uint32_t size = static_cast<std::uint32_t>(ref.header.headerSize);
    // Claiming one more byte and inserting a zero at the old header end keeps the body aligned, so
    // only the extra header byte is wrong.
    Bytes longer = headerLength(ref.stream, size + 1);
    longer.insert(longer.begin() + size, 0);
    EXPECT_THROW((void)decode(longer), Error);
    // One byte less makes the frequency table overrun the stated header length.
    EXPECT_THROW((void)decode(headerLength(ref.stream, size - 1)), Error);

    // A 32-byte header with the fixed fields but no frequency tables is refused. So are 31 bytes,
    // which is below the fixed fields, and a length far past the input.
    Bytes noTables = headerLength(ref.stream, 32);
    noTables.erase(noTables.begin() + 32, noTables.begin() + size);
    EXPECT_THROW((void)decode(noTables), Error);
    EXPECT_THROW((void)decode(headerLength(ref.stream, 31)), Error);
    EXPECT_THROW((void)decode(headerLength(ref.stream, 0xFFFFFFF0)), Error);
}

TEST(LzfseDecodeTest, V2UnusedHeaderBitsAreIgnored) {
    const ReferenceBlock ref;
    Bytes stream = ref.stream;
    stream[15] |= 0x80;  // W0 bit 63
    stream[23] |= 0x80;  // W1 bit 63
    stream[31] |= 0xC0;  // W2 bits 62-63
    // Setting those bits changes no field, so the output is unchanged.
    EXPECT_EQ(decode(stream), ref.plain);
}

// ---- "bvx1": the same block with its fields stored plainly ----

Bytes headerV1(const BlockHeader& h) {
    // v1 stores each field at a fixed offset: 32-bit counts and sizes, the payload size as
    // literalBytes + lmdBytes, 16-bit states, and the frequencies as 16-bit values from offset 50.
    // Negative end-bit counts are stored as their 32-bit two's complement.
    Bytes out(detail::kV1HeaderSize, 0);
    std::uint8_t* p = out.data();
    const auto put16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(p + at, &v, 2); };
    detail::store32(p, detail::kMagicV1);
    detail::store32(p + 4, h.decodedSize);
    detail::store32(p + 8, h.literalBytes + h.lmdBytes);
    detail::store32(p + 12, h.literalCount);
    detail::store32(p + 16, h.tripleCount);
    detail::store32(p + 20, h.literalBytes);
    detail::store32(p + 24, h.lmdBytes);
    detail::store32(p + 28, static_cast<std::uint32_t>(h.literalEndBits));
    for (int i = 0; i < 4; ++i) put16(32 + 2 * i, h.literalStates[i]);
    detail::store32(p + 40, static_cast<std::uint32_t>(h.lmdEndBits));
    put16(44, h.lState);
    put16(46, h.mState);
    put16(48, h.dState);
    for (int i = 0; i < detail::kFrequencyCount; ++i) put16(50 + 2 * i, h.freq[i]);
    return out;
}

// Rewrites every "bvx2" block of a stream as "bvx1"; other blocks are copied.
Bytes toV1(const Bytes& stream) {
    // Walks consecutive v2 blocks by header size plus both bitstream lengths, swapping each header
    // for its v1 form and copying the bitstreams unchanged. At the first block that is not v2, the
    // rest of the stream, end marker included, is copied as is.
    Bytes out;
    std::size_t at = 0;
    while (magicOf(stream, at) == "bvx2") {
        const BlockHeader h = detail::readHeaderV2(std::span(stream).subspan(at));
        const Bytes header = headerV1(h);
        out.insert(out.end(), header.begin(), header.end());
        const auto body = stream.begin() + static_cast<std::ptrdiff_t>(at + h.headerSize);
        out.insert(out.end(), body, body + h.literalBytes + h.lmdBytes);
        at += h.headerSize + h.literalBytes + h.lmdBytes;
    }
    out.insert(out.end(), stream.begin() + static_cast<std::ptrdiff_t>(at), stream.end());
    return out;
}

TEST(LzfseDecodeTest, V1BlocksDecodeLikeTheirV2Twins) {
    for (const char* name : {"jsonl_mixed.txt", "binary_400k.bin", "len_4096.txt", "random_4k.bin"}) {
        const Bytes v1 = toV1(readFile(lzfseDataDir() / (std::string(name) + ".lzfse")));
        // Confirms the first block was converted, so the decode below really exercises v1.
        ASSERT_EQ(magicOf(v1), "bvx1") << name;
        EXPECT_EQ(decode(v1), readFile(lzfseDataDir() / name)) << name;
    }
}

// End-bit counts of 1, -8 and -9 are refused, while the reference's own -7 decodes under a v1
// header. The rest of each block is the reference body.
TEST(LzfseDecodeTest, V1EndBitsOutsideTheirRangeAreRefused) {
    const ReferenceBlock ref;
    for (std::int32_t endBits : {1, -8, -9}) {
        BlockHeader h = ref.header;
        h.lmdEndBits = endBits;
        Bytes stream = headerV1(h);
        stream.insert(stream.end(), ref.stream.begin() + static_cast<std::ptrdiff_t>(ref.header.headerSize),
                      ref.stream.end());
        EXPECT_THROW((void)decode(stream), Error) << endBits;
    }
}

// ---- "bvx1" blocks written by hand: no encoder code makes these inputs ----

// Frequency indices in stored order: L 0-19, M 20-39, D 40-103, literal bytes 104-359. A symbol holding
// every state of its table is read with no state bits, so only its extra bits come from the stream.
struct HandBlock {
    // Header decoded size; the cases vary it to test the check against the triples' total.
    std::uint32_t decodedSize;
    std::array<std::uint16_t, 4> literalStates;  // literal i of the first four comes from state i
    // Initial D state. With the shared tables, 128 starts in D symbol 2 and 0 starts in the repeat
    // symbol.
    std::uint16_t dState;
    // Sparse (index, value) frequency pairs, indexed in the stored order given above.
    std::vector<std::pair<int, std::uint16_t>> freq;
    Bytes lmd;  // the L/M/D bitstream, read from its last byte's top bit down
    std::int32_t lmdEndBits = 0;  // padding bits at the top of its last byte, as a negative count
};

// Fixes the shape every hand block shares: 4 literals, 2 triples and a one-byte literal stream.
// The header comes from headerV1, followed by that zero literal byte and the given L/M/D bytes.
Bytes handBlock(const HandBlock& b) {
    BlockHeader h;
    h.decodedSize = b.decodedSize;
    h.literalCount = 4;
    h.tripleCount = 2;
    h.literalBytes = 1;  // 4 literals of 2 state bits each: one zero byte
    h.lmdBytes = static_cast<std::uint32_t>(b.lmd.size());
    h.literalStates = b.literalStates;
    h.dState = b.dState;
    h.lmdEndBits = b.lmdEndBits;
    for (const auto& [index, value] : b.freq) h.freq[static_cast<std::size_t>(index)] = value;
    Bytes out = headerV1(h);
    out.push_back(0);
    out.insert(out.end(), b.lmd.begin(), b.lmd.end());
    return out;
}

TEST(LzfseDecodeTest, HandWrittenV1Blocks) {
    // Literals 'a'..'d' share the 1024 literal states, 256 each, so states 0/256/512/768 give "abcd".
    // L: symbol 2 (L = 2) holds all 64 states. M: symbol 16 (16 + 3 extra bits) holds all 64.
    // D: symbol 0 (repeat the last distance) holds states 0-127, symbol 2 (D = 2) states 128-255, each state
    // reading one state bit that picks the next state (2 * its index within the symbol, plus the bit).
    const std::vector<std::pair<int, std::uint16_t>> tables = {
        {2, 64}, {20 + 16, 64}, {40 + 0, 128}, {40 + 2, 128},
        {104 + 'a', 256}, {104 + 'b', 256}, {104 + 'c', 256}, {104 + 'd', 256}};
    // Bits in reading order: triple 1: M extra 001 (M = 17), D state bit 0; triple 2: M extra 010 (M = 18),
    // D state bit 0. That is 0010 0100: the last byte 0x24, over the 56 bits the format asks for.
    const Bytes lmd = {0, 0, 0, 0, 0, 0, 0x24};
    struct Case {
        const char* name;
        Bytes stream;
        std::optional<std::string> output;
    };
    const auto withEnd = [](Bytes stream) {
        stream.insert(stream.end(), {'b', 'v', 'x', '$'});
        return stream;
    };
    // The first triple starts at D state 128, index 0 of D symbol 2, so D = 2. Its state bit 0
    // moves to state 0 in D symbol 0, so the second triple repeats distance 2. 2 + 17 + 2 + 18 =
    // 39 bytes, matching decodedSize.
    const Case cases[] = {
        // "ab", 17 bytes two back (overlapping), "cd", 18 bytes at the repeated distance 2.
        {"overlapping matches, extra bits and a repeated distance",
         withEnd(handBlock({39, {0, 256, 512, 768}, 128, tables, lmd})),
         "ab" + std::string("ababababababababa") + "cd" + "cdcdcdcdcdcdcdcdcd"},
        {"literal states pick the literals", withEnd(handBlock({39, {768, 512, 256, 0}, 128, tables, lmd})),
         "dc" + std::string("dcdcdcdcdcdcdcdcd") + "ba" + "bababababababababa"},
        {"first triple repeats a distance it never had",
         withEnd(handBlock({39, {0, 256, 512, 768}, 0, tables, lmd})), std::nullopt},
        {"decoded size one short of the triples", withEnd(handBlock({38, {0, 256, 512, 768}, 128, tables, lmd})),
         std::nullopt},
        {"L/M/D stream one bit short of 56", withEnd(handBlock({39, {0, 256, 512, 768}, 128, tables, lmd, -1})),
         std::nullopt},
    };
    // Reversed literal states give "dcba" as the literals. D state 0 starts in the repeat symbol
    // before any distance exists. 38 is one short of 39, and end bits of -1 leave 7 * 8 - 1 = 55
    // bits.
    for (const auto& c : cases) {
        if (c.output) {
            EXPECT_EQ(text(decode(c.stream)), *c.output) << c.name;
        } else {
            EXPECT_THROW((void)decode(c.stream), Error) << c.name;
        }
    }
}

TEST(LzfseDecodeTest, HandWrittenMatchReachesIntoTheRawBlockBefore) {
    // Literals "abcd" and one triple L = 4, M = 4, D = 8 + the one extra bit of D symbol 6. Every table
    // holds one symbol, so that extra bit, the top bit of the last L/M/D byte, is all the stream says.
    const auto block = [](std::uint8_t lastLmdByte) {
        // Indices 4, 20 + 4 and 40 + 6 give L symbol 4, M symbol 4 and D symbol 6, each holding
        // its whole table, while the four literal symbols split the 1024 literal states.
        BlockHeader h;
        h.decodedSize = 8;
        h.literalCount = 4;
        h.tripleCount = 1;
        h.literalBytes = 1;
        h.lmdBytes = 7;
        h.literalStates = {0, 256, 512, 768};
        for (const auto& [index, value] : std::vector<std::pair<int, std::uint16_t>>{
                 {4, 64}, {20 + 4, 64}, {40 + 6, 256}, {104 + 'a', 256}, {104 + 'b', 256}, {104 + 'c', 256},
                 {104 + 'd', 256}})
            h.freq[static_cast<std::size_t>(index)] = value;
        Bytes out = headerV1(h);
        out.insert(out.end(), {0, 0, 0, 0, 0, 0, 0, lastLmdByte});  // the literal byte, then L/M/D
        out.insert(out.end(), {'b', 'v', 'x', '$'});
        return out;
    };
    // Prefixes a raw "wxyz" block, so 4 bytes of output come before the LZFSE block.
    const auto afterRaw = [](const Bytes& lzfse) {
        Bytes stream = fromHex("62 76 78 2d 04 00 00 00 77 78 79 7a");  // raw "wxyz"
        stream.insert(stream.end(), lzfse.begin(), lzfse.end());
        return stream;
    };
    // After "wxyz" and "abcd" the position is 8, so D = 8 copies "wxyz" while D = 9 points one
    // byte before the start. With no raw block the position is only 4, and D = 8 reaches too far.
    const struct {
        const char* name;
        Bytes stream;
        std::optional<std::string> output;
    } cases[] = {
        {"D = 8 reaches the raw block's first byte", afterRaw(block(0x00)), "wxyzabcdwxyz"},
        {"D = 9 reaches one byte before the output", afterRaw(block(0x80)), std::nullopt},
        {"D = 8 with no block before", block(0x00), std::nullopt},
    };
    for (const auto& c : cases) {
        if (c.output) {
            EXPECT_EQ(text(decode(c.stream)), *c.output) << c.name;
        } else {
            EXPECT_THROW((void)decode(c.stream), Error) << c.name;
        }
    }
}

// A block's decoded size is checked against the most its bytes can produce before the output is sized.
// At the bound the claim is believed and the block falls short; one past it is refused on sight.
TEST(LzfseDecodeTest, ImpossibleSizeClaimsAreRefusedBeforeAllocating) {
    // The reference body under a v1 header claiming the given decoded size.
    const ReferenceBlock ref;
    const auto v1WithSize = [&](std::uint32_t decodedSize) {
        BlockHeader h = ref.header;
        h.decodedSize = decodedSize;
        Bytes stream = headerV1(h);
        stream.insert(stream.end(), ref.stream.begin() + static_cast<std::ptrdiff_t>(ref.header.headerSize),
                      ref.stream.end());
        return stream;
    };
    // Literals plus the longest match (2359) for every triple.
    const std::uint32_t lzfseMost = ref.header.literalCount + ref.header.tripleCount * 2359;
    // "abc" and the end instruction: 12 payload bytes, so at most 136 * 12 = 1632 bytes.
    const auto lzvnClaiming = [](const char* size) {
        // The size text fills the decoded-size field right after the LZVN magic: 1632 is written
        // as "60 06 00 00" and 1633 as "61 06 00 00".
        return fromHex(std::string("62 76 78 6e ") + size + " 0c 00 00 00 e3 61 62 63 06 00 00 00 00 00 00 00 62 76 78 24");
    };
    // The exact messages separate a claim that was believed and then not met from one refused
    // before decoding.
    const std::string lzfseShort = "LZFSE block produces less than its size";
    const std::string lzfseBad = "LZFSE block has a bad size";
    const std::string lzvnShort = "LZVN block produces less than its size";
    const std::string lzvnBad = "LZVN block has a bad size";
    // With the reference's 3 triples, the LZFSE bound is its literal count plus 3 * 2359 = 7077.
    // At the bound decoding runs and falls short; one past it is refused from the header.
    const struct {
        const char* name;
        Bytes stream;
        const std::string& reason;
    } cases[] = {
        {"LZFSE at the bound", v1WithSize(lzfseMost), lzfseShort},
        {"LZFSE one past the bound", v1WithSize(lzfseMost + 1), lzfseBad},
        {"LZFSE claiming 4 GiB", v1WithSize(0xFFFFFFFF), lzfseBad},
        {"LZVN at 136 times its payload", lzvnClaiming("60 06 00 00"), lzvnShort},
        {"LZVN one past", lzvnClaiming("61 06 00 00"), lzvnBad},
        {"LZVN claiming 4 GiB", lzvnClaiming("ff ff ff ff"), lzvnBad},
    };
    // Both unaltered claims must decode first, so each refusal below comes from the size alone.
    ASSERT_EQ(decode(v1WithSize(ref.header.decodedSize)), ref.plain);
    ASSERT_EQ(text(decode(lzvnClaiming("03 00 00 00"))), "abc");
    // Installed only after the sanity decodes. A 4 GiB claim that reaches allocation throws
    // std::bad_alloc instead of filling memory.
    const AllocationCeiling ceiling(64 << 20);
    for (const auto& c : cases) {
        // Separates the two ways of failing: an Error must carry the exact reason, while
        // std::bad_alloc shows the output was sized from the claim.
        try {
            (void)decode(c.stream);
            ADD_FAILURE() << c.name << " decoded";
        } catch (const Error& e) {
            EXPECT_EQ(e.what(), c.reason) << c.name;
        } catch (const std::bad_alloc&) {
            ADD_FAILURE() << c.name << ": the claimed size was allocated";
        }
    }
}

}  // namespace
}  // namespace quorvel::lzfse
