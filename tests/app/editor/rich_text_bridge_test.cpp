/*
 * Checks that RichTextBridge carries AttributedText into a QTextDocument and back unchanged, and
 * that reading a document keeps only its text. Small helpers build attributes from one plain base,
 * join styled runs, and push a text through a fresh document. Each case is then compared whole
 * with what came back.
 */
#include <gtest/gtest.h>

#include <QTextCursor>
#include <QTextDocument>

#include "app/editor/rich_text_bridge.h"
#include "core/clip/editable_text.h"
#include "core/text/rtf_reader.h"
#include "support/qt_app.h"

namespace quorvel {
namespace {

// The base every case starts from: the system font at the given size and the text colour, so a
// round trip has both a font and a foreground to keep.
Attributes plain(double size = 14) {
    Attributes a;
    a.font = Font::system(size);
    a.foregroundColor = Color::text();
    return a;
}

// Copies the plain base and lets the lambda alter it, so each run differs from the others only in
// the attribute under test.
template <class Change>
Attributes with(Change change) {
    Attributes a = plain();
    change(a);
    return a;
}

// Appends the pieces in order, so the runs keep the order and boundaries written in the case.
AttributedText runs(std::initializer_list<std::pair<std::string_view, Attributes>> pieces) {
    AttributedText text;
    for (const auto& [piece, attrs] : pieces) text.append(piece, attrs);
    return text;
}

// A cursor on a new document starts at its beginning, so the insert fills an empty document and
// the read sees only the inserted text.
AttributedText roundTrip(const AttributedText& text) {
    QTextDocument document;
    QTextCursor cursor(&document);
    RichTextBridge::insert(cursor, text);
    return RichTextBridge::read(document);
}

TEST(RichTextBridge, StyledTextComesBackAsItWent) {
    testing::qtApplication();
    ParagraphStyle centred;
    centred.alignment = TextAlignment::center;
    centred.firstLineHeadIndent = 36;
    centred.headIndent = 18;
    centred.tailIndent = 12;
    centred.paragraphSpacingBefore = 4;
    centred.paragraphSpacing = 6;
    const struct Case {
        const char* name;
        AttributedText text;
    } cases[] = {
        {"empty", AttributedText()},
        {"plain", AttributedText("plain text", plain())},
        {"lines", AttributedText("one\n\ntwo\n", plain())},
        {"japanese", AttributedText("日本語のテキスト 🎌\nです", plain(18))},
        {"styles", runs({{"bold ", with([](Attributes& a) { a.font->bold = true; })},
                         {"italic ", with([](Attributes& a) { a.font->italic = true; })},
                         {"double underline ", with([](Attributes& a) { a.underlineStyle = LineStyle::double_; })},
                         {"struck", with([](Attributes& a) { a.strikethroughStyle = LineStyle::single; })}})},
        {"family and colours", runs({{"Courier ", with([](Attributes& a) { a.font = Font{"Courier", 12, true, false}; })},
                                     {"red on yellow", with([](Attributes& a) {
                                          a.foregroundColor = Color::rgb(200, 10, 10);
                                          a.backgroundColor = Color::rgb(250, 240, 0);
                                      })},
                                     {" no colour", with([](Attributes& a) { a.foregroundColor.reset(); })}})},
        {"paragraphs", runs({{"first\n", with([&](Attributes& a) { a.paragraphStyle = centred; })},
                             {"second", plain()}})},
    };
    // Equality compares the whole AttributedText, so any attribute lost or added on any run fails
    // the case named in the message.
    for (const auto& c : cases) EXPECT_EQ(roundTrip(c.text), c.text) << c.name;
}

TEST(RichTextBridge, ImagesAndLinksOfADocumentAreNotRead) {
    testing::qtApplication();
    QTextDocument document;
    document.setHtml("<p>see <a href=\"https://example.com\">this</a><img src=\"x.png\"> now</p>");
    // After sanitizing, only the characters are compared: the link's words stay and the image adds
    // nothing between them.
    const AttributedText text = EditableText::sanitized(RichTextBridge::read(document));
    EXPECT_EQ(text.text, "see this now");
}

}  // namespace
}  // namespace quorvel
