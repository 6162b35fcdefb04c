/*
 * Translates between the app's AttributedText (UTF-8 text with runs of attributes and paragraph
 * styles) and the formats of a QTextDocument, in both directions. Qt formats cannot hold
 * everything the attributes carry. The stored font family, the numeric underline and
 * strike-through styles and the "desktop text colour" flags are therefore kept in user properties
 * beside the Qt values, and read back from them. insert splits runs at newlines into blocks, and
 * read walks blocks and fragments back, putting a newline between blocks, so the two round-trip.
 */
#include "app/editor/rich_text_bridge.h"

#include <QApplication>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>

#include "core/clip/editable_text.h"

namespace quorvel::RichTextBridge {
namespace {

enum Property : int {
    // The values are consecutive user properties, so they never collide with Qt's own format
    // properties.
    familyProperty = QTextFormat::UserProperty + 1,  // the font family as stored ("system-ui" among them)
    underlineProperty,                               // the underline style as stored
    strikeProperty,                                  // the strike-through style as stored
    textColorProperty,                               // foreground is the desktop's text colour
    textBackgroundProperty,                          // background is the desktop's text colour
};

// Only red, green and blue are carried, so the resulting colour is opaque.
QColor qColor(const Color& color) { return QColor(color.red, color.green, color.blue); }

Color color(const QBrush& brush) {
    const QColor c = brush.color().toRgb();
    return Color::rgb(static_cast<std::uint8_t>(c.red()), static_cast<std::uint8_t>(c.green()),
                      static_cast<std::uint8_t>(c.blue()));
}

QTextBlockFormat blockFormat(const ParagraphStyle& style) {
    QTextBlockFormat format;
    switch (style.alignment) {
        // Natural alignment sets no alignment property at all, so paragraphStyle leaves the
        // default alignment on the way back.
        case TextAlignment::natural: break;
        // AlignAbsolute keeps left and right from being mirrored in right-to-left text.
        case TextAlignment::left: format.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute); break;
        case TextAlignment::right: format.setAlignment(Qt::AlignRight | Qt::AlignAbsolute); break;
        case TextAlignment::center: format.setAlignment(Qt::AlignHCenter); break;
        case TextAlignment::justified: format.setAlignment(Qt::AlignJustify); break;
    }
    if (style.headIndent != 0) format.setLeftMargin(style.headIndent);
    // Qt's text indent is relative to the left margin. For example, headIndent 20 and
    // firstLineHeadIndent 36 give a left margin of 20 and an indent of 16, and paragraphStyle adds
    // them back to 36.
    if (style.firstLineHeadIndent != style.headIndent) format.setTextIndent(style.firstLineHeadIndent - style.headIndent);
    if (style.tailIndent != 0) format.setRightMargin(style.tailIndent);
    if (style.paragraphSpacingBefore != 0) format.setTopMargin(style.paragraphSpacingBefore);
    if (style.paragraphSpacing != 0) format.setBottomMargin(style.paragraphSpacing);
    return format;
}

ParagraphStyle paragraphStyle(const QTextBlockFormat& format) {
    ParagraphStyle style;
    if (format.hasProperty(QTextFormat::BlockAlignment)) {
        const Qt::Alignment alignment = format.alignment();
        // Centre is tested first, then justify, right and left.
        if (alignment & Qt::AlignHCenter) {
            style.alignment = TextAlignment::center;
        } else if (alignment & Qt::AlignJustify) {
            style.alignment = TextAlignment::justified;
        } else if (alignment & Qt::AlignRight) {
            style.alignment = TextAlignment::right;
        } else if (alignment & Qt::AlignLeft) {
            style.alignment = TextAlignment::left;
        }
    }
    style.headIndent = format.leftMargin();
    style.firstLineHeadIndent = format.leftMargin() + format.textIndent();
    style.tailIndent = format.rightMargin();
    style.paragraphSpacingBefore = format.topMargin();
    style.paragraphSpacing = format.bottomMargin();
    return style;
}

// Characters a document uses for structure, not text: frame marks and object replacement.
bool structural(QChar c) {
    return c == QChar(0xfdd0) || c == QChar(0xfdd1) || c == QChar::ObjectReplacementCharacter;
}

void appendFragment(AttributedText& out, const QString& text, const Attributes& attributes) {
    QString kept;
    kept.reserve(text.size());
    for (QChar c : text) {
        // Structural characters are dropped, and a fragment made only of them appends no empty
        // run.
        if (!structural(c)) kept.append(c);
    }
    if (!kept.isEmpty()) out.append(kept.toStdString(), attributes);
}

}  // namespace

