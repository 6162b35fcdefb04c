/*
 * Tests the LZFSE encoder. The main test is that what encode produces, decode gives back. It also
 * checks which block kinds the encoder picks for a given input size and content, and the
 * compression ratio on a JSON-lines sample. The blockKinds helper walks an encoded stream block by
 * block, reading each block's size fields to find the next magic, so tests can compare the whole
 * sequence of kinds. The last test calls detail::normalizeCounts directly and checks the two rules
 * every normalised frequency table must keep.
 */
#include <gtest/gtest.h>

#include <functional>

#include "lzfse/fse.h"
#include "lzfse_test_support.h"

namespace quorvel::lzfse {
namespace {

using namespace testing;

// The kinds of the blocks of a stream, in order, "bvx$" included.
std::vector<std::string> blockKinds(const Bytes& stream) {
    std::vector<std::string> kinds;
    // Decoding first means a malformed stream fails here rather than in the size arithmetic below.
    const Bytes plain = decode(stream);  // also proves the stream is well formed
    std::size_t at = 0;
    for (;;) {
        // Every block starts with a four-byte magic, and the loop only advances by the sizes that
        // block declares, so `at` always lands on the next magic.
        const std::string magic = magicOf(stream, at);
        kinds.push_back(magic);
        // Captures `at` by reference, so offsets are relative to the current block. The 32-bit
        // field is read in host byte order.
        const auto word = [&](std::size_t offset) {
            std::uint32_t v;
            std::memcpy(&v, stream.data() + at + offset, 4);
            return std::size_t{v};
        };
        // The end marker has no body, so the walk stops here and the returned list always ends
        // with "bvx$".
        if (magic == "bvx$") return kinds;
        if (magic == "bvx-") {
            // A raw block is its magic, a 4-byte size at offset 4 and that many bytes. A size of
            // 100 moves `at` forward by 108.
            at += 8 + word(4);
        } else if (magic == "bvxn") {
            // An LZVN block is its magic, two 4-byte sizes and a payload whose length is the word
            // at offset 8.
            at += 12 + word(8);
        } else {  // bvx2: header length, then both bitstreams' sizes from the packed words
            // Any magic other than the three above is measured as bvx2.
            std::uint64_t w0, w1;
            std::memcpy(&w0, stream.data() + at + 8, 8);
            std::memcpy(&w1, stream.data() + at + 16, 8);
            // Bits 20..39 of the first packed word and bits 40..59 of the second are added to the
            // header length. A header of 100 with fields of 300 and 500 puts the next block 900
            // bytes on.
            at += word(24) + ((w0 >> 20) & 0xFFFFF) + ((w1 >> 40) & 0xFFFFF);
        }
    }
}

// An empty input yields no data block at all, just the four end-marker bytes.
TEST(LzfseEncodeTest, EmptyInputIsTheEndMarkerAlone) { EXPECT_EQ(text(encode({})), "bvx$"); }

TEST(LzfseEncodeTest, EveryReferenceInputRoundTrips) {
    // The names are the uncompressed files that have a reference stream beside them; the name is
    // streamed with a failure to identify it.
    for (const auto& name : referenceInputs()) {
        const Bytes plain = readFile(lzfseDataDir() / name);
        EXPECT_EQ(decode(encode(plain)), plain) << name;
    }
}

TEST(LzfseEncodeTest, ChoosesTheBlockKindBySizeAndContent) {
    // Each line is about 28 to 30 characters and repeats every 37 lines, so the text is very
    // compressible. It runs to 6000 bytes so that 4095- and 4096-byte prefixes can be cut from it.
    const std::string text4k = [] {
        std::string s;
        for (int i = 0; s.size() < 6000; ++i) s += "line " + std::to_string(i % 37) + ": the quick brown fox\n";
        return s;
    }();
    struct Case {
        const char* name;
        Bytes input;
        std::vector<std::string> kinds;
    };
    // Compressible input below 4096 bytes gets an LZVN block, and from 4096 bytes on a bvx2 block.
    // Input that does not shrink gets a raw block at any size.
    const Case cases[] = {
        {"one byte", Bytes{'a'}, {"bvx-", "bvx$"}},
        {"seven bytes", Bytes(7, 'a'), {"bvx-", "bvx$"}},
        {"short text that does not shrink", readFile(lzfseDataDir() / "hello.txt"), {"bvx-", "bvx$"}},
        {"short repetitive text", readFile(lzfseDataDir() / "len_40.txt"), {"bvxn", "bvx$"}},
        {"JSON under 4 KiB", readFile(lzfseDataDir() / "json_small.json"), {"bvxn", "bvx$"}},
        {"4095 bytes of text", Bytes(text4k.begin(), text4k.begin() + 4095), {"bvxn", "bvx$"}},
        {"4096 bytes of text", Bytes(text4k.begin(), text4k.begin() + 4096), {"bvx2", "bvx$"}},
        {"4096 random bytes", noise(4096, 1), {"bvx-", "bvx$"}},
        {"random bytes under 4 KiB", noise(1000, 2), {"bvx-", "bvx$"}},
        {"Japanese text", readFile(lzfseDataDir() / "japanese.txt"), {"bvx2", "bvx$"}},
    };
    // The whole list, end marker included, must match, so an extra or split block also fails the
    // case.
    for (const auto& c : cases) EXPECT_EQ(blockKinds(encode(c.input)), c.kinds) << c.name;
}

TEST(LzfseEncodeTest, LargeInputsTakeSeveralBlocks) {
    const Bytes jsonl = readFile(lzfseDataDir() / "jsonl_mixed.txt");
    const auto kinds = blockKinds(encode(jsonl));
    // At least four entries means at least three data blocks before the end marker.
    EXPECT_GE(kinds.size(), 4u);
    // Every block except the final "bvx$" must be a bvx2 block.
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "bvx2"), static_cast<std::ptrdiff_t>(kinds.size() - 1));

