#pragma once
#include <QTextCharFormat>

#include "core/text/attributed_text.h"

class QTextCursor;
class QTextDocument;

// Styled text between the editor's QTextDocument and AttributedText. What the document cannot show
// itself (the desktop font and text colour, underline and strike-through styles beyond a single line)
// rides along in user properties of the formats, so a text read back after insert is the same text.
// Images, objects and links in a document are not read.
namespace quorvel::RichTextBridge {

// Inserts the text at the cursor, run by run, with its character formats, as one edit. Paragraph
// formats are set on the blocks the text opens, and on the cursor's own block only when asked (a paste
// into a paragraph keeps that paragraph's format).
void insert(QTextCursor& cursor, const AttributedText& text, bool styleFirstBlock = true);
// The whole document.
AttributedText read(const QTextDocument& document);

// The character format of a run's attributes, and back.
QTextCharFormat charFormat(const Attributes& attributes);
Attributes attributes(const QTextCharFormat& format);

// The line style a format carries for underline and strike-through (0 when it has none).
int underlineStyle(const QTextCharFormat& format);
int strikethroughStyle(const QTextCharFormat& format);
// A format that sets the two line styles (merged over a selection by the formatting buttons).
void setUnderlineStyle(QTextCharFormat& format, int style);
void setStrikethroughStyle(QTextCharFormat& format, int style);

}  // namespace quorvel::RichTextBridge
