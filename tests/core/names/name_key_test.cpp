#include <gtest/gtest.h>

#include <thread>

#include "name_printers.h"
#include "core/names/name_dictionary.h"

namespace quorvel {
namespace {

TEST(NameKeyTest, SpellingsOfOneNameShareAKey) {
    const std::pair<std::string, std::string> cases[] = {
        {" ＱＵＯＲＶＥＬ\n", "quorvel"},        // full-width capitals with white space around
        {"Quorvel", "quorvel"},
        {"quorvel", "quorvel"},
        {"\u3000みずほ\t", "ミズホ"},            // ideographic space trimmed, hiragana to katakana
        {"ミズホ", "ミズホ"},
        {"ﾐｽﾞﾎ", "ミズホ"},                     // half-width katakana with a voicing mark
        {"ｶﾞｷﾞ", "ガギ"},
        {"Café", "café"},                        // accents stay
        {"ÉCOLE", "école"},
        {"e\u0301cole", "école"},                // decomposed input gives the composed key
        {"Straße", "strasse"},                   // full case folding
        {"１２３", "123"},
        {"東京 タワー", "東京 タワー"},           // inner space kept
        {"", ""},
        {" \n ", ""},
    };
    for (const auto& [text, key] : cases) EXPECT_EQ(NameDictionary::key(text), key) << text;
}

TEST(NameKeyTest, SameKeyAfterTheMemoDropsEntries) {
    const std::string first = NameDictionary::key("ﾐｽﾞﾎ銀行");
    // Push far more than the memo holds through it, so the first text is dropped.
    for (int i = 0; i < 210000; ++i) NameDictionary::key("k" + std::to_string(i));
    EXPECT_EQ(NameDictionary::key("ﾐｽﾞﾎ銀行"), first);
    EXPECT_EQ(first, "ミズホ銀行");
}

TEST(NameKeyTest, ThreadsGetTheSameKeys) {
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 500; ++i) {
                if (NameDictionary::key("ひらがな" + std::to_string(i % 50)) != "ヒラガナ" + std::to_string(i % 50)) ++wrong[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace quorvel