    // Incompressible stretches become raw blocks, and compressible ones after them still use LZFSE.
    Bytes mixed = noise(100000, 3);
    // This assumes the JSON-lines sample holds at least 200000 bytes.
    mixed.insert(mixed.end(), jsonl.begin(), jsonl.begin() + 200000);
    const auto mixedKinds = blockKinds(encode(mixed));
    EXPECT_EQ(mixedKinds.front(), "bvx-");
    EXPECT_NE(std::find(mixedKinds.begin(), mixedKinds.end(), "bvx2"), mixedKinds.end());
}

TEST(LzfseEncodeTest, CompressesJsonLinesAtLeastSixfold) {
    const Bytes jsonl = readFile(lzfseDataDir() / "jsonl_mixed.txt");
    // Original size over encoded size. For example, 600000 bytes encoding to 100000 gives exactly
    // 6.0, which passes.
    EXPECT_GE(static_cast<double>(jsonl.size()) / static_cast<double>(encode(jsonl).size()), 6.0);
}

// Inputs shaped to reach every limit of the format: literal runs and matches longer than one triple holds,
// blocks that fill up on triples or on literals, short and block-crossing distances.
TEST(LzfseEncodeTest, ShapedInputsRoundTrip) {
    // Appends whole units, then trims. For example, unit {1,2,3} with n = 100000 builds 33334
    // units (100002 bytes), then cuts the last two.
    const auto repeatOf = [](const Bytes& unit, std::size_t n) {
        Bytes out;
        while (out.size() < n) out.insert(out.end(), unit.begin(), unit.end());
        out.resize(n);
        return out;
    };
    const auto join = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // Three copies of the same 3000 noise bytes give matches at distance 3000 after an
    // incompressible first copy.
    const Bytes chunk = noise(3000, 4);
    // Many short matches: one triple per few bytes fills a block's 10000 triples before its literals.
    Bytes manyTriples;
    // Each round adds 2 noise bytes and a 3- or 4-byte tag. The noise seed cycles every 500 rounds
    // and the tag every 97, so repeats are short and frequent.
    for (int i = 0; manyTriples.size() < 300000; ++i) {
        const Bytes word = noise(2, static_cast<std::uint64_t>(i % 500));
        manyTriples.insert(manyTriples.end(), word.begin(), word.end());
        const std::string tag = "<" + std::to_string(i % 97) + ">";
        manyTriples.insert(manyTriples.end(), tag.begin(), tag.end());
    }
    // noise with the same seed yields the same prefix. So the 5000-byte tail in the two "repeat"
    // cases equals the first 5000 bytes of the body before it, at distances 200000 and 270000.
    const std::pair<const char*, Bytes> cases[] = {
        {"8 bytes", Bytes{'a', 'b', 'a', 'b', 'a', 'b', 'a', 'b'}},
        {"one byte repeated 1 MB", Bytes(1 << 20, 'z')},
        {"period 3", repeatOf({1, 2, 3}, 100000)},
        {"period 12", repeatOf(noise(12, 5), 70000)},
        {"random then the same again", join({chunk, chunk, chunk})},
        {"random 120 KB: literal-only blocks", noise(120000, 6)},
        {"repeat at 200 KB distance", join({noise(200000, 7), noise(5000, 7)})},
        {"repeat beyond the longest distance", join({noise(270000, 8), noise(5000, 8)})},
        {"many short matches", manyTriples},
        {"4 KiB of zeros then text", join({Bytes(4096, 0), readFile(lzfseDataDir() / "json_small.json")})},
        {"LZVN: far repeat", join({noise(1000, 9), Bytes(500, 'x'), noise(1000, 9)})},
        {"LZVN: long literal runs", join({noise(700, 10), Bytes(20, 'y'), noise(600, 11), Bytes(20, 'y')})},
    };
    // Each case is checked only by the round trip; block kinds are not asserted here.
    for (const auto& [name, input] : cases) EXPECT_EQ(decode(encode(input)), input) << name;
}

