// Costs of the intelligence's on-device work: name extraction of one clip during a scan, redaction of
// one excerpt against a large private dictionary, and validation of the largest accepted answer.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/intel/local_names.h"
#include "core/intel/oramo_judgment.h"
#include "core/util/text.h"
#include "platform/mecab_name_tagger.h"

namespace {

using namespace quorvel;

// Mixed Japanese and English prose with names, cut to `characters`.
std::string prose(std::size_t characters) {
    // Four pieces are cycled and counted in characters rather than bytes, since the Japanese
    // pieces take several bytes per character; prefixCharacters then cuts at exactly `characters`.
    const std::string pieces[] = {
        "山田太郎はトヨタ自動車の東京本社で働いている。",
        "Meeting with Dr. Jane Smith at Acme Corp about the Quorvel Paste rollout. ",
        "佐藤花子さんが大阪の取引先を訪ねた。明日の打ち合わせは10時からです。",
        "We flew from Salt Lake City to Osaka with the Veltrane Labs team. ",
    };
    std::string text;
    for (std::size_t i = 0; Text::characterCount(text) < characters; ++i) text += pieces[i % 4];
    return Text::prefixCharacters(text, characters);
}

void ExtractWithMecab(benchmark::State& state) {
    // Static, so the tagger is built once and its construction is never part of a timed iteration.
    static const MecabNameTagger tagger;
    const std::string text = prose(4000);
    for (auto _ : state) benchmark::DoNotOptimize(LocalNames::extract(text, &tagger));
}
BENCHMARK(ExtractWithMecab)->Unit(benchmark::kMillisecond);

void ExtractPatternOnly(benchmark::State& state) {
    const std::string text = prose(4000);
    // Same 4,000-character text with no tagger, so the gap to ExtractWithMecab shows what the
    // tagger adds.
    for (auto _ : state) benchmark::DoNotOptimize(LocalNames::extract(text, nullptr));
}
BENCHMARK(ExtractPatternOnly)->Unit(benchmark::kMillisecond);

void Redact(benchmark::State& state) {
    NameDictionary dictionary;
    // 1,000 entries, each with one alias; i % 10 == 0 marks 100 of them as public terms.
    for (int i = 0; i < 1000; ++i) {
        NameEntry entry("取引先" + std::to_string(i) + "株式会社");
        entry.aliases = {"Client" + std::to_string(i)};
        entry.publicTerm = i % 10 == 0;
        dictionary.entries.push_back(std::move(entry));
    }
    // The tail adds an entry's name, an alias-like word, an address, a phone number and an amount;
    // the whole text is then cut to 1,500 characters, so the tail survives only as far as that
    // limit allows.
    std::string text = prose(1400) + " 取引先12株式会社 client77 taro@example.com 03-1234-5678 ¥12,000";
    text = Text::prefixCharacters(text, 1500);
    for (auto _ : state) benchmark::DoNotOptimize(LocalNames::redact(text, dictionary));
}
BENCHMARK(Redact)->Unit(benchmark::kMillisecond);

void Validate(benchmark::State& state) {
    std::vector<std::string> excerpts(20, "excerpt");
    // The request for twenty excerpts that the answers are validated against.
    const OramoInput request = OramoJudgment::ranking("query", excerpts, true);
    // Twenty valid answers with a long unknown field each, up to the 2 MiB limit.
    std::string body = R"({"model":"oramo-1.13.0","answers":{)";
    // Twenty answers, "r0" to "r19", each with a 100,000-byte note, so the notes alone take
    // 2,000,000 bytes.
    for (int i = 0; i < 20; ++i) {
        if (i > 0) body += ",";
        body += R"("r)" + std::to_string(i) +
                R"(":{"type":"score","score":1.5,"confidence":0.5,"probabilities":{"0":0.25,"1":0.25,"2":0.25,"3":0.25},"note":")" +
                std::string(100'000, 'x') + R"("})";
    }
    body += "}}";
    // Pads the closed JSON with trailing spaces up to exactly maxResponseBytes; whitespace after
    // the value leaves the JSON valid.
    body.append(OramoJudgment::maxResponseBytes - body.size(), ' ');
    const Bytes bytes(body.begin(), body.end());
    for (auto _ : state) benchmark::DoNotOptimize(OramoJudgment::validate(bytes, request));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(Validate)->Unit(benchmark::kMillisecond);

}  // namespace
