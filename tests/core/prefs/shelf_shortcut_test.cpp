/*
 * Tests ShelfShortcut, a key code, a modifier mask and a label. It covers the standard value, the
 * validity rules and equality on canonically equivalent labels. It also covers the JSON byte form
 * written by encoded and read by decode, and from, which builds a shortcut from a pressed key's
 * modifiers and characters. Short aliases for the four modifier constants keep the case tables
 * readable.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/prefs/shelf_shortcut.h"
#include "core/util/json.h"

namespace quorvel {
namespace {

// The tables combine these four bits with | and probe bits outside their union, such as 0x400,
// 0x80 and 0x10000.
constexpr std::uint32_t cmd = ShelfShortcut::command;
constexpr std::uint32_t shift = ShelfShortcut::shift;
constexpr std::uint32_t opt = ShelfShortcut::option;
constexpr std::uint32_t ctrl = ShelfShortcut::control;

TEST(ShelfShortcutTest, StandardIsCommandShiftV) {
    const auto& standard = ShelfShortcut::standard;
    EXPECT_EQ(standard.keyCode, 9u);
    // 0x300 is command | shift, the same mask the shift-command-a case of FromPressedKey produces.
    EXPECT_EQ(standard.modifiers, 0x300u);
    EXPECT_EQ(standard.keyLabel, "V");
    EXPECT_TRUE(standard.isValid());
}

TEST(ShelfShortcutTest, Validity) {
    struct Case {
        std::uint32_t keyCode;
        std::uint32_t modifiers;
        std::string label;
        bool valid;
    };
    // To be valid, a shortcut needs at least one modifier other than shift, no bit outside the
    // four, a key code of 0 to 127 and a label of 1 to 8 user-perceived characters. The joined
    // family emoji is several scalars but one character, so eight of them pass. The 0x10009 case
    // shows the key code is range-checked whole, not masked first.
    const Case cases[] = {
        {9, shift, "V", false},                // shift alone
        {9, 0, "V", false},                    // no modifier
        {9, cmd, "V", true},
        {9, opt, "V", true},
        {9, ctrl, "V", true},
        {9, cmd | shift, "V", true},
        {9, cmd | 0x400, "V", false},          // a bit outside the four modifiers
        {9, cmd | 0x80, "V", false},
        {9, cmd | 0x10000, "V", false},
        {127, cmd, "V", true},
        {128, cmd, "V", false},
        {0x10009, cmd, "V", false},            // the low seven bits alone would pass
        {9, cmd, "", false},
        {9, cmd, "ABCDEFGH", true},
        {9, cmd, "ABCDEFGHI", false},
        {9, cmd, "👨‍👩‍👧‍👦", true},               // several scalars, one character
        {9, cmd, "👨‍👩‍👧‍👦👨‍👩‍👧‍👦👨‍👩‍👧‍👦👨‍👩‍👧‍👦👨‍👩‍👧‍👦👨‍👩‍👧‍👦👨‍👩‍👧‍👦👨‍👩‍👧‍👦", true},
        {9, cmd, "é日本", true},                // any label of 1 to 8 characters passes
    };
    for (const auto& c : cases) {
        // The inner parentheses keep the braced initializer's commas from splitting the macro's
        // arguments.
        EXPECT_EQ((ShelfShortcut{c.keyCode, c.modifiers, c.label}.isValid()), c.valid)
            << c.keyCode << " " << c.modifiers << " " << c.label;
    }
}

TEST(ShelfShortcutTest, EqualityComparesLabelsCanonically) {
    const ShelfShortcut composed{14, cmd, "\u00C9"};
    EXPECT_EQ(composed, (ShelfShortcut{14, cmd, "E\u0301"}));
    EXPECT_NE(composed, (ShelfShortcut{14, cmd, "E"}));
    EXPECT_NE(composed, (ShelfShortcut{15, cmd, "\u00C9"}));
    EXPECT_NE(composed, (ShelfShortcut{14, ctrl, "\u00C9"}));
}

TEST(ShelfShortcutTest, StoredFormOfTheStandard) {
    const Bytes bytes = ShelfShortcut::standard.encoded();
    const Json::Value object = Json::parse(bytes);
    // The stored form is a JSON object with keyCode, modifiers (768 is 0x300) and keyLabel, and
    // decoding it gives back the standard value exactly.
    EXPECT_EQ(object, (Json::Value{{"keyCode", 9}, {"modifiers", 768}, {"keyLabel", "V"}}));
    EXPECT_EQ(ShelfShortcut::decode(bytes), ShelfShortcut::standard);
}

TEST(ShelfShortcutTest, DecodesByMemberNameWithRangeChecks) {
    struct Case {
        std::string json;
        std::optional<ShelfShortcut> expected;
    };
    // Decoding finds members by name in any order and ignores extra ones. It checks JSON types and
    // the unsigned 32-bit range but not validity, so 4294967295 with no modifier and an empty
    // label still decodes. Negative, too large, fractional, boolean or string numbers, a
    // non-string label, an array, truncated JSON or no bytes give nullopt.
    const Case cases[] = {
        {R"({"keyLabel":"K","modifiers":6144,"keyCode":40,"extra":[1]})", ShelfShortcut{40, 6144, "K"}},
        {R"({"keyCode":4294967295,"modifiers":0,"keyLabel":""})", ShelfShortcut{4294967295u, 0, ""}},
        {R"({"keyCode":9,"modifiers":768})", std::nullopt},
        {R"({"keyCode":-1,"modifiers":768,"keyLabel":"V"})", std::nullopt},
        {R"({"keyCode":4294967296,"modifiers":768,"keyLabel":"V"})", std::nullopt},
        {R"({"keyCode":9,"modifiers":18446744073709551615,"keyLabel":"V"})", std::nullopt},
        {R"({"keyCode":9,"modifiers":"768","keyLabel":"V"})", std::nullopt},
        {R"({"keyCode":9.5,"modifiers":768,"keyLabel":"V"})", std::nullopt},
        {R"({"keyCode":true,"modifiers":768,"keyLabel":"V"})", std::nullopt},
        {R"({"keyCode":9,"modifiers":768,"keyLabel":86})", std::nullopt},
        {R"([9,768,"V"])", std::nullopt},
        {R"({"keyCode":9,)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ShelfShortcut::decode(toBytes(c.json)), c.expected) << c.json;
    }
}

TEST(ShelfShortcutTest, FromPressedKey) {
    struct Case {
        const char* name;
        std::uint32_t modifiers;
        std::optional<std::string> characters;
        std::optional<ShelfShortcut> expected;
    };
    // from keeps only the four modifier bits, upper-cases the characters and only then demands
    // printable ASCII, so ß becomes SS and passes. é stays non-ASCII after upper-casing, and the
    // private-use function-key character, tab and delete are refused. Shift alone, absent, empty
    // or broken UTF-8 characters give nullopt too.
    const Case cases[] = {
        {"shift-command-a", shift | cmd, "a", ShelfShortcut{0, 0x300, "A"}},
        {"command-space", cmd, " ", ShelfShortcut{0, cmd, " "}},
        {"control-option-k", ctrl | opt, "k", ShelfShortcut{0, 0x1800, "K"}},
        {"flags beyond the mask are dropped", cmd | 0x10000 | 0x400, "1", ShelfShortcut{0, cmd, "1"}},
        {"upper-cased before the ASCII test", cmd, "ß", ShelfShortcut{0, cmd, "SS"}},
        {"function key", ctrl | opt, "\uF704", std::nullopt},
        {"accented letter", cmd, "é", std::nullopt},
        {"tab", cmd, "\t", std::nullopt},
        {"delete", cmd, "\x7F", std::nullopt},
        {"shift alone", shift, "a", std::nullopt},
        {"no characters", cmd, std::nullopt, std::nullopt},
        {"empty characters", cmd, "", std::nullopt},
        {"invalid UTF-8", cmd, "\xC3", std::nullopt},
    };
    for (const auto& c : cases) {
        // The table holds std::string but from takes an optional string_view; converting here
        // keeps nullopt for the no-characters case.
        std::optional<std::string_view> characters;
        if (c.characters) characters = *c.characters;
        EXPECT_EQ(ShelfShortcut::from(0, c.modifiers, characters), c.expected) << c.name;
    }
    // The key code is taken as given, 49 here, while the label is still upper-cased.
    EXPECT_EQ(ShelfShortcut::from(49, cmd, "x"), (ShelfShortcut{49, cmd, "X"}));
}

}  // namespace
}  // namespace quorvel
