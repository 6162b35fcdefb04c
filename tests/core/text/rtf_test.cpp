/*
 * Tests RtfReader and RtfWriter together. RtfWriter::write turns AttributedText, a string with
 * runs of font, colour, line-style and paragraph attributes, into seven-bit RTF. RtfReader::read
 * parses RTF bytes back into AttributedText, or returns nothing when the input is not RTF or nests
 * too deeply. Round trips check that written text reads back equal. Reader tables cover escapes,
 * code pages, skipped destinations, style words, hyperlink fields, fixture files, and the limits
 * on group depth, table size and name length.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/text/rtf_reader.h"
#include "core/text/rtf_writer.h"
#include "core/util/bytes.h"

namespace quorvel {
namespace {

std::optional<AttributedText> read(std::string_view rtf) { return RtfReader::read(asBytes(rtf)); }

// Reads a fixture from the test source tree in binary mode, so code-page bytes and line ends reach
// the reader unchanged.
std::string fixture(const std::string& name) {
    std::ifstream file(std::filesystem::path(QUORVEL_TESTS_DIR) / "core" / "text" / "fixtures" / name, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// Turns a refused input into a marker string, so a table mismatch shows it in the failure message.
std::string textOf(std::string_view rtf) {
    auto result = read(rtf);
    return result ? result->text : "<not RTF>";
}

Attributes withFont(std::string family, double size, bool bold = false, bool italic = false) {
    Attributes a;
    a.font = Font{std::move(family), size, bold, italic};
    return a;
}

// Builds a document that exercises escaping of braces, backslashes, tabs and line breaks. It holds
// non-ASCII text, including a decomposed accent and an emoji, combined line-style flags, a font
// name with a semicolon, and every paragraph field.
AttributedText styledSample() {
    AttributedText text;
    Attributes title = withFont("Noto Serif", 18, true);
    title.paragraphStyle.alignment = TextAlignment::center;
    title.paragraphStyle.paragraphSpacing = 6;
    // Braces and backslashes in the text must be escaped, or the reader would take them for groups
    // and control words.
    text.append("Title {with} \\braces\\\n", title);

    Attributes body = withFont(std::string(Font::systemFamily), 14);
    body.foregroundColor = Color::text();
    body.paragraphStyle.firstLineHeadIndent = 36;
    body.paragraphStyle.headIndent = 18;
    body.paragraphStyle.tailIndent = 9.5;
    body.paragraphStyle.paragraphSpacingBefore = 3;
    text.append("日本語のテキスト, café, e\xCC\x81, 😀 and\ttab", body);
    Attributes red = body;
    red.foregroundColor = Color::rgb(200, 10, 0);
    red.backgroundColor = Color::rgb(255, 255, 0);
    red.underlineStyle = LineStyle::double_;
    text.append(" red", red);
    Attributes struck = body;
    struck.font->italic = true;
    struck.strikethroughStyle = LineStyle::single;
    struck.underlineStyle = LineStyle::thick | LineStyle::patternDash;
    // This holds the same line-break sequence the reader produces for \line, and a CR LF pair that
    // must come back as two characters.
    text.append(" struck\xE2\x80\xA8line two\r\n", struck);

    // A semicolon ends a font-table entry, so the writer has to protect it inside the family name.
    Attributes last = withFont("ヒラギノ角ゴ; Pro", 9.5);
    last.paragraphStyle.alignment = TextAlignment::right;
    last.strikethroughStyle = LineStyle::double_;
    last.underlineStyle = LineStyle::single | LineStyle::byWord;
    text.append("last paragraph\n", last);
    return text;
}

TEST(RtfRoundTrip, WrittenTextReadsBackWithTheSameAttributes) {
    std::vector<AttributedText> cases;
    cases.push_back(AttributedText());
    cases.push_back(AttributedText("plain, no attributes"));
    cases.push_back(AttributedText("\n\n", withFont("Mono", 10)));
    cases.push_back(styledSample());
    AttributedText controls;
    // The explicit length keeps NUL characters, where the C-string constructor would stop at the
    // first one.
    controls.append(std::string("nul\0 bell\a del\x7F", 16), withFont("A", 12));
    // A font name with a semicolon, braces, a backslash, a newline and a tab must survive the font
    // table.
    controls.append("name", withFont("odd;{name}\\ with\nbreak\t", 12));
    cases.push_back(controls);
    for (const auto& original : cases) {
        std::string rtf = RtfWriter::write(original);
        auto back = read(rtf);
        ASSERT_TRUE(back.has_value()) << rtf;
        EXPECT_EQ(back->text, original.text) << rtf;
        // The text is compared first for a clearer message; full equality then also covers the
        // runs and their attributes.
        EXPECT_EQ(*back, original) << rtf;
    }
}

TEST(RtfRoundTrip, OutputIsSevenBitText) {
    std::string rtf = RtfWriter::write(styledSample());
    // Every byte must be ASCII, so all other characters have to be written as escapes, and the
    // output must start with {\rtf1.
    for (char c : rtf) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
    EXPECT_EQ(rtf.rfind("{\\rtf1", 0), 0u);
}

TEST(RtfReader, ReadsCharacters) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({\rtf1 caf\'e9})", "café"},
        {R"({\rtf1\uc1 x\u233?y})", "xéy"},
        {R"({\rtf1\uc0 \u12354\u12356})", "あい"},
        {R"({\rtf1\uc2 \u12354\'82\'a0z})", "あz"},
        {R"({\rtf1\uc1 \u-3913?})", "\xEF\x82\xB7"},  // negative: 65536 - 3913
        {R"({\rtf1\uc1 \u-10179?\u-8704?})", "😀"},  // a surrogate pair
        {R"({\rtf1\uc1 \u-10179?x})", "\xEF\xBF\xBDx"},  // a high half alone
        {R"({\rtf1\uc1 x\u-10179?})", "x\xEF\xBF\xBD"},  // a high half at the end
        {R"({\rtf1\uc1 x\u-10179)", "x\xEF\xBF\xBD"},  // and unclosed
        {R"({\rtf1\uc1 {\uc3 \u233 abcd}e})", "éde"},
        {R"({\rtf1\uc1 {\u233}?})", "é?"},  // skipping ends with the group
        {"{\\rtf1 a\\par b\\line c\\tab d\\\nE}", "a\nb\xE2\x80\xA8" "c\td\nE"},
        {"{\\rtf1 line\r\nbreaks\rin source}", "linebreaksin source"},
        {R"({\rtf1 \{\}\\ \~\emdash\ldblquote x\rdblquote})", "{}\\ \xC2\xA0\xE2\x80\x94\xE2\x80\x9Cx\xE2\x80\x9D"},
        {R"({\rtf1 a{\*\unknown hidden {nested}}b{\info{\title t}}c{\stylesheet{\s0 Normal;}}d})", "abcd"},
        {R"({\rtf1 a{\pict\pngblip 89504e47}b{\header h}c{\*\bkmkstart x}d})", "abcd"},
        {"{\\rtf1 a{\\*\\blob\\bin4 }}}}}b}", "ab"},
        {R"({\rtf1 a{\upr{ansi}{\*\ud{\u12354?}}}b})", "aあb"},
        {R"({\rtf1 a} trailing ignored)", "a"},
        {R"({\rtf1 unclosed {group)", "unclosed group"},
        {R"({\rtf1 \unknownword42 kept})", "kept"},
    };
    for (const auto& [rtf, expected] : cases) EXPECT_EQ(textOf(rtf), expected) << rtf;
}

TEST(RtfReader, DecodesBytesInTheDocumentsCodePages) {
    // \ansicpg sets the code page for \' bytes. A font's \fcharset or \cpg overrides it while that
    // font is selected, and an unknown code page falls back to 1252. A Shift-JIS trail byte may be
    // 0x5C, which appears as an escaped backslash and must still pair with its lead byte.
    const std::pair<std::string, std::string> cases[] = {
        {R"({\rtf1\ansi\ansicpg932 \'82\'a0\'82\'a2})", "あい"},
        {"{\\rtf1\\ansi\\ansicpg932 \\'83\\\\x}", "ソx"},  // second byte 0x5C written as \\ .
        {R"({\rtf1\ansi\ansicpg1251 \'cf\'f0\'e8})", "При"},
        {R"({\rtf1\ansi{\fonttbl{\f0 Arial;}{\f1\fcharset128 MS Mincho;}}\f1 \'82\'a0\f0 \'e9})", "あé"},
        {R"({\rtf1\ansi{\fonttbl{\f1\fcharset0\cpg1253 X;}}\f1 \'e1})", "α"},
        {R"({\rtf1\ansi\ansicpg99999 \'e9})", "é"},  // no such code page: read as 1252
    };
    for (const auto& [rtf, expected] : cases) EXPECT_EQ(textOf(rtf), expected) << rtf;
}

TEST(RtfReader, ReadsFontsColoursAndStyles) {
    // Twips are divided by 20 to give points. \li720 gives head indent 36, \fi-360 gives a
    // first-line indent of (720 - 360) / 20 = 18, and \sa120 gives spacing 6. \fs counts half
    // points, so \fs28 is 14. The colour table's empty first entry is index 0, so \cf1 is red and
    // \cb2 blue. The font name's bytes are decoded through font 1's charset.
    auto text = read(R"({\rtf1\ansi\deff0{\fonttbl{\f0\froman Times;}{\f1\fswiss\fcharset128 \'82\'6c\'82\'72 Gothic;}})"
                     R"({\colortbl;\red255\green0\blue0;\red0\green0\blue255;})"
                     R"(\pard\qc\li720\fi-360\sa120 {\f1\fs28\b\i\cf1\cb2\ul A}{\cf0\strike B}{\plain C}\par)"
                     R"(\pard\qj {\uldb\striked1 D}})");
    ASSERT_TRUE(text);
    ASSERT_EQ(text->text, "ABC\nD");
    // The four runs are A, B, "C\n" and D. \plain resets only character attributes; paragraph
    // settings last until the next \pard.
    ASSERT_EQ(text->runs.size(), 4u);
    const Attributes& a = text->runs[0].attributes;
    EXPECT_EQ(a.font, (Font{"ＭＳ Gothic", 14, true, true}));
    EXPECT_EQ(a.foregroundColor, Color::rgb(255, 0, 0));
    EXPECT_EQ(a.backgroundColor, Color::rgb(0, 0, 255));
    EXPECT_EQ(a.underlineStyle, LineStyle::single);
    EXPECT_EQ(a.paragraphStyle.alignment, TextAlignment::center);
    EXPECT_EQ(a.paragraphStyle.headIndent, 36);
    EXPECT_EQ(a.paragraphStyle.firstLineHeadIndent, 18);
    EXPECT_EQ(a.paragraphStyle.paragraphSpacing, 6);
    const Attributes& b = text->runs[1].attributes;
    EXPECT_FALSE(b.font);  // no font word in its group
    EXPECT_EQ(b.foregroundColor, Color::text());  // the automatic colour
    EXPECT_EQ(b.strikethroughStyle, LineStyle::single);
    EXPECT_EQ(text->runs[2].attributes.paragraphStyle.alignment, TextAlignment::center);  // "C\n"
    const Attributes& d = text->runs[3].attributes;
    EXPECT_EQ(d.underlineStyle, LineStyle::double_);
    EXPECT_EQ(d.strikethroughStyle, LineStyle::double_);
    EXPECT_EQ(d.paragraphStyle.alignment, TextAlignment::justified);
}

// Runs of a text as (characters, attributes) for comparing whole documents.
std::vector<std::pair<std::string, Attributes>> runsOf(const AttributedText& text) {
    // Offsets add up run lengths as byte counts into the UTF-8 text, because substr indexes bytes.
    std::vector<std::pair<std::string, Attributes>> runs;
    std::size_t offset = 0;
    for (const auto& run : text.runs) {
        runs.emplace_back(text.text.substr(offset, run.length), run.attributes);
        offset += run.length;
    }
    return runs;
}

TEST(RtfReader, ReadsWhatAWordProcessorWrote) {
    // Converted from HTML by LibreOffice: style sheet, page styles, \loch/\dbch runs, \u with \'3f.
    auto text = read(fixture("libreoffice.rtf"));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text, "Plain bold and red text.\n日本語 café naïve 😀\n");
    auto runs = runsOf(*text);
    // Only a lower bound on the run count is asserted, so runs other than these four stay
    // unchecked.
    ASSERT_GE(runs.size(), 4u);
    EXPECT_EQ(runs[1].first, "bold");
    EXPECT_TRUE(runs[1].second.font && runs[1].second.font->bold);
    EXPECT_EQ(runs[3].first, "red");
    EXPECT_EQ(runs[3].second.foregroundColor, Color::rgb(192, 0, 0));
    EXPECT_EQ(runs[0].second.paragraphStyle.alignment, TextAlignment::left);
}

TEST(RtfReader, ReadsShiftJisWithUnicodeEscapes) {
    // \ansicpg932 with \uc2 and two-byte fallbacks, a font named in Shift-JIS, a literal trail byte.
    auto text = read(fixture("codepage932.rtf"));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text, "日本語のテキスト\ncafé €\n");
    auto runs = runsOf(*text);
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[0].second.font, (Font{"ＭＳ 明朝", 10.5, false, false}));
    EXPECT_EQ(runs[1].first, "テキスト");
    EXPECT_EQ(runs[1].second.font, (Font{"ＭＳ 明朝", 10.5, true, false}));
    EXPECT_EQ(runs[1].second.foregroundColor, Color::rgb(0, 0, 255));
    EXPECT_EQ(runs[3].second.font, (Font{"Arial", 10.5, false, false}));
    EXPECT_EQ(runs[3].second.paragraphStyle.paragraphSpacing, 10);
}

TEST(RtfReader, ReadsHyperlinkFieldsAsLinks) {
    // The field instruction supplies the link and the field result supplies the visible text. Only
    // "here" carries the link attribute; the text after the field carries none.
    auto text = read(R"({\rtf1 see {\field{\*\fldinst{HYPERLINK "https://example.org/a?b"}}{\fldrslt{\ul here}}} now})");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text, "see here now");
    ASSERT_EQ(text->runs.size(), 3u);
    EXPECT_EQ(text->runs[1].attributes.other.at(std::string(linkAttribute)), "https://example.org/a?b");
    EXPECT_TRUE(text->runs[2].attributes.other.empty());
}

TEST(RtfReader, RefusesWhatIsNotRtfOrNestsTooDeep) {
    // Input must begin exactly with {\rtf; a leading space or a cut-off header is refused.
    EXPECT_FALSE(read(""));
    EXPECT_FALSE(read("plain text"));
    EXPECT_FALSE(read(" {\\rtf1 x}"));
    EXPECT_FALSE(read("{\\rt"));
    // Builds depth opening braces in all, counting the one before \rtf1, plus as many closing
    // braces. maxGroupDepth itself reads, and one level more is refused.
    auto nested = [](int depth) {
        return "{\\rtf1 " + std::string(static_cast<std::size_t>(depth - 1), '{') + "x" +
               std::string(static_cast<std::size_t>(depth), '}');
    };
    EXPECT_EQ(textOf(nested(RtfReader::maxGroupDepth)), "x");
    EXPECT_FALSE(read(nested(RtfReader::maxGroupDepth + 1)));
}

TEST(RtfReader, BoundsTablesAndNames) {
    // A 5000-character font name and 10000 colour entries go past the reader's bounds. The family
    // comes back empty and colour 9999 gives the automatic colour, while the text still reads.
    std::string rtf = "{\\rtf1{\\fonttbl{\\f0 " + std::string(5000, 'N') + ";}}";
    rtf += "{\\colortbl" + std::string(10000, ';') + "}\\f0\\cf9999 x}";
    auto text = read(rtf);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text, "x");
    EXPECT_EQ(text->runs[0].attributes.font->family, "");
    EXPECT_EQ(text->runs[0].attributes.foregroundColor, Color::text());
}

}  // namespace
}  // namespace quorvel
