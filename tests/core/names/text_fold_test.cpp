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
