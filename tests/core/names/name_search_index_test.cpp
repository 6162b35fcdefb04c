#include <gtest/gtest.h>

#include "name_printers.h"
#include "core/names/name_dictionary.h"
#include "core/names/name_search_index.h"

namespace quorvel {
namespace {

// Every revision the tests stamp or check is read from here, never from the system clock.
const ManualClock kClock(1'700'000'000'000);

using Terms = std::vector<std::string>;

const NameSearchIndex kMizuho({ReplacementRule("みずほ", "ミズホ"), ReplacementRule("Mizuho", "ミズホ")});

TEST(NameSearchIndexTest, ExpandsToEverySpellingOfTheTarget) {
    const std::pair<std::string, Terms> cases[] = {
        {"mizuho", {"Mizuho", "mizuho", "みずほ", "ミズホ"}},  // matched by original key; the query stays as typed
        {"ミズホ", {"Mizuho", "みずほ", "ミズホ"}},           // matched by replacement key; the query appears once
        {"ﾐｽﾞﾎ", {"Mizuho", "みずほ", "ミズホ", "ﾐｽﾞﾎ"}},
        {"abc", {"abc"}},
    };
    for (const auto& [query, terms] : cases) EXPECT_EQ(kMizuho.expandedTerms(query), terms) << query;
}

TEST(NameSearchIndexTest, EmptyReplacementNeverWidens) {
    const NameSearchIndex index({ReplacementRule("abc", ""), ReplacementRule("x", "abc")});
    EXPECT_EQ(index.expandedTerms("abc"), (Terms{"abc", "x"}));  // only the second rule, by its replacement
    EXPECT_EQ(NameSearchIndex({ReplacementRule("abc", "")}).expandedTerms("abc"), (Terms{"abc"}));
}

TEST(NameSearchIndexTest, PredicateMatchesWholeQueryOrEveryWord) {
    const NameSearchIndex none;
    const NameSearchIndex newYork({ReplacementRule("New York", "ニューヨーク")});
    struct Case {
        const NameSearchIndex* index;
        const char* query;
        const char* text;
        bool matches;
    };
    const Case cases[] = {
        {&none, "", "anything", true},
        {&none, " \t\n\u3000", "anything", true},
        {&none, "abc", "ABC", true},
        {&none, "abc", "ＡＢＣ", true},
        {&none, "cafe", "café", true},
        {&none, "café", "CAFE", true},
        {&none, "abc", "ab c", false},
        {&none, "foo bar", "bar then foo", true},
        {&none, "foo\u3000bar", "bar then foo", true},
        {&none, "foo bar", "only foo", false},
        {&kMizuho, "mizuho", "みずほ銀行", true},
        {&kMizuho, "mizuho 銀行", "ミズホ and 銀行", true},
        {&kMizuho, "ミズホ", "mizuho", true},
        {&kMizuho, "mizuho", "みすほ", false},
        {&newYork, "new york", "ニューヨーク", true},
        {&newYork, "new york", "york", false},
        {&none, "カ", "ガ", false},
        {&none, "ｶﾞ", "ガラス", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.index->predicate(c.query)(c.text), c.matches) << c.query << " / " << c.text;
        // A list that keeps its texts folded gets the same answers without folding them again.
        EXPECT_EQ(c.index->foldedPredicate(c.query)(NameSearchIndex::searchFold(c.text)), c.matches)
            << "folded: " << c.query << " / " << c.text;
    }
}

TEST(NameSearchIndexTest, DictionaryBuildsItsIndexFromRulesInForce) {
    NameDictionary dictionary;
    dictionary.csvRules = {ReplacementRule("みずほ", "ミズホ"), ReplacementRule("Mizuho", "ミズホ")};
    EXPECT_EQ(dictionary.searchIndex().rules().size(), 2u);
    EXPECT_EQ(dictionary.searchIndex().rules()[1].originalKey, "mizuho");
    EXPECT_EQ(dictionary.expandedTerms("mizuho"), (Terms{"Mizuho", "mizuho", "みずほ", "ミズホ"}));
    EXPECT_TRUE(dictionary.matches("mizuho", "みずほ"));

    dictionary.setRuleEnabled(dictionary.csvRules[0].id(), false, kClock);
    EXPECT_FALSE(dictionary.matches("mizuho", "みずほ"));
}

}  // namespace
}  // namespace quorvel
