#include <gtest/gtest.h>

#include "core/names/text_fold.h"

namespace quorvel {
namespace {

using TextFold::Mode;

bool occurs(std::string_view needle, std::string_view text, Mode mode) {
    return TextFold::find(TextFold::fold(text, mode), TextFold::fold(needle, mode)) != std::string_view::npos;
}

TEST(TextFoldTest, MatchesAcrossCaseAndWidth) {
    struct Case {
        const char* needle;
        const char* text;
        bool keepingMarks;
        bool ignoringMarks;
    };
    const Case cases[] = {
        {"abc", "xxABCxx", true, true},
        {"abc", "ＡＢＣ", true, true},
        {"ミズホ", "ﾐｽﾞﾎ", true, true},
        {"café", "CAFÉ", true, true},
        {"café", "cafe\u0301", true, true},  // decomposed text
        {"café", "cafe", false, true},
        {"cafe", "café", false, true},
        {"strasse", "STRASSE", true, true},
        {"カ", "ガ", false, false},          // the voicing mark belongs to the character
        {"か", "カ", false, false},          // kana are not equated
        {"가", "각", false, false},          // Hangul syllables are not split
        {"a-b", "ab", false, false},         // punctuation counts
    };
    for (const auto& c : cases) {
        EXPECT_EQ(occurs(c.needle, c.text, Mode::caseAndWidth), c.keepingMarks) << c.needle << " in " << c.text;
        EXPECT_EQ(occurs(c.needle, c.text, Mode::caseWidthAndDiacritics), c.ignoringMarks) << c.needle << " in " << c.text;
    }
}

// The scan looks at sixteen bytes at a time: every placement against the blocks and the end must be
// found exactly once, near misses never, and a match cut by a following mark never.
TEST(TextFoldTest, FindsEveryPlacementAcrossScanBlocks) {
    const std::string needles[] = {"a", "ab", "axb", "abcdefghijklmnopqrstu"};
    for (const std::string& needle : needles) {
        const TextFold::Needle prepared{std::string(needle)};
        // Near misses share the needle's first and last bytes but differ inside (or are cut short).
        const std::string miss = needle.size() > 2 ? needle.front() + std::string(needle.size() - 2, 'z') + needle.back()
                                                   : std::string("z");
        for (std::size_t length = 0; length < 70; ++length) {
            std::string filler;
            while (filler.size() < length) filler += miss + "-";
            filler.resize(length);
            EXPECT_EQ(TextFold::find(filler, needle), std::string_view::npos) << needle << " in " << filler;
            EXPECT_EQ(prepared.findIn(filler), std::string_view::npos) << needle << " in " << filler;
            for (std::size_t at = 0; at <= length; ++at) {
                std::string text = filler;
                text.insert(at, needle);
                const std::size_t expected = text.find(needle);  // the filler may end in a prefix of it
                EXPECT_EQ(TextFold::find(text, needle), expected) << needle << " at " << at << " of " << text;
                EXPECT_EQ(prepared.findIn(text), expected) << needle << " at " << at << " of " << text;
                EXPECT_EQ(TextFold::find(text, needle, expected + 1), text.find(needle, expected + 1)) << text;
            }
        }
    }
    // "カ" begins every "ガ" (its mark follows), so only the last, unmarked one is a match.
    const std::string ka = TextFold::fold("カ", Mode::caseAndWidth);
    for (int count = 0; count < 12; ++count) {
        std::string text;
        for (int i = 0; i < count; ++i) text += TextFold::fold("ガ", Mode::caseAndWidth);
        const std::size_t before = text.size();
        EXPECT_EQ(TextFold::find(text, ka), std::string_view::npos) << count;
        text += ka;
        EXPECT_EQ(TextFold::Needle(ka).findIn(text), before) << count;
    }
}

// The bulk folder of the search filter and the mapped folder of the preview must agree.
TEST(TextFoldTest, BulkAndMappedFoldingAgree) {
    const std::string texts[] = {
        "", "ASCII Only 123", "Café CRÈME brûlée", "e\u0301\u0301x", "\u0301lead", "みずほ銀行 ﾐｽﾞﾎ ガ",
        "ＡＢＣ１２３", "Straße ΐ ᾂ", "가각 😀 x", "a\xff\xfe b", "Ｅ\u0301 ｅ\u0308",
    };
    std::string buffer(3, 'z');
    for (const auto mode : {Mode::caseAndWidth, Mode::caseWidthAndDiacritics}) {
        for (const auto& text : texts) {
            const std::string mapped = TextFold::MappedText(text, mode).folded();
            EXPECT_EQ(TextFold::fold(text, mode), mapped) << text;
            EXPECT_EQ(TextFold::foldIntoBuffer(text, mode, buffer), mapped) << text;
        }
    }
    EXPECT_EQ(TextFold::fold("CAFÉ", Mode::caseWidthAndDiacritics), "cafe");
}

TEST(TextFoldTest, MapsMatchesBackToTheOriginal) {
    // "Ｘ" and "😀" take 3 and 4 UTF-8 bytes; the emoji takes two UTF-16 units.
    const std::string text = "😀ＡＢＣ déf";
    const TextFold::MappedText mapped(text, Mode::caseAndWidth);
    const std::size_t at = mapped.find("abc", 0);
    ASSERT_NE(at, std::string::npos);
    const auto span = mapped.original(at, at + 3);
    EXPECT_EQ(text.substr(span.utf8Begin, span.utf8End - span.utf8Begin), "ＡＢＣ");
    EXPECT_EQ(span.utf16Begin, 2u);
    EXPECT_EQ(span.utf16End, 5u);

    const std::size_t def = mapped.find(TextFold::fold("DÉF", Mode::caseAndWidth), 0);
    ASSERT_NE(def, std::string::npos);
    const auto defSpan = mapped.original(def, def + TextFold::fold("déf", Mode::caseAndWidth).size());
    EXPECT_EQ(defSpan.utf16Begin, 6u);
    EXPECT_EQ(defSpan.utf16End, 9u);
}

TEST(TextFoldTest, MappedMatchesTakeWholeCodePoints) {
    // "ß" folds to "ss": one "s" must not match half of it, but "ss" matches all of it.
    const TextFold::MappedText mapped("aßb", Mode::caseAndWidth);
    EXPECT_EQ(mapped.find("as", 0), std::string::npos);
    const std::size_t at = mapped.find("ass", 0);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(mapped.original(at, at + 3).utf16End, 2u);
}

}  // namespace
}  // namespace quorvel
