/*
 * Turns a query into match functions that also accept every spelling the active rules tie to it.
 * The index keeps each rule with its dictionary keys. expandedTerms collects every rule spelling
 * linked through a shared replacement key. compile folds the terms for the whole query, and for
 * each word when there are several, into one Query. That Query is shared by the returned function,
 * so expansion happens once and each test only searches. A text matches when any whole-query term
 * occurs in it, or when every word has some term that occurs.
 */
#include "core/names/name_search_index.h"

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "core/names/name_dictionary.h"
#include "core/names/name_text.h"
#include "core/names/text_fold.h"
#include "core/util/text.h"

namespace quorvel {
namespace {

constexpr auto kSearchMode = TextFold::Mode::caseWidthAndDiacritics;

// Folded terms, searched in order; the first hit ends the test.
using Terms = std::vector<TextFold::Needle>;

// Spellings that fold alike ("Mizuho", "mizuho") are searched once.
Terms foldedTerms(const std::vector<std::string>& terms) {
    Terms out;
    std::unordered_set<std::string> seen;
    for (const auto& term : terms) {
        std::string folded = TextFold::fold(term, kSearchMode);
        // Only the first spelling of each folded form is kept.
        if (seen.insert(folded).second) out.emplace_back(std::move(folded));
    }
    return out;
}

bool anyOccurs(const Terms& terms, std::string_view folded) {
    return std::any_of(terms.begin(), terms.end(),
                       [&](const TextFold::Needle& term) { return term.findIn(folded) != std::string_view::npos; });
}

struct Query {
    Terms whole;
    std::vector<Terms> words;

    bool matches(std::string_view text) const {
        // One buffer per thread, so functions used from several threads do not share it.
        thread_local std::string buffer;  // reused: testing a text allocates nothing once warm
        return matchesFolded(TextFold::foldIntoBuffer(text, kSearchMode, buffer));
    }

    bool matchesFolded(std::string_view folded) const {
        if (anyOccurs(whole, folded)) return true;
        // For a one-word query, words stays empty, so only the whole-query terms decide.
        return !words.empty() && std::all_of(words.begin(), words.end(), [&](const Terms& terms) { return anyOccurs(terms, folded); });
    }
};

}  // namespace

NameSearchIndex::NameSearchIndex(const std::vector<ReplacementRule>& rules) {
    rules_.reserve(rules.size());
    for (const auto& rule : rules) {
        rules_.push_back({rule.original(), rule.replacement(), NameDictionary::key(rule.original()),
                          NameDictionary::key(rule.replacement())});
    }
}

// Works in two passes. First, collect the replacement keys of rules whose original or replacement
// has the query's key. Then add both spellings of every rule leading to one of those keys. With
// rules A→C and B→C, the query "A" expands to A, B and C. Rules with an empty replacement link
// nothing.
std::vector<std::string> NameSearchIndex::expandedTerms(std::string_view query) const {
    const std::string queryKey = NameDictionary::key(query);
    std::unordered_set<std::string> targets;
    for (const auto& row : rules_) {
        if (!row.replacement.empty() && (row.originalKey == queryKey || row.replacementKey == queryKey)) {
            targets.insert(row.replacementKey);
        }
    }
    std::vector<std::string> terms{std::string(query)};
    if (!targets.empty()) {
        for (const auto& row : rules_) {
            if (targets.count(row.replacementKey) == 0) continue;
            terms.push_back(row.original);
            terms.push_back(row.replacement);
        }
    }
    NameText::sortUnique(terms);
    return terms;
}

std::function<bool(std::string_view)> NameSearchIndex::predicate(std::string_view query) const {
    return compile(query, false);
}

std::function<bool(std::string_view)> NameSearchIndex::foldedPredicate(std::string_view query) const {
    return compile(query, true);
}

std::string NameSearchIndex::searchFold(std::string_view text) { return TextFold::fold(text, kSearchMode); }

std::function<bool(std::string_view)> NameSearchIndex::compile(std::string_view query, bool prefolded) const {
    const std::string trimmed = Text::trim(query);
    // A blank query matches every text.
    if (trimmed.empty()) return [](std::string_view) { return true; };
    auto compiled = std::make_shared<Query>();
    compiled->whole = foldedTerms(expandedTerms(trimmed));
    const auto words = NameText::words(trimmed);
    // One word is the whole query again: its terms were just tested.
    if (words.size() > 1) {
        for (const auto word : words) compiled->words.push_back(foldedTerms(expandedTerms(word)));
    }
    // The Query is held through shared_ptr, so every copy of the returned function shares one
    // Query.
    if (prefolded) return [compiled](std::string_view folded) { return compiled->matchesFolded(folded); };
    return [compiled](std::string_view text) { return compiled->matches(text); };
}

// Each call builds a fresh index from the active rules. matches therefore rebuilds the index and
// expansion on every call.
NameSearchIndex NameDictionary::searchIndex() const { return NameSearchIndex(activeRules()); }

std::vector<std::string> NameDictionary::expandedTerms(std::string_view query) const {
    return searchIndex().expandedTerms(query);
}

std::function<bool(std::string_view)> NameDictionary::searchPredicate(std::string_view query) const {
    return searchIndex().predicate(query);
}

bool NameDictionary::matches(std::string_view query, std::string_view text) const { return searchPredicate(query)(text); }

}  // namespace quorvel
