#include <gtest/gtest.h>

#include "name_printers.h"
#include "core/names/name_dictionary.h"

namespace quorvel {
namespace {

// Every revision the tests stamp or check is read from here, never from the system clock.
const ManualClock kClock(1'700'000'000'000);

NameDictionary withRules(std::vector<ReplacementRule> rules) {
    NameDictionary dictionary;
    dictionary.csvRules = std::move(rules);
    return dictionary;
}

TEST(NamePreviewTest, ReplacesAsciiSpellingsOnlyAtWordBoundaries) {
    const NameDictionary dictionary = withRules({ReplacementRule("abc", "XYZ")});
    const std::pair<std::string, std::string> cases[] = {
        {"ABC def", "XYZ def"},
        {"abcdef", "abcdef"},
        {"xabc", "xabc"},
        {"abc_1", "abc_1"},
        {"abc-def", "XYZ-def"},
        {"(abc)", "(XYZ)"},
        {"ａｂｃ!", "XYZ!"},
        {"abc abc", "XYZ XYZ"},
        {"", ""},
    };
    for (const auto& [text, converted] : cases) EXPECT_EQ(dictionary.preview(text).converted, converted) << text;
}

TEST(NamePreviewTest, RecordsReplacementsWithUtf16Spans) {
    const NameDictionary dictionary = withRules({ReplacementRule("abc", "XYZ"), ReplacementRule("みずほ", "ミズホ")});
    const NamePreview preview = dictionary.preview("😀 ABC とみずほ銀行");
    EXPECT_EQ(preview.original, "😀 ABC とみずほ銀行");
    EXPECT_EQ(preview.converted, "😀 XYZ とミズホ銀行");  // no boundary test for a Japanese original
    const std::vector<NameReplacement> expected = {
        {"ABC", "XYZ", ReplacementRule("abc", "XYZ").id(), 3, 3},
        {"みずほ", "ミズホ", ReplacementRule("みずほ", "ミズホ").id(), 8, 3},
    };
    EXPECT_EQ(preview.replacements, expected);
}

TEST(NamePreviewTest, LeavesProtectedSpansAlone) {
    const NameDictionary dictionary = withRules({ReplacementRule("abc", "XYZ")});
    const std::pair<std::string, std::string> cases[] = {
        {"use `abc` here, abc", "use `abc` here, XYZ"},
        {"```\nabc\n``` abc", "```\nabc\n``` XYZ"},
        {"`abc\nabc`", "`XYZ\nXYZ`"},  // an inline span does not cross lines
        {"see https://example.com/abc abc", "see https://example.com/abc XYZ"},
        {"mail abc@example.com or abc", "mail abc@example.com or XYZ"},
    };
    for (const auto& [text, converted] : cases) EXPECT_EQ(dictionary.preview(text).converted, converted) << text;
}

TEST(NamePreviewTest, ChoosesLeftmostThenLongest) {
    const ReplacementRule newYork("New York", "A");
    const ReplacementRule yorkCity("York City", "B");
    EXPECT_EQ(withRules({yorkCity, newYork}).preview("New York City").converted, "A City");
    EXPECT_EQ(withRules({newYork, yorkCity, ReplacementRule("New York City", "C")}).preview("New York City").converted, "C");
}

TEST(NamePreviewTest, SkipsAmbiguousOriginalsButNotCopies) {
    EXPECT_EQ(withRules({ReplacementRule("abc", "X"), ReplacementRule("ABC", "Y")}).preview("abc").converted, "abc");

    NameDictionary copies = withRules({ReplacementRule("abc", "X")});
    copies.setRuleEnabled(copies.csvRules[0].id(), true, kClock);  // the same rule, now also a shared record
    ASSERT_EQ(copies.activeRules().size(), 2u);
    const NamePreview preview = copies.preview("abc");
    EXPECT_EQ(preview.converted, "X");
    EXPECT_EQ(preview.replacements.size(), 1u);
}

TEST(NamePreviewTest, DiacriticsCountCaseDoesNot) {
    const NameDictionary dictionary = withRules({ReplacementRule("café", "X")});
    EXPECT_EQ(dictionary.preview("cafe").converted, "cafe");
    EXPECT_EQ(dictionary.preview("CAFÉ").converted, "X");
}

TEST(NamePreviewTest, TextWithACredentialIsLeftAsItIs) {
    const NameDictionary dictionary = withRules({ReplacementRule("abc", "XYZ")});
    const NamePreview preview = dictionary.preview("abc AKIAABCDEFGHIJKLMNOP");
    EXPECT_EQ(preview.converted, preview.original);
    EXPECT_TRUE(preview.replacements.empty());
}

}  // namespace
}  // namespace quorvel
