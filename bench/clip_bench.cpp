// Costs on the copy's road: every capture is checked by the detector and hashed twice, and the
// derived values of a payload are recomputed on every read.
#include <benchmark/benchmark.h>

#include "core/clip/clip_payload.h"
#include "core/clip/credential_fields.h"
#include "core/clip/secret_detector.h"

namespace {

using namespace quorvel;

// Prose-like text with no credential: the detector's worst case, every row searched to the end.
std::string prose(std::size_t bytes) {
    // The sentence is repeated and then cut to exactly `bytes`, which may end mid-word.
    const std::string sentence = "The quick brown fox jumps over the lazy dog, key=value pairs aside. ";
    std::string out;
    while (out.size() < bytes) out += sentence;
    out.resize(bytes);
    return out;
}

void BM_DetectHarmlessText(benchmark::State& state) {
    const std::string text = prose(static_cast<std::size_t>(state.range(0)));
    // The range is the text size, so the throughput reads as detector bytes per second.
    for (auto _ : state) benchmark::DoNotOptimize(SecretDetector::detect(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_DetectHarmlessText)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);

void BM_DetectPayloadWithRichText(benchmark::State& state) {
    const std::string text = prose(static_cast<std::size_t>(state.range(0)));
    // One part holding two representations of the same text, plain UTF-8 and an RTF wrapper; this
    // is why twice the size is counted below.
    const ClipPayload payload({ClipboardPart(
        {{"public.utf8-plain-text", toBytes(text)}, {"public.rtf", toBytes("{\\rtf1 " + text + "}")}})});
    for (auto _ : state) benchmark::DoNotOptimize(SecretDetector::detect(payload, "title"));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) * 2);
}
BENCHMARK(BM_DetectPayloadWithRichText)->Arg(64 << 10);

ClipPayload imagePayload(std::size_t bytes) {
    Bytes image(bytes);
    // Filler bytes of i * 131 kept to the low 8 bits: i = 2 gives 262, stored as 6.
    for (std::size_t i = 0; i < bytes; ++i) image[i] = static_cast<std::uint8_t>(i * 131);
    // A small caption representation sits beside the large PNG representation.
    return ClipPayload({ClipboardPart({{"public.png", image}, {"public.utf8-plain-text", toBytes("caption")}})});
}

void BM_PayloadDigest(benchmark::State& state) {
    const auto payload = imagePayload(static_cast<std::size_t>(state.range(0)));
    // Uses the same payloads and sizes as BM_PayloadSyncDigest, so the two digests can be compared
    // directly.
    for (auto _ : state) benchmark::DoNotOptimize(payload.digest());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_PayloadDigest)->Arg(1 << 20)->Arg(8 << 20);

void BM_PayloadSyncDigest(benchmark::State& state) {
    const auto payload = imagePayload(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(payload.syncDigest());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_PayloadSyncDigest)->Arg(1 << 20)->Arg(8 << 20);

void BM_PayloadKindOfText(benchmark::State& state) {
    const auto payload = ClipPayload::fromText(prose(static_cast<std::size_t>(state.range(0))));
    // No bytes are counted: the result is the time per kind() call on a 1 KiB and a 1 MiB text.
    for (auto _ : state) benchmark::DoNotOptimize(payload.kind());
}
BENCHMARK(BM_PayloadKindOfText)->Arg(1 << 10)->Arg(1 << 20);

void BM_CredentialFieldsOfDotenv(benchmark::State& state) {
    std::string text;
    // One export line per index: i = 3 gives export SERVICE_3_TOKEN="v3". The runs use 10 and
    // 1,000 lines.
    for (int i = 0; i < state.range(0); ++i) text += "export SERVICE_" + std::to_string(i) + "_TOKEN=\"v" + std::to_string(i) + "\"\n";
    for (auto _ : state) benchmark::DoNotOptimize(CredentialExtractor::fields(text));
}
BENCHMARK(BM_CredentialFieldsOfDotenv)->Arg(10)->Arg(1000);

}  // namespace
