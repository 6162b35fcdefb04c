/*
 * Supplies the editor's text area: a text edit whose document loads no resources, whose pastes and
 * drops are reduced to text and clip attributes, and whose style toggles are single undo steps.
 * toggleStyle() reads a reference format and builds a change touching one property. Over a
 * selection, it wraps the merge between two SelectionStep items, so undo and redo bring the
 * selection back.
 */
#include "app/editor/clip_text_edit.h"

#include <QAbstractUndoItem>
#include <QMimeData>
#include <QPointer>
#include <QTextCursor>

#include "app/editor/rich_text_bridge.h"
#include "core/clip/editable_text.h"

namespace quorvel {
namespace {

// Puts back a selection when a formatting step is undone (placed first in the step) or redone (placed
// last). The document's own undo leaves a bare caret after the step has run, so the selection is set
// again once the undo call has returned.
class SelectionStep final : public QAbstractUndoItem {
public:
    enum When { onUndo, onRedo };
    SelectionStep(QTextEdit* edit, When when, int anchor, int position)
        : edit_(edit), when_(when), anchor_(anchor), position_(position) {}
    void undo() override {
        if (when_ == onUndo) restore();
    }
    void redo() override {
        if (when_ == onRedo) restore();
    }

private:
    void restore() {
        // The QPointer is checked here and again in the queued call, since the text edit may be
        // destroyed in between.
        if (!edit_) return;
        QMetaObject::invokeMethod(
            edit_,
            [edit = edit_, anchor = anchor_, position = position_] {
                if (!edit) return;
                QTextCursor cursor(edit->document());
                // Positions are clamped against the current document, since undo or redo may have
                // left it shorter. characterCount() includes the final paragraph separator, so for
                // "abc" it is 4 and the last caret position is 3.
                const int end = edit->document()->characterCount() - 1;
                cursor.setPosition(std::clamp(anchor, 0, end));
                cursor.setPosition(std::clamp(position, 0, end), QTextCursor::KeepAnchor);
                edit->setTextCursor(cursor);
            },
            Qt::QueuedConnection);
    }
    QPointer<QTextEdit> edit_;
    When when_;
    int anchor_, position_;
};

// The format of the first selected character, else the typing format.
QTextCharFormat referenceFormat(const QTextEdit& edit) {
    const QTextCursor cursor = edit.textCursor();
    if (!cursor.hasSelection()) return edit.currentCharFormat();
    QTextCursor probe(edit.document());
    // charFormat() reports the format of the character before the cursor, so a selection starting
    // at 5 is probed at 6 to read the character at 5.
    probe.setPosition(cursor.selectionStart() + 1);
    return probe.charFormat();
}

}  // namespace

// Every resource request answers an empty value, so nothing named by HTML is loaded.
QVariant SealedTextDocument::loadResource(int, const QUrl&) { return {}; }

ClipTextEdit::ClipTextEdit(QWidget* parent) : QTextEdit(parent) {
    setDocument(new SealedTextDocument(this));
    setAcceptRichText(true);
    setUndoRedoEnabled(true);
    setAutoFormatting(QTextEdit::AutoNone);
}

// The widget answers empty as well, so neither the document nor the text edit loads a resource.
QVariant ClipTextEdit::loadResource(int, const QUrl&) { return {}; }

bool ClipTextEdit::canInsertFromMimeData(const QMimeData* source) const {
    return source->hasHtml() || source->hasText();
}

// HTML is parsed in a separate sealed document with the editor's default font and reduced by
// EditableText::sanitized before any of it reaches the text area; plain text takes the current
// typing attributes. Removing the selection and inserting form one edit block, so one undo takes
// back the whole paste.
void ClipTextEdit::insertFromMimeData(const QMimeData* source) {
    AttributedText pasted;
    if (source->hasHtml()) {
        SealedTextDocument sandbox;
        sandbox.setDefaultFont(document()->defaultFont());
        sandbox.setHtml(source->html());
        pasted = EditableText::sanitized(RichTextBridge::read(sandbox));
    } else if (source->hasText()) {
        pasted = AttributedText(source->text().toStdString(), RichTextBridge::attributes(currentCharFormat()));
    } else {
        return;
    }
    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    RichTextBridge::insert(cursor, pasted, false);
    cursor.endEditBlock();
    setTextCursor(cursor);
    ensureCursorVisible();
}

void ClipTextEdit::toggleStyle(TextStyle style) {
    const QTextCharFormat reference = referenceFormat(*this);
    QTextCharFormat change;
    switch (style) {
        case TextStyle::bold:
            // A weight of DemiBold or more counts as bold, so a selection that starts semibold
            // turns normal.
            change.setFontWeight(reference.fontWeight() >= QFont::DemiBold ? QFont::Normal : QFont::Bold);
            break;
        case TextStyle::italic: change.setFontItalic(!reference.fontItalic()); break;
        case TextStyle::underline:
            RichTextBridge::setUnderlineStyle(change, RichTextBridge::underlineStyle(reference) == LineStyle::none
                                                          ? LineStyle::single
                                                          : LineStyle::none);
            break;
        case TextStyle::strike:
            RichTextBridge::setStrikethroughStyle(
                change, RichTextBridge::strikethroughStyle(reference) == LineStyle::none ? LineStyle::single
                                                                                        : LineStyle::none);
            break;
    }
    QTextCursor cursor = textCursor();
    if (cursor.hasSelection()) {
        const int anchor = cursor.anchor(), position = cursor.position();
        cursor.beginEditBlock();
        // Over a selection the merge sits between two SelectionStep items inside one edit block,
        // so the toggle undoes and redoes as a single step.
        document()->appendUndoItem(new SelectionStep(this, SelectionStep::onUndo, anchor, position));
        cursor.mergeCharFormat(change);
        document()->appendUndoItem(new SelectionStep(this, SelectionStep::onRedo, anchor, position));
        cursor.endEditBlock();
    } else {
        // Without a selection only the typing format changes; the document is not edited, so no
        // undo step is recorded.
        mergeCurrentCharFormat(change);
    }
    // Hands the keyboard focus to the text area after the toggle.
    setFocus(Qt::OtherFocusReason);
}

}  // namespace quorvel
