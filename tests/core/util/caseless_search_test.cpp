/*
 * Tests CaselessSearch, which finds a query in a text while ignoring case but not accents, width
 * or script. The table covers full case folding, canonical equivalence, and the rule that a match
 * never starts or ends inside a combined character. It also covers CR LF as one unit and the
 * repair of invalid UTF-8. A second test shows the default ICU locale deciding how dotted and
 * dotless i fold.
 */
#include "core/util/caseless_search.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <string>

namespace quorvel {
namespace {

struct Case {
    const char* name;
    std::string text;
    std::string query;
    bool found;
};

class CaselessSearchTable : public ::testing::TestWithParam<Case> {};

TEST_P(CaselessSearchTable, FindsOrNot) {
    const Case& c = GetParam();
    EXPECT_EQ(CaselessSearch(c.query).foundIn(c.text), c.found);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CaselessSearchTable,
    ::testing::Values(
        Case{"AsciiCase", "Hello World", "wORLD", true},
        Case{"AsciiMissing", "Hello World", "worlds", false},
        Case{"EmptyQuery", "anything", "", true},
        Case{"EmptyText", "", "a", false},
        Case{"FullFoldSharpS", "Straße", "STRASSE", true},
        Case{"GreekFinalSigma", "Σίσυφος", "ΣΊΣΥΦΟΣ", true},
        Case{"KelvinSignFoldsIntoAscii", "5 K", "\u212A", true},
        Case{"ComposedQueryDecomposedText", "cafe\u0301", "CAF\u00C9", true},
        Case{"DiacriticsSignificant", "caf\u00E9", "cafe", false},
        Case{"NoMatchInsideCharacter", "q\u0307x", "q", false},
        Case{"NoMatchOfBaseBeforeMark", "xe\u0323\u0304", "xe", false},
        Case{"WidthSignificant", "\uFF21\uFF22\uFF23", "abc", false},
        Case{"FullWidthCase", "\uFF21\uFF22\uFF23", "\uFF41\uFF42\uFF43", true},
        Case{"Japanese", "日本語のテキスト", "テキスト", true},
        Case{"KanaNotFoldedToOtherScript", "テキスト", "てきすと", false},
        Case{"CrLfIsOneCharacter", "a\r\nb", "\r", false},
        Case{"WholeCrLf", "a\r\nb", "\r\nB", true},
        Case{"LaterCandidateCounts", "q\u0307 q", "q", true},
        Case{"KanjiInsideText", "東京都の地図", "京都", true},
        Case{"DecomposedKanaComposes", "か\u3099ぎ", "が", true},
        Case{"BaseKanaNotInsideVoiced", "が", "か", false},
        Case{"MixedScriptsAndAsciiCase", "会議 Agenda 資料", "agenda 資料", true},
        Case{"InvalidUtf8Repaired", std::string("ab\xff") + "cd", "\uFFFDCD", true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The user's locale decides the dotted and dotless i.
TEST(CaselessSearchLocale, TurkishFoldsDottedAndDotlessI) {
    // The default locale is global state. Results are captured first and the saved locale is
    // restored before the EXPECT checks, so a failing expectation cannot leave Turkish as the
    // default.
    const icu::Locale saved = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("tr", "TR"), status);
    ASSERT_TRUE(U_SUCCESS(status));
    const bool turkishDotless = CaselessSearch("diyarbakır").foundIn("DİYARBAKIR");
    const bool turkishAsciiI = CaselessSearch("i").foundIn("I");
    icu::Locale::setDefault(icu::Locale("en", "US"), status);
    const bool englishDotless = CaselessSearch("diyarbakır").foundIn("DİYARBAKIR");
    const bool englishAsciiI = CaselessSearch("i").foundIn("I");
    icu::Locale::setDefault(saved, status);

    EXPECT_TRUE(turkishDotless);
    // Under Turkish rules, ASCII i does not match I, while the Turkish dotted and dotless letters
    // match each other. Under English rules, that pairing is lost and plain i matches I.
    EXPECT_FALSE(turkishAsciiI);
    EXPECT_FALSE(englishDotless);
    EXPECT_TRUE(englishAsciiI);
}

}  // namespace
}  // namespace quorvel
