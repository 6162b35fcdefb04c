#include <gtest/gtest.h>

#include "core/util/text.h"

namespace quorvel {
namespace {

TEST(TextTest, CountsUserPerceivedCharacters) {
    const std::pair<std::string, std::size_t> cases[] = {
        {"", 0},
        {"abc", 3},
        {"日本語", 3},
        {"e\xCC\x81", 1},                                    // e + combining acute
        {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9", 1},  // man ZWJ woman
        {"\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5", 1},              // flag JP
        {"\r\n", 1},
    };
    for (const auto& [text, count] : cases) EXPECT_EQ(Text::characterCount(text), count) << text;
}

TEST(TextTest, PrefixKeepsWholeCharacters) {
    EXPECT_EQ(Text::prefixCharacters("abcdef", 3), "abc");
    EXPECT_EQ(Text::prefixCharacters("ab", 3), "ab");
    EXPECT_EQ(Text::prefixCharacters("abc", 0), "");
    EXPECT_EQ(Text::prefixCharacters("e\xCC\x81x", 1), "e\xCC\x81");
    EXPECT_EQ(Text::prefixCharacters("日本語", 2), "日本");
}

TEST(TextTest, SplitsIntoCharacters) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(Text::characters(""), V{});
    EXPECT_EQ(Text::characters("a\r\nb"), (V{"a", "\r\n", "b"}));
    EXPECT_EQ(Text::characters("e\xCC\x81x日"), (V{"e\xCC\x81", "x", "日"}));
}

TEST(TextTest, ExceedsStopsAtTheLimit) {
    EXPECT_FALSE(Text::exceedsCharacters("abc", 3));
    EXPECT_TRUE(Text::exceedsCharacters("abcd", 3));
    EXPECT_FALSE(Text::exceedsCharacters("日本語", 3));  // 9 bytes, 3 characters
    EXPECT_TRUE(Text::exceedsCharacters("日本語x", 3));
}

TEST(TextTest, NormalisesAndRepairs) {
    EXPECT_EQ(Text::nfc("e\xCC\x81"), "\xC3\xA9");
    EXPECT_EQ(Text::nfc("plain"), "plain");
    EXPECT_TRUE(Text::isValidUtf8("日本"));
    EXPECT_FALSE(Text::isValidUtf8("a\xff"));
    EXPECT_FALSE(Text::isValidUtf8("\xE6\x97"));  // truncated sequence
    EXPECT_EQ(Text::repairUtf8("a\xff" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(Text::characterCount("a\xff" "b"), 3u);
}

TEST(TextTest, TrimsWhiteSpaceOrBlanksAtBothEnds) {
    const std::tuple<std::string, std::string, std::string> cases[] = {
        // text, trim, trimBlanks
        {"  a b \t", "a b", "a b"},
        {"\n\r a \r\n", "a", "\n\r a \r\n"},
        {"\xE3\x80\x80x\xC2\xA0", "x", "x"},  // ideographic space, no-break space
        {"\xE2\x80\xA8x\xC2\x85", "x", "\xE2\x80\xA8x\xC2\x85"},  // line separator, next line
        {" \n ", "", "\n"},
        {"\xff ", "\xff", "\xff"},  // an invalid byte is kept
    };
    for (const auto& [text, trimmed, blanks] : cases) {
        EXPECT_EQ(Text::trim(text), trimmed) << text;
        EXPECT_EQ(Text::trimBlanks(text), blanks) << text;
    }
}

TEST(TextTest, MapsCaseForTheWholeOfUnicode) {
    EXPECT_EQ(Text::lower("API_Key \xC3\x84\xCE\xA3X"), "api_key \xC3\xA4\xCF\x83x");  // Ä Σ
    EXPECT_EQ(Text::upper("ap\xC4\xB1"), "API");                                    // dotless i
    EXPECT_EQ(Text::upper("stra\xC3\x9F" "e"), "STRASSE");                            // sharp s grows
    EXPECT_EQ(Text::lower(""), "");
}

}  // namespace
}  // namespace quorvel