TEST(LzfseEncodeTest, NormalisedFrequenciesFillTheTableAndKeepEverySymbol) {
    // Normalises `counts` into a table of 2^logStates states, then checks that the frequencies
    // fill the table exactly and that no symbol that occurred gets a zero frequency.
    const auto check = [](const std::vector<std::uint32_t>& counts, int logStates, const char* name) {
        std::vector<std::uint16_t> freq(counts.size());
        detail::normalizeCounts(counts.data(), static_cast<int>(counts.size()), logStates, freq.data());
        std::uint32_t sum = 0;
        for (std::size_t s = 0; s < counts.size(); ++s) {
            sum += freq[s];
            if (counts[s] > 0) {
                EXPECT_GE(freq[s], 1) << name << " symbol " << s;
            }
        }
        EXPECT_EQ(sum, 1u << logStates) << name;
    };
    // Even with all counts zero the table must still sum to 1024.
    check(std::vector<std::uint32_t>(256, 0), 10, "no symbols");
    check(std::vector<std::uint32_t>(256, 1), 10, "every literal once");
    std::vector<std::uint32_t> skewed(256, 1);
    skewed[7] = 1000000;
    check(skewed, 10, "one dominant literal");
    std::vector<std::uint32_t> distances(64, 0);
    // Symbols 0, 3, …, 63 (22 of them) get count 1, and the rest get 9973·s, up to about 620000.
    // Each rare symbol must still get at least one of the 256 states.
    for (int s = 0; s < 64; ++s) distances[s] = static_cast<std::uint32_t>(s % 3 == 0 ? 1 : 9973 * s);
    check(distances, 8, "distances, rare and common");
    // Counts sum to 58 (19 × 3 + 1), to be spread over 64 states.
    std::vector<std::uint32_t> lengths(20, 3);
    lengths[19] = 1;
    check(lengths, 6, "lengths, nearly even");
}

}  // namespace
}  // namespace quorvel::lzfse
