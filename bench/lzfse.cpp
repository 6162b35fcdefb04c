// Encode and decode speed of the LZFSE codec on the shared test inputs, with the compression ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "lzfse/lzfse.h"

namespace {

using quorvel::Bytes;
namespace fs = std::filesystem;

// A missing or unreadable file yields empty bytes rather than an error.
Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Plain size over stream size: 1,000 bytes encoded into 250 gives 4.0.
double ratio(std::size_t plain, std::size_t stream) {
    return static_cast<double>(plain) / static_cast<double>(stream);
}

void encode(benchmark::State& state, const Bytes& input) {
    Bytes stream;
    for (auto _ : state) {
        stream = quorvel::lzfse::encode(input);
        benchmark::DoNotOptimize(stream.data());
    }
    // Throughput counts input bytes for every iteration.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
    // The ratio comes from the last iteration's stream.
    state.counters["ratio"] = ratio(input.size(), stream.size());
}

// Speed counts decoded bytes.
void decode(benchmark::State& state, const Bytes& stream, std::size_t plainSize) {
    for (auto _ : state) {
        Bytes plain = quorvel::lzfse::decode(stream);
        benchmark::DoNotOptimize(plain.data());
    }
    // The plain size is passed in, since the loop discards each decoded buffer.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plainSize));
    state.counters["ratio"] = ratio(plainSize, stream.size());
}

// One benchmark of each kind per input that has a reference stream beside it.
const bool registered = [] {
    const fs::path dir = fs::path(QUORVEL_TESTDATA) / "lzfse";
    std::vector<fs::path> inputs;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".lzfse") inputs.push_back(dir / entry.path().stem());
    // Sorted because directory order is unspecified, keeping benchmark order stable between runs.
    std::sort(inputs.begin(), inputs.end());
    for (const auto& path : inputs) {
        const std::string name = path.filename().string();
        const Bytes input = readFile(path);
        // Encoded once at registration, so our decoder is timed on our own stream and on the
        // reference one.
        const Bytes ours = quorvel::lzfse::encode(input);
        const Bytes reference = readFile(path.string() + ".lzfse");
        // The arguments are copied into the registered benchmark, so the locals may go out of
        // scope.
        benchmark::RegisterBenchmark(("encode/" + name).c_str(), encode, input);
        benchmark::RegisterBenchmark(("decode/" + name).c_str(), decode, ours, input.size());
        benchmark::RegisterBenchmark(("decode_reference/" + name).c_str(), decode, reference, input.size());
    }
    // Runs during static initialisation, before main reaches the benchmark runner.
    return true;
}();

}  // namespace
