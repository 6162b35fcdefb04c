// Costs of the name dictionary on the search road: spelling keys, the shelf's match function over a
// whole library, and the live replacement preview.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/names/name_dictionary.h"
#include "core/names/text_fold.h"

namespace {

using namespace quorvel;

// Rules like a real dictionary's: romanised and hiragana spellings leading to a katakana one.
NameDictionary dictionaryOf(std::size_t ruleCount) {
    static const char* const kana[] = {"ア", "カ", "サ", "タ", "ナ", "ハ", "マ", "ヤ", "ラ", "ワ"};
    static const char* const roman[] = {"a", "ka", "sa", "ta", "na", "ha", "ma", "ya", "ra", "wa"};
    NameDictionary dictionary;
    for (std::size_t i = 0; dictionary.csvRules.size() < ruleCount; ++i) {
        std::string katakana;
        std::string romanised;
        for (std::size_t n = i; katakana.empty() || n > 0; n /= 10) {
            katakana += kana[n % 10];
            romanised += roman[n % 10];
        }
        romanised += std::to_string(i);  // distinct originals, so that nothing is ambiguous
        dictionary.csvRules.emplace_back(romanised, katakana + "社");
        if (dictionary.csvRules.size() < ruleCount) dictionary.csvRules.emplace_back("ｶﾀｶﾅ" + std::to_string(i), katakana + "社");
    }
    dictionary.csvRules.emplace_back("Mizuho", "ミズホ");
    dictionary.csvRules.emplace_back("みずほ", "ミズホ");
    return dictionary;
}

// Clip texts of 60 to 300 bytes, mixed English and Japanese, a few with full-width letters.
std::vector<std::string> clipTexts(std::size_t count) {
    const std::string pieces[] = {
        "Meeting notes for the quarterly review, see the attached slides. ",
        "明日の打ち合わせは10時からです。資料を確認してください。",
        "https://example.com/path/to/resource?id=12345 ",
        "ＡＢＣ株式会社の担当者に連絡済み。",
        "def parse(text): return text.split(',') ",
        "Café au lait, crème brûlée and a croissant. ",
    };
    std::vector<std::string> texts;
    texts.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string text = pieces[i % 6];
        for (std::size_t k = 0; k < i % 4; ++k) text += pieces[(i / 6 + k) % 6];
        if (i % 1000 == 0) text += " みずほ銀行 ";
        texts.push_back(std::move(text));
    }
    return texts;
}

void BM_KeyCold(benchmark::State& state) {
    std::size_t n = 0;
    for (auto _ : state) {
        // A text the memo has not seen: the full fold and kana transform.
        benchmark::DoNotOptimize(NameDictionary::key("ﾐｽﾞﾎ Bank " + std::to_string(n++)));
    }
}
BENCHMARK(BM_KeyCold);

void BM_KeyMemoised(benchmark::State& state) {
    NameDictionary::key("ﾐｽﾞﾎ Bank");
    for (auto _ : state) benchmark::DoNotOptimize(NameDictionary::key("ﾐｽﾞﾎ Bank"));
}
BENCHMARK(BM_KeyMemoised);

void BM_SearchIndexBuild(benchmark::State& state) {
    const NameDictionary dictionary = dictionaryOf(5000);
    for (auto _ : state) benchmark::DoNotOptimize(dictionary.searchIndex());
}
BENCHMARK(BM_SearchIndexBuild)->Unit(benchmark::kMillisecond);

// The shelf's filter: one match function applied to every clip of a 100,000-clip library.
void BM_PredicateOverLibrary(benchmark::State& state) {
    const NameSearchIndex index = dictionaryOf(5000).searchIndex();
    const std::vector<std::string> texts = clipTexts(100000);
    const char* queries[] = {"mizuho", "mizuho 打ち合わせ", "nothing-like-this"};
    const auto match = index.predicate(queries[state.range(0)]);
    std::size_t hits = 0;
    for (auto _ : state) {
        hits = 0;
        for (const auto& text : texts) hits += match(text) ? 1 : 0;
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = static_cast<double>(hits);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(texts.size()));
}
BENCHMARK(BM_PredicateOverLibrary)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_Preview10KB(benchmark::State& state) {
    const NameDictionary dictionary = dictionaryOf(static_cast<std::size_t>(state.range(0)));
    std::string text;
    for (const auto& piece : clipTexts(200)) {
        if (text.size() + piece.size() > 10 * 1024) break;
        text += piece;
    }
    std::size_t replaced = 0;
    for (auto _ : state) {
        const NamePreview preview = dictionary.preview(text);
        replaced = preview.replacements.size();
        benchmark::DoNotOptimize(preview);
    }
    state.counters["replacements"] = static_cast<double>(replaced);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Preview10KB)->Arg(50)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The part of the filter that does not depend on the query: folding every text once.
void BM_FoldLibrary(benchmark::State& state) {
    const std::vector<std::string> texts = clipTexts(100000);
    std::string folded;
    std::size_t bytes = 0;
    for (const auto& text : texts) bytes += text.size();
    for (auto _ : state) {
        for (const auto& text : texts) {
            benchmark::DoNotOptimize(TextFold::foldIntoBuffer(text, TextFold::Mode::caseWidthAndDiacritics, folded));
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_FoldLibrary)->Unit(benchmark::kMillisecond);

}  // namespace
