// The dictionary-and-search window's per-keystroke work: filtering the dictionary list, and the
// redaction of the 20 excerpts of a ranking request.
#include <benchmark/benchmark.h>

#include <QString>

#include <string>

#include "app/intel/intelligence_lists.h"
#include "core/intel/local_names.h"
#include "core/names/name_dictionary.h"

namespace {

using namespace quorvel;

// Every seventh entry is confirmed, every third is a public term, and entry i has i % 9
// observations, from 0 up to 8.
NameDictionary dictionary(int entries) {
    NameDictionary d;
    for (int i = 0; i < entries; ++i) {
        NameEntry e("Entry Name " + std::to_string(i));
        e.aliases = {"エントリー" + std::to_string(i), "alias-" + std::to_string(i)};
        e.confirmed = i % 7 == 0;
        e.publicTerm = i % 3 == 0;
        for (int k = 0; k < i % 9; ++k) e.observations.push_back("s" + std::to_string(k));
        d.entries.push_back(std::move(e));
    }
    return d;
}

void FilterEntries(benchmark::State& state) {
    const NameDictionary d = dictionary(static_cast<int>(state.range(0)));
    const QString filter = QStringLiteral("NAME 12");
    // The same filter string on every iteration; items processed counts dictionary entries per
    // second.
    for (auto _ : state) benchmark::DoNotOptimize(EntryListModel::filtered(d, filter));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(FilterEntries)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

void RankingExcerpts(benchmark::State& state) {
    const NameDictionary d = dictionary(static_cast<int>(state.range(0)));
    std::string text;
    while (text.size() < 12000) text += "Entry Name 42 と会議。連絡先 taro@example.com、03-1234-5678。";
    for (auto _ : state) {
        // Twenty excerpts of at most 1,500 per iteration, as in one ranking request.
        for (int i = 0; i < 20; ++i) benchmark::DoNotOptimize(LocalNames::redactedExcerpt(text, d, 1500));
    }
}
BENCHMARK(RankingExcerpts)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