QTextCharFormat charFormat(const Attributes& attributes) {
    QTextCharFormat format;
    if (attributes.font) {
        const Font& font = *attributes.font;
        // The system family is stored only as a property and sets no Qt family, so the editor's
        // default font renders it. Any other family is set in both places.
        if (font.family == Font::systemFamily) {
            format.setProperty(familyProperty, QString::fromUtf8(Font::systemFamily.data(), Font::systemFamily.size()));
        } else {
            format.setFontFamilies(QStringList{QString::fromStdString(font.family)});
            format.setProperty(familyProperty, QString::fromStdString(font.family));
        }
        // A size of zero or less is left unset. attributes then reads it back as the fallback
        // size.
        if (font.pointSize > 0) format.setFontPointSize(font.pointSize);
        format.setFontWeight(font.bold ? QFont::Bold : QFont::Normal);
        format.setFontItalic(font.italic);
    }
    if (attributes.foregroundColor) {
        // A text-colour flag is stored as a property instead of a brush, so the colour follows the
        // desktop palette.
        if (attributes.foregroundColor->isTextColor) {
            format.setProperty(textColorProperty, true);
        } else {
            format.setForeground(qColor(*attributes.foregroundColor));
        }
    }
    if (attributes.backgroundColor) {
        if (attributes.backgroundColor->isTextColor) {
            format.setProperty(textBackgroundProperty, true);
        } else {
            format.setBackground(qColor(*attributes.backgroundColor));
        }
    }
    // Both line styles are always written, even when no other attribute is set, which keeps Qt's
    // flag and the stored number in step.
    setUnderlineStyle(format, attributes.underlineStyle);
    setStrikethroughStyle(format, attributes.strikethroughStyle);
    return format;
}

Attributes attributes(const QTextCharFormat& format) {
    Attributes out;
    Font font;
    const QString family = format.stringProperty(familyProperty);
    const QStringList families = format.fontFamilies().toStringList();
    // A family pasted from elsewhere replaces the remembered one.
    if (!families.isEmpty() && families.front() != family) {
        font.family = families.front().toStdString();
    } else if (!family.isEmpty()) {
        font.family = family.toStdString();
    } else {
        font.family = std::string(Font::systemFamily);
    }
    // The result always carries a font, even when the format had none.
    font.pointSize = format.fontPointSize() > 0 ? format.fontPointSize() : EditableText::fallbackFontSize;
    // Weights from DemiBold upward count as bold.
    font.bold = format.fontWeight() >= QFont::DemiBold;
    font.italic = format.fontItalic();
    out.font = font;
    // A brush with no style counts as no colour, and the text-colour flag is consulted only then.
    if (format.hasProperty(QTextFormat::ForegroundBrush) && format.foreground().style() != Qt::NoBrush) {
        out.foregroundColor = color(format.foreground());
    } else if (format.boolProperty(textColorProperty)) {
        out.foregroundColor = Color::text();
    }
    if (format.hasProperty(QTextFormat::BackgroundBrush) && format.background().style() != Qt::NoBrush) {
        out.backgroundColor = color(format.background());
    } else if (format.boolProperty(textBackgroundProperty)) {
        out.backgroundColor = Color::text();
    }
    out.underlineStyle = underlineStyle(format);
    out.strikethroughStyle = strikethroughStyle(format);
    return out;
}

