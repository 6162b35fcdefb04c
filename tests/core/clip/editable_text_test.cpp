/*
 * Tests EditableText, which decodes a payload into attributed text for the editor, encodes
 * attributed text back into one part, strips text to the attributes the editor keeps, and counts
 * characters, words and lines. decode uses the first part's RTF only when it parses and its
 * characters match that part's plain text up to canonical equivalence. Otherwise it shows the
 * payload's text in the system font at 14 with the text color, as fallbackOf builds. The encode
 * test checks that encoding then decoding gives back the sanitized input.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/clip/editable_text.h"
#include "core/text/rtf_reader.h"
#include "core/util/bytes.h"

namespace quorvel {
namespace {

ClipboardPart part(std::initializer_list<std::pair<std::string_view, std::string_view>> entries) {
    std::map<std::string, Bytes> data;
    // emplace keeps the first value if a type repeats, and the ClipboardPart constructor then
    // lists the types sorted.
    for (const auto& [type, value] : entries) data.emplace(std::string(type), toBytes(value));
    return ClipboardPart(std::move(data));
}

// \fs counts half-points, so fs32 reads as size 16 in the first run; the field's result text,
// world, carries the link that decode must drop.
const std::string styledRtf =
    R"({\rtf1\ansi{\fonttbl{\f0 Noto Serif;}}{\colortbl;\red255\green0\blue0;})"
    R"({\f0\fs32\b\cf1 Hello} {\field{\*\fldinst HYPERLINK "https://example.org"}{\fldrslt world}}})";

AttributedText fallbackOf(const std::string& text) {
    Attributes attributes;
    attributes.font = Font::system(14);
    attributes.foregroundColor = Color::text();
    return AttributedText(text, attributes);
}

TEST(EditableTextDecode, UsesTheRtfOfTheFirstPartWithoutLinks) {
    ClipPayload payload({part({{PasteboardType::plainText, "Hello world"}, {PasteboardType::rtf, styledRtf}})});
    AttributedText text = EditableText::decode(payload);
    ASSERT_EQ(text.text, "Hello world");
    ASSERT_EQ(text.runs.size(), 2u);
    EXPECT_EQ(text.runs[0].length, 5u);
    // Font, size, bold and color from the RTF all come through; only the link is removed from the
    // second run, which holds the space and world.
    EXPECT_EQ(text.runs[0].attributes.font, (Font{"Noto Serif", 16, true, false}));
    EXPECT_EQ(text.runs[0].attributes.foregroundColor, Color::rgb(255, 0, 0));
    EXPECT_TRUE(text.runs[1].attributes.other.empty());  // the link is dropped
}

TEST(EditableTextDecode, AcceptsCanonicallyEquivalentCharacters) {
    // The RTF holds a precomposed é, the plain text e and a combining accent.
    ClipPayload payload({part({{PasteboardType::plainText, "caf\x65\xCC\x81"}, {PasteboardType::rtf, R"({\rtf1 {\b caf\'e9}})"}})});
    AttributedText text = EditableText::decode(payload);
    EXPECT_EQ(text.text, "café");
    // The bold from the RTF survives, which shows that the RTF was used rather than the fallback.
    ASSERT_EQ(text.runs.size(), 1u);
    EXPECT_TRUE(text.runs[0].attributes.font->bold);
}

TEST(EditableTextDecode, FallsBackToThePlainText) {
    const std::string rtfOfFirstWord = R"({\rtf1 {\b Hello}})";
    struct Case {
        const char* what;
        ClipPayload payload;
        std::string text;
    };
    // In each case the first part's RTF is missing, fails to parse, or holds different characters,
    // so decode falls back; the expected fallback text is what the payload's text would be.
    const Case cases[] = {
        {"RTF with fewer characters", ClipPayload({part({{PasteboardType::plainText, "Hello world"}, {PasteboardType::rtf, rtfOfFirstWord}})}), "Hello world"},
        {"RTF that does not parse", ClipPayload({part({{PasteboardType::plainText, "Hello"}, {PasteboardType::rtf, "Hello"}})}), "Hello"},
        {"RTF only in a later part", ClipPayload({part({{PasteboardType::plainText, "Hello"}}), part({{PasteboardType::rtf, rtfOfFirstWord}})}), "Hello"},
        {"an empty first part", ClipPayload({ClipboardPart(), part({{PasteboardType::plainText, "Hello"}})}), "Hello"},
        {"RTF but no plain text", ClipPayload({part({{PasteboardType::rtf, rtfOfFirstWord}})}), ""},
        {"a URL", ClipPayload({part({{PasteboardType::url, "https://example.org"}})}), "https://example.org"},
    };
    for (const auto& c : cases) EXPECT_EQ(EditableText::decode(c.payload), fallbackOf(c.text)) << c.what;
}

TEST(EditableTextDecode, EmptyPayloadGivesEmptyText) {
    // No parts gives empty text with no runs at all.
    AttributedText text = EditableText::decode(ClipPayload());
    EXPECT_EQ(text.text, "");
    EXPECT_TRUE(text.runs.empty());
}

TEST(EditableTextEncode, WritesOnePartWithPlainTextAndRtf) {
    AttributedText text;
    Attributes bold;
    bold.font = Font{"Noto Serif", 13, true, false};
    bold.paragraphStyle.alignment = TextAlignment::center;
    text.append("日本語 ", bold);
    Attributes linked = bold;
    // The underline is one of the kept attributes, while the link and the attachment in other are
    // both dropped by sanitized.
    linked.underlineStyle = LineStyle::single;
    linked.other.emplace(linkAttribute, "https://example.org");
    linked.other.emplace("attachment", "image.png");
    text.append("link\nnext", linked);

    ClipPayload payload = EditableText::encode(text);
    ASSERT_EQ(payload.parts.size(), 1u);
    const ClipboardPart& only = payload.parts[0];
    // A single part with RTF and plain text, its types in sorted order.
    EXPECT_EQ(only.types, (std::vector<std::string>{"public.rtf", "public.utf8-plain-text"}));
    EXPECT_EQ(toString(only.dataByType.at("public.utf8-plain-text")), "日本語 link\nnext");
    auto rtf = RtfReader::read(only.dataByType.at("public.rtf"));
    ASSERT_TRUE(rtf);
    EXPECT_EQ(*rtf, EditableText::sanitized(text));
    // What the editor saves, it opens again unchanged.
    EXPECT_EQ(EditableText::decode(payload), EditableText::sanitized(text));
}

// The six kept attributes are font, foreground color, background color, paragraph style, underline
// and strikethrough, so the first run survives whole.
TEST(EditableTextSanitized, KeepsCharactersAndTheSixAttributesOnly) {
    AttributedText text;
    Attributes all;
    all.font = Font{"A", 10, false, true};
    all.foregroundColor = Color::rgb(1, 2, 3);
    all.backgroundColor = Color::rgb(4, 5, 6);
    all.paragraphStyle.headIndent = 10;
    all.underlineStyle = LineStyle::double_;
    all.strikethroughStyle = LineStyle::single;
    Attributes linkOnly;
    linkOnly.other.emplace(linkAttribute, "x");
    text.append("styled", all);
    text.append(" linked", linkOnly);
    text.append(" plain", {});

    AttributedText clean = EditableText::sanitized(text);
    EXPECT_EQ(clean.text, text.text);
    ASSERT_EQ(clean.runs.size(), 2u);  // the link-only run is left with nothing and joins the plain one
    EXPECT_EQ(clean.runs[0], text.runs[0]);
    // 13 characters: " linked" is 7 and " plain" is 6.
    EXPECT_EQ(clean.runs[1], (AttributeRun{13, {}}));
    EXPECT_EQ(EditableText::sanitized(AttributedText()), AttributedText());
}

TEST(EditableTextCounts, CountsCharactersWordsAndLines) {
    struct Case {
        std::string text;
        EditableText::Counts counts;
    };
    // Counts are characters, words and lines. CR LF, e with a combining accent, and the thumbs-up
    // with its skin tone each count as one character. Digits form words and emoji do not, and
    // lines are line breaks plus one, so empty text has one line.
    const Case cases[] = {
        {"", {0, 0, 1}},
        {"a\r\nb\rc\n", {6, 3, 4}},  // CR LF is one character and one break
        {"e\xCC\x81", {1, 1, 1}},
        {"Hello, world! 42 times.", {23, 4, 1}},
        {"\n\n", {2, 0, 3}},
        {"日本語のテキスト", {8, 3, 1}},
        {"👍🏽 ok", {4, 1, 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(EditableText::counts(c.text), c.counts) << c.text;
}

}  // namespace
}  // namespace quorvel
