// Sealing and opening texts of 1 KiB, 64 KiB and 1 MiB (JSON lines, like the library's rows).
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>

#include "core/crypto/cipher.h"
#include "core/crypto/contexts.h"
#include "core/util/digest.h"

namespace {

using namespace quorvel;

// Reads the JSON-lines sample whole, doubles it until it is at least `size` bytes, then cuts it to
// exactly `size`; a 40 KiB sample asked for 1 MiB doubles five times to 1280 KiB and is trimmed to
// 1024 KiB.
Bytes text(std::size_t size) {
    std::ifstream in(std::string(QUORVEL_TESTDATA) + "/lzfse/jsonl_mixed.txt", std::ios::binary);
    Bytes all(std::istreambuf_iterator<char>(in), {});
    while (all.size() < size) all.insert(all.end(), all.begin(), all.end());
    all.resize(size);
    return all;
}

// Made once during static initialisation and shared by every run, so seal and open use the same
// key; it is random in each process.
const Bytes kKey = Digest::randomBytes(Cipher::kKeySize);
const std::string kContext =
    CipherContext::withId(CipherContext::kItemPayloadPrefix, "4F1C2B3A-0000-4000-8000-0000000000AA");

void seal(benchmark::State& state) {
    // The text is built before the loop, so only the sealing is timed.
    const Bytes plain = text(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        Bytes blob = Cipher::seal(plain, kKey, kContext);
        benchmark::DoNotOptimize(blob.data());
    }
    // Counts plaintext bytes rather than blob bytes, so the seal and open throughputs can be
    // compared directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain.size()));
}

void open(benchmark::State& state) {
    const Bytes plain = text(static_cast<std::size_t>(state.range(0)));
    // Sealed once with the same key and context as the loop uses, so every iteration opens the
    // same blob.
    const Bytes blob = Cipher::seal(plain, kKey, kContext);
    for (auto _ : state) {
        Bytes opened = Cipher::open(blob, kKey, kContext);
        benchmark::DoNotOptimize(opened.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain.size()));
}

// 1 << 10 is 1,024 bytes, 64 << 10 is 65,536 and 1 << 20 is 1,048,576.
BENCHMARK(seal)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(open)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);

}  // namespace
