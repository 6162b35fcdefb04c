#include <gtest/gtest.h>

#include "allocation_ceiling.h"
#include "lzfse_test_support.h"

namespace quorvel::lzfse {
namespace {

using namespace testing;

// Streams of every block kind: the reference ones and our own.
std::vector<std::pair<std::string, Bytes>> sampleStreams(std::size_t maxSize) {
    std::vector<std::pair<std::string, Bytes>> streams;
    for (const auto& name : referenceInputs()) {
        Bytes reference = readFile(lzfseDataDir() / (name + ".lzfse"));
        if (reference.size() <= maxSize) streams.emplace_back(name + ".lzfse", std::move(reference));
        Bytes ours = encode(readFile(lzfseDataDir() / name));
        if (ours.size() <= maxSize) streams.emplace_back(name + " (ours)", std::move(ours));
    }
    return streams;
}

// Decoding may succeed or throw Error; anything else (another exception, a crash) is a fault.
void expectCleanOutcome(const Bytes& stream, const std::string& what) {
    try {
        (void)decode(stream, 1 << 22);
    } catch (const Error&) {
    } catch (const std::exception& e) {
        ADD_FAILURE() << what << ": " << e.what();
    }
}

TEST(LzfseRobustnessTest, EveryTruncationIsRefused) {
    for (const auto& [name, stream] : sampleStreams(std::size_t{1} << 20)) {
        // Every cut of the small streams; a spread of cuts and the last few bytes of the large ones.
        const std::size_t step = stream.size() <= 5000 ? 1 : stream.size() / 500;
        for (std::size_t n = 0; n < stream.size(); n += (n + 64 >= stream.size() ? 1 : step)) {
            const Bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(n));
            EXPECT_THROW((void)decode(cut), Error) << name << " cut to " << n;
        }
    }
}

// Raw and literal bytes carry no check, so many flips still decode (to other bytes); the rest must be refused
// as Error, and none may crash or read outside the stream (the fuzz target runs this under the sanitizers).
TEST(LzfseRobustnessTest, BitFlipsFailCleanly) {
    for (const auto& [name, stream] : sampleStreams(5000)) {
        const Bytes plain = decode(stream);
        // Streams that decode to much get a sample of flips, the others every one.
        const std::size_t stride = plain.size() > 100000 ? 13 : 1;
        // No flip of a size field may make the decoder allocate what the field now claims.
        const AllocationCeiling ceiling(64 << 20);
        for (std::size_t bit = 0; bit < 8 * stream.size(); bit += stride) {
            Bytes flipped = stream;
            flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
            expectCleanOutcome(flipped, name + " bit " + std::to_string(bit));
        }
    }
}

TEST(LzfseRobustnessTest, RandomBytesAfterAMagicFailCleanly) {
    const AllocationCeiling ceiling(64 << 20);
    for (const char* magic : {"bvx-", "bvxn", "bvx1", "bvx2"}) {
        for (std::uint64_t seed = 0; seed < 300; ++seed) {
            Bytes stream(magic, magic + 4);
            const Bytes tail = noise(seed % 7 == 0 ? 1000 : 40 + seed, seed);
            stream.insert(stream.end(), tail.begin(), tail.end());
            expectCleanOutcome(stream, std::string(magic) + " seed " + std::to_string(seed));
        }
    }
}

TEST(LzfseRobustnessTest, TrailingBytesAreRefused) {
    for (const auto& [name, stream] : sampleStreams(5000)) {
        for (const Bytes& tail : {Bytes{0}, Bytes{'b', 'v', 'x', '$'}, Bytes{'b', 'v', 'x', '-', 0, 0, 0, 0}}) {
            Bytes longer = stream;
            longer.insert(longer.end(), tail.begin(), tail.end());
            EXPECT_THROW((void)decode(longer), Error) << name;
        }
    }
}

TEST(LzfseRobustnessTest, OutputLimitIsEnforcedWherePassed) {
    for (const char* name : {"hello.txt", "len_40.txt", "len_4096.txt", "repeat_1m.txt", "jsonl_mixed.txt"}) {
        const Bytes plain = readFile(lzfseDataDir() / name);
        for (const Bytes& stream : {readFile(lzfseDataDir() / (std::string(name) + ".lzfse")), encode(plain)}) {
            EXPECT_EQ(decode(stream, plain.size()), plain) << name;
            EXPECT_THROW((void)decode(stream, plain.size() - 1), Error) << name;
            EXPECT_THROW((void)decode(stream, 0), Error) << name;
        }
    }
    EXPECT_TRUE(decode(encode({}), 0).empty());
}

TEST(LzfseRobustnessTest, LimitStopsAHugeBlockBeforeItIsAllocated) {
    // A raw block that claims 4 GiB: refused on its size alone, whatever the limit.
    const Bytes claim = fromHex("62 76 78 2d ff ff ff ff 61 62 76 78 24");
    EXPECT_THROW((void)decode(claim, 1 << 20), Error);
    EXPECT_THROW((void)decode(claim), Error);
    // A valid LZVN block that expands 4000-fold is refused under a smaller limit.
    Bytes bomb = encode(Bytes(4000, 'x'));
    ASSERT_EQ(magicOf(bomb), "bvxn");
    EXPECT_THROW((void)decode(bomb, 3999), Error);
}

}  // namespace
}  // namespace quorvel::lzfse
