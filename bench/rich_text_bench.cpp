// The editor opens, counts and saves text on the main thread, and the secret runner redacts up to
// 16 MiB of output: these must stay fast for large clips.
#include <benchmark/benchmark.h>

#include "core/clip/editable_text.h"
#include "core/secrets/secret_runner.h"
#include "core/text/rtf_reader.h"
#include "core/text/rtf_writer.h"

namespace {

using namespace quorvel;

// Mixed Japanese and English paragraphs, a style change every few words.
AttributedText document(std::size_t bytes) {
    AttributedText text;
    Attributes plain;
    plain.font = Font{"Noto Sans CJK JP", 13, false, false};
    Attributes bold = plain;
    bold.font->bold = true;
    bold.foregroundColor = Color::rgb(200, 0, 0);
    for (int i = 0; text.text.size() < bytes; ++i) {
        text.append("日本語のテキストと English words, ", plain);
        text.append(i % 7 == 6 ? "強調\n" : "強調 ", bold);
    }
    return text;
}

void BM_RtfRead(benchmark::State& state) {
    const std::string rtf = RtfWriter::write(document(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(RtfReader::read(asBytes(rtf)));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rtf.size()));
}
BENCHMARK(BM_RtfRead)->Arg(64 << 10)->Arg(1 << 20);

void BM_RtfWrite(benchmark::State& state) {
    const AttributedText text = document(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(RtfWriter::write(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.text.size()));
}
BENCHMARK(BM_RtfWrite)->Arg(64 << 10)->Arg(1 << 20);

void BM_Counts(benchmark::State& state) {
    const std::string text = document(static_cast<std::size_t>(state.range(0))).text;
    for (auto _ : state) benchmark::DoNotOptimize(EditableText::counts(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Counts)->Arg(64 << 10)->Arg(1 << 20);

// Output of the size bound with the secret in a few places, and the clip's text and fields to hide.
void BM_RedactOutput(benchmark::State& state) {
    std::string output(static_cast<std::size_t>(state.range(0)), 'x');
    for (std::size_t at = 0; at + 40 < output.size(); at += output.size() / 4) output.replace(at, 20, "sk-live-0123456789ab");
    const std::vector<std::string> values{"sk-live-0123456789ab", "user: admin\npassword: sk-live-0123456789ab", "admin"};
    for (auto _ : state) benchmark::DoNotOptimize(SecretRunner::redact(output, values));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_RedactOutput)->Arg(1 << 20)->Arg(16 << 20);

}  // namespace
