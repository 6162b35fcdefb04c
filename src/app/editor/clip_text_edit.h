#pragma once
#include <QTextDocument>
#include <QTextEdit>

namespace quorvel {

// A document that never loads a resource: images and style sheets named by pasted HTML (local files,
// resource paths, network addresses) stay unloaded.
class SealedTextDocument final : public QTextDocument {
    Q_OBJECT
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int type, const QUrl& name) override;
};

enum class TextStyle { bold, italic, underline, strike };

// The editor's text area: rich text without images; pasted or dropped HTML comes in as its text and
// the attributes a clip keeps, never its resources; the four styles toggle as one undoable step
// that also restores the selection.
class ClipTextEdit final : public QTextEdit {
    Q_OBJECT
public:
    explicit ClipTextEdit(QWidget* parent = nullptr);

    // The style is removed when the first selected character (or, without a selection, the typing
    // format) has it, else added, over the whole selection; without a selection only what is typed
    // next changes.
    void toggleStyle(TextStyle style);

protected:
    QVariant loadResource(int type, const QUrl& name) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
};

}  // namespace quorvel
