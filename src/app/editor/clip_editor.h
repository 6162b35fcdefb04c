#pragma once
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "app/editor/clip_text_edit.h"
#include "app/editor/window_services.h"
#include "core/clip/editable_text.h"
#include "core/sync/sync_record.h"
#include "core/text/attributed_text.h"

class QLabel;
class QPushButton;
class QTimer;
class QToolButton;

namespace quorvel {


// The window that edits the body of one ordinary text clip (kinds "text", "link", "color") with simple
// character styles and saves it as a new version of the same clip. The version read when the window
// opened is the one the save expects: a clip changed meanwhile is refused by the store.
//
// Closing (the close button, "キャンセル", Escape, or close()) asks first when the text changed. Once
// closed, the window calls the shelf back and emits closed() from the event loop, so the owner may
// destroy it in a slot of that signal.
class ClipEditor final : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize initialSize{460, 390};
    static constexpr QSize minimumSize{400, 360};
    // How long the counts and the save button wait after the last keystroke.
    static constexpr int refreshMilliseconds = 150;

    // Opens nothing (and says nothing) for a protected clip or while the history is hidden for screen
    // sharing; on a client first fetches a body that this machine lacks. Other failures go to setError.
    // The caller keeps the window, hides the shelf and shows it with showNear().
    static QCoro::Task<std::unique_ptr<ClipEditor>> open(ClipWindowServices services, ClipMetadata item);

    // Throws PasteError::storage("通常のテキストを選んでください。") unless the record is a live,
    // unprotected clip of an editable kind with a body.
    ClipEditor(ClipWindowServices services, const SyncRecord& record, QWidget* parent = nullptr);
    ~ClipEditor() override;

    const std::string& clipID() const { return record_.metadata.id; }
    // The text differs from what the window opened with (styles included).
    bool hasUnsavedChanges() const;
    AttributedText draft() const;
    // The error line; empty when nothing failed since the last edit.
    QString errorText() const { return error_; }
    // "N 文字 · W 語 · L 行" of the draft, counted away from the keystrokes.
    QString countLabel() const { return countLabel_; }
    ClipTextEdit* textEdit() const { return edit_; }

    // Centred on the screen of `near` (else the primary screen), raised and focused.
    void showNear(QWidget* near = nullptr);
    // Stores a changed draft; on success closes the window. Without changes does nothing.
    void save();
    void toggleStyle(TextStyle style);

    // The frame centred in a screen's free area.
    static QRect centredFrame(QSize size, const QRect& available);
    static QString countText(const EditableText::Counts& counts);

signals:
    void closed();
    void countsUpdated();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    enum class Stored { no, yes, closed };
    void textChanged();
    void refresh();
    void setError(const QString& text);
    // Stores the draft; answers `no` with the error line set when the store refuses. A reload failure
    // after the store took the draft reports that failure, closes the window and answers `closed`.
    Stored store();
    bool askBeforeClosing();

    ClipWindowServices services_;
    SyncRecord record_;  // without its body
    std::string originalText_;
    AttributedText original_;
    AttributedText baseline_;  // the original as the text area holds it
    mutable std::optional<AttributedText> draft_;
    QString error_;
    QString countLabel_;
    std::uint64_t countGeneration_ = 0;
    bool closing_ = false;  // a close that needs no question (saved, or the question answered)
    bool closed_ = false;

    ClipTextEdit* edit_;
    QPushButton* saveButton_;
    QLabel* errorLabel_;
    QLabel* countsLabel_;
    QTimer* refreshTimer_;
};

}  // namespace quorvel