int underlineStyle(const QTextCharFormat& format) {
    // Qt's flag decides whether there is a line at all. A stored none under a set flag, which a
    // plain Qt underline gives, reads as single.
    if (!format.fontUnderline()) return LineStyle::none;
    const int stored = format.intProperty(underlineProperty);
    return stored != LineStyle::none ? stored : LineStyle::single;
}

int strikethroughStyle(const QTextCharFormat& format) {
    if (!format.fontStrikeOut()) return LineStyle::none;
    const int stored = format.intProperty(strikeProperty);
    return stored != LineStyle::none ? stored : LineStyle::single;
}

void setUnderlineStyle(QTextCharFormat& format, int style) {
    format.setFontUnderline(style != LineStyle::none);
    format.setProperty(underlineProperty, style);
}

void setStrikethroughStyle(QTextCharFormat& format, int style) {
    format.setFontStrikeOut(style != LineStyle::none);
    format.setProperty(strikeProperty, style);
}

void insert(QTextCursor& cursor, const AttributedText& text, bool styleFirstBlock) {
    // The edit block makes the whole insertion one undo step.
    cursor.beginEditBlock();
    const std::string_view all(text.text);
    std::size_t offset = 0;
    // The paragraph style of a block is that of the characters that open it.
    bool blockStyled = !styleFirstBlock;
    auto styleBlock = [&](const ParagraphStyle& style) {
        if (blockStyled) return;
        cursor.setBlockFormat(blockFormat(style));
        blockStyled = true;
    };
    auto insertRun = [&](std::string_view piece, const Attributes& attrs) {
        const QTextCharFormat format = charFormat(attrs);
        std::size_t start = 0;
        // The loop runs while start <= size, so a piece that ends in a newline still inserts its
        // final block.
        while (start <= piece.size()) {
            const std::size_t newline = piece.find('\n', start);
            const std::string_view line = piece.substr(start, newline == std::string_view::npos ? piece.size() - start : newline - start);
            if (!line.empty()) {
                styleBlock(attrs.paragraphStyle);
                cursor.insertText(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())), format);
            }
            if (newline == std::string_view::npos) break;
            // An empty line still styles its block before closing it. For example, in "a\n\nb" the
            // middle empty block takes this run's style.
            styleBlock(attrs.paragraphStyle);
            // The new block starts with an empty block format, and clearing the flag lets the next
            // run's paragraph style apply to it.
            cursor.insertBlock(QTextBlockFormat(), format);
            blockStyled = false;
            start = newline + 1;
        }
    };
    for (const auto& run : text.runs) {
        insertRun(all.substr(offset, run.length), run.attributes);
        offset += run.length;
    }
    // Text beyond the last run is inserted with default attributes.
    if (offset < all.size()) insertRun(all.substr(offset), {});
    cursor.endEditBlock();
}

AttributedText read(const QTextDocument& document) {
    AttributedText out;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const ParagraphStyle style = paragraphStyle(block.blockFormat());
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid()) continue;
            const QTextCharFormat format = fragment.charFormat();
            // Image fragments are skipped, and no text stands in for them.
            if (format.isImageFormat()) continue;
            Attributes attrs = attributes(format);
            attrs.paragraphStyle = style;
            appendFragment(out, fragment.text(), attrs);
        }
        const QTextBlock next = block.next();
        if (next.isValid()) {
            // The newline between blocks takes the character format of the next block but the
            // paragraph style of the block it ends. This matches insert, where a newline styles
            // the block it closes. The last block gets no trailing newline.
            Attributes attrs = attributes(next.charFormat());
            attrs.paragraphStyle = style;
            out.append("\n", attrs);
        }
    }
    return out;
}

}  // namespace quorvel::RichTextBridge
