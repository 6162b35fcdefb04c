/*
 * Builds and runs a window that edits the body of one ordinary text clip and writes it back
 * through the clip store. open() screens the clip and fetches its record. The constructor lays out
 * the toolbar, text area, error line and footer, then loads the original text. Keystrokes flow
 * through textChanged() and a single-shot timer into refresh(), which counts on the thread pool.
 * save() and the dialog in askBeforeClosing() both go through store(). closeEvent() turns each
 * accepted first close into a hand-back to the shelf plus a queued closed() signal, with the
 * closing_ and closed_ flags (shared with save and showNear) deciding whether a close asks first
 * and whether it reports.
 */
#include "app/editor/clip_editor.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTextCursor>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <array>

#include "app/editor/editor_texts.h"
#include "app/editor/rich_text_bridge.h"
#include "core/util/error.h"

namespace quorvel {
namespace {

// Only clips whose kind equals one of these can be opened; the constructor looks the kind up here.
constexpr std::array<std::string_view, 3> editableKinds{"text", "link", "color"};

// Errors reach the user through their what() text, read as UTF-8.
QString describe(const std::exception& error) { return QString::fromUtf8(error.what()); }

// One toolbar entry: the style it toggles, the letter shown on the button, and the words used for
// its tooltip, accessible name and object name.
struct StyleButton {
    TextStyle style;
    const char* label;
    const char* help;
};
constexpr StyleButton styleButtons[] = {
    {TextStyle::bold, "B", "太字"},
    {TextStyle::italic, "I", "斜体"},
    {TextStyle::underline, "U", "下線"},
    {TextStyle::strike, "S", "取り消し線"},
};

// The button's own font shows the style it toggles, so the bold button's B is bold and so on. It
// takes no focus, so clicking it leaves the keyboard focus and the selection in the text area.
QToolButton* makeStyleButton(const StyleButton& entry, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(QString::fromUtf8(entry.label));
    button->setToolTip(QString::fromUtf8(entry.help));
    button->setAccessibleName(QString::fromUtf8(entry.help));
    button->setAutoRaise(true);
    button->setFixedSize(23, 24);
    button->setFocusPolicy(Qt::NoFocus);
    QFont font = button->font();
    font.setPointSizeF(13);
    font.setBold(entry.style == TextStyle::bold);
    font.setItalic(entry.style == TextStyle::italic);
    font.setUnderline(entry.style == TextStyle::underline);
    font.setStrikeOut(entry.style == TextStyle::strike);
    button->setFont(font);
    return button;
}

// Plain text format keeps the label from reading its text as markup; the placeholder role gives
// the dimmed colour used for the counts and the save hint.
QLabel* secondaryLabel(const QString& text, qreal pointSize, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPointSizeF(pointSize);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

}  // namespace

// Returns an empty pointer both for the quiet refusals and for reported failures; only exceptions
// from the store lookup or the constructor reach services.error.
QCoro::Task<std::unique_ptr<ClipEditor>> ClipEditor::open(ClipWindowServices services, ClipMetadata item) {
    if (!services.store() || services.privacyMode() || item.isSecret) co_return std::unique_ptr<ClipEditor>();
    // When ensureBody answers false nothing is opened and nothing more is said here.
    if (!co_await ensureBody(services, item)) co_return std::unique_ptr<ClipEditor>();
    try {
        // The store is asked for again after the await, because the first check ran before the
        // coroutine was suspended.
        const auto store = services.store();
        if (!store) throw PasteError::storage("履歴を開き直してください。");
        SyncRecord record = store->ordinarySyncPayload(item.id);
        if (!record.payload) throw PasteError::missingPayload();
        // The constructor can still throw for a deleted or non-editable record; that lands in the
        // same catch.
        co_return std::make_unique<ClipEditor>(services, record);
    } catch (const std::exception& error) {
        services.error(describe(error));
    }
    co_return std::unique_ptr<ClipEditor>();
}

ClipEditor::ClipEditor(ClipWindowServices services, const SyncRecord& record, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint),
      services_(std::move(services)),
      record_(record) {
    const auto& meta = record.metadata;
    // The kind must match an entry of editableKinds exactly, so an image or file clip is refused
    // here.
    const bool editable = std::find(editableKinds.begin(), editableKinds.end(), meta.kind) != editableKinds.end();
    if (meta.isSecret || !editable || record.deleted || !record.payload)
        throw PasteError::storage("通常のテキストを選んでください。");
    // The member copy keeps only the metadata and version; the body is read from the caller's
    // record on the next lines.
    record_.payload.reset();
    originalText_ = record.payload->text();
    original_ = EditableText::decode(*record.payload);

    setWindowTitle(QStringLiteral("本文を編集"));
    // Closing only hides the window, so the owner decides its lifetime and may show the same
    // window again with showNear().
    setAttribute(Qt::WA_DeleteOnClose, false);
    resize(initialSize);
    setMinimumSize(minimumSize);
    setBackgroundRole(QPalette::Window);
    setAutoFillBackground(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(12, 12, 12, 12);
    toolbar->setSpacing(12);
    auto* cancel = new QPushButton(QStringLiteral("キャンセル"), this);
    cancel->setObjectName("cancel");
    // Cancel goes through close() and therefore closeEvent(), which asks about unsaved changes.
    connect(cancel, &QPushButton::clicked, this, &QWidget::close);
    toolbar->addWidget(cancel);
    toolbar->addStretch(1);
    auto* styles = new QHBoxLayout;
    styles->setSpacing(4);
    for (const auto& entry : styleButtons) {
        auto* button = makeStyleButton(entry, this);
        button->setObjectName(QString::fromUtf8(entry.help));
        // Each lambda captures its own style by value, so every button toggles the style it shows.
        connect(button, &QToolButton::clicked, this, [this, style = entry.style] { toggleStyle(style); });
        styles->addWidget(button);
    }
    toolbar->addLayout(styles);
    toolbar->addStretch(1);
    saveButton_ = new QPushButton(QStringLiteral("保存"), this);
    saveButton_->setObjectName("save");
    saveButton_->setDefault(true);
    // Stays disabled until refresh() finds a draft that differs from the baseline.
    saveButton_->setEnabled(false);
    connect(saveButton_, &QPushButton::clicked, this, &ClipEditor::save);
    toolbar->addWidget(saveButton_);
    column->addLayout(toolbar);

    auto* area = new QHBoxLayout;
    area->setContentsMargins(8, 0, 8, 0);
    edit_ = new ClipTextEdit(this);
    edit_->setObjectName("body");
    edit_->setAccessibleName(QStringLiteral("本文"));
    edit_->setFrameShape(QFrame::NoFrame);
    edit_->setLineWrapMode(QTextEdit::WidgetWidth);
    edit_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edit_->document()->setDocumentMargin(12);
    QFont font = QApplication::font();
    font.setPointSizeF(EditableText::fallbackFontSize);
    edit_->document()->setDefaultFont(font);
    edit_->setStyleSheet(QStringLiteral("QTextEdit#body { background: palette(base); border: 1px solid palette(mid); "
                                        "border-radius: 8px; }"));
    area->addWidget(edit_);
    column->addLayout(area, 1);

    errorLabel_ = new QLabel(this);
    errorLabel_->setObjectName("error");
    errorLabel_->setTextFormat(Qt::PlainText);
    errorLabel_->setWordWrap(true);
    errorLabel_->setContentsMargins(12, 8, 12, 0);
    errorLabel_->setStyleSheet(QStringLiteral("color: #d70015;"));
    QFont caption = errorLabel_->font();
    caption.setPointSizeF(10);
    errorLabel_->setFont(caption);
    errorLabel_->hide();
    column->addWidget(errorLabel_);

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(12, 12, 12, 12);
    countsLabel_ = secondaryLabel(QString(), 12, this);
    countsLabel_->setObjectName("counts");
    footer->addWidget(countsLabel_);
    footer->addStretch(1);
    footer->addWidget(secondaryLabel(QString::fromUtf8(EditorTexts::saveHint), 11, this));
    column->addLayout(footer);

    // The text area holds the original as it can show it; that is what "changed" compares with.
    QTextCursor cursor(edit_->document());
    RichTextBridge::insert(cursor, original_);
    // Clearing the undo stacks after the insert keeps the first undo from emptying the text area.
    edit_->document()->clearUndoRedoStacks();
    baseline_ = RichTextBridge::read(*edit_->document());
    // The caret starts after the last character.
    QTextCursor end(edit_->document());
    end.movePosition(QTextCursor::End);
    edit_->setTextCursor(end);

    refreshTimer_ = new QTimer(this);
    // Single shot: each textChanged() restarts it, so refresh() runs once, 150 ms after the last
    // of a burst of edits.
    refreshTimer_->setSingleShot(true);
    refreshTimer_->setInterval(refreshMilliseconds);
    connect(refreshTimer_, &QTimer::timeout, this, &ClipEditor::refresh);
    connect(edit_->document(), &QTextDocument::contentsChanged, this, &ClipEditor::textChanged);

    auto* saveKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this);
    connect(saveKey, &QShortcut::activated, this, &ClipEditor::save);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
    // A first refresh fills the counts and leaves save disabled, since the draft still equals the
    // baseline.
    refresh();
}

ClipEditor::~ClipEditor() = default;

bool ClipEditor::hasUnsavedChanges() const { return draft() != baseline_; }

// The draft is read from the document once and cached until textChanged() drops it, so
// hasUnsavedChanges(), refresh() and store() share one read per edit.
AttributedText ClipEditor::draft() const {
    if (!draft_) draft_ = RichTextBridge::read(*edit_->document());
    return *draft_;
}

// Any edit invalidates the cached draft, clears a shown error and restarts the refresh delay.
void ClipEditor::textChanged() {
    draft_.reset();
    if (!error_.isEmpty()) setError(QString());
    refreshTimer_->start();
}

// Counting runs on the global thread pool over a copy of the plain text, and the result is posted
// back to the application object's thread. Each run takes a new generation number, and a result is
// dropped when the window is gone or a later run has started. For example, with runs 3 and 4 in
// flight, a late result of run 3 is discarded because the counter reads 4.
void ClipEditor::refresh() {
    const AttributedText text = draft();
    saveButton_->setEnabled(text != baseline_);
    const std::uint64_t generation = ++countGeneration_;
    QPointer<ClipEditor> self(this);
    QThreadPool::globalInstance()->start([self, generation, plain = text.text] {
        const EditableText::Counts counts = EditableText::counts(plain);
        QMetaObject::invokeMethod(
            qApp,
            [self, generation, counts] {
                if (!self || generation != self->countGeneration_) return;
                self->countLabel_ = countText(counts);
                self->countsLabel_->setText(self->countLabel_);
                emit self->countsUpdated();
            },
            Qt::QueuedConnection);
    });
}

// For counts of 12 characters, 3 words and 2 lines this yields "12 文字 · 3 語 · 2 行".
QString ClipEditor::countText(const EditableText::Counts& counts) {
    return QStringLiteral("%1 文字 · %2 語 · %3 行").arg(counts.characters).arg(counts.words).arg(counts.lines);
}

void ClipEditor::setError(const QString& text) {
    error_ = text;
    errorLabel_->setText(text);
    errorLabel_->setVisible(!text.isEmpty());
}

void ClipEditor::toggleStyle(TextStyle style) { edit_->toggleStyle(style); }

// The store receives the version read when the window opened, so a clip changed meanwhile is
// refused and the failure shows on the error line. Each service callback is optional and skipped
// when empty; they run only after the store accepted the text.
ClipEditor::Stored ClipEditor::store() {
    const AttributedText text = draft();
    const std::string& id = record_.metadata.id;
    try {
        const auto store = services_.store();
        if (!store) throw PasteError::storage("履歴を開き直してください。");
        store->editText(id, record_.version, EditableText::encode(text));
    } catch (const std::exception& error) {
        setError(describe(error));
        return Stored::no;
    }
    // The correction is learned from the plain text as opened and as saved.
    if (services_.learnCorrection) services_.learnCorrection(originalText_, text.text, id);
    if (services_.revealClip) services_.revealClip(id, record_.metadata.boardID);
    try {
        if (services_.reload) services_.reload();
    } catch (const std::exception& error) {
        // The library holds the new version already: a retry here could only meet the version
        // conflict. The window goes and the shelf says what failed.
        services_.error(describe(error));
        closing_ = true;
        QWidget::close();
        return Stored::closed;
    }
    // Selection runs after the reload, so it acts on the reloaded list.
    if (services_.selectClip) services_.selectClip(id);
    services_.status(QStringLiteral("本文を保存しました"));
    return Stored::yes;
}

// A refused store (no) or a store that already closed the window (closed) returns here without a
// second close. closing_ makes the close below skip the question.
void ClipEditor::save() {
    if (!hasUnsavedChanges()) return;
    if (store() != Stored::yes) return;
    closing_ = true;
    QWidget::close();
}

// Returns whether the close may go on. Discard allows it; save allows it unless the store refused,
// in which case the window stays with the error shown; cancel or Escape keeps the window.
bool ClipEditor::askBeforeClosing() {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("本文を編集"), QStringLiteral("編集した内容を保存していません。"),
                    QMessageBox::NoButton, this);
    box.setInformativeText(QStringLiteral("保存せずに閉じると、変更は失われます。"));
    box.setTextFormat(Qt::PlainText);
    auto* keep = box.addButton(QStringLiteral("保存"), QMessageBox::AcceptRole);
    auto* discard = box.addButton(QStringLiteral("保存しない"), QMessageBox::DestructiveRole);
    auto* back = box.addButton(QStringLiteral("キャンセル"), QMessageBox::RejectRole);
    keep->setObjectName("keep");
    discard->setObjectName("discard");
    back->setObjectName("back");
    box.setDefaultButton(keep);
    box.setEscapeButton(back);
    box.exec();
    if (box.clickedButton() == discard) return true;
    if (box.clickedButton() == keep) return store() != Stored::no;
    return false;
}

// A close asks first only when it is not already marked as needing no question and the text
// changed. A second close after the window closed is accepted without calling the shelf again or
// queueing another signal.
void ClipEditor::closeEvent(QCloseEvent* event) {
    if (!closing_ && hasUnsavedChanges() && !askBeforeClosing()) {
        event->ignore();
        return;
    }
    if (closed_) {
        event->accept();
        return;
    }
    // Setting closing_ as well lets a later close of the hidden window pass without a question.
    closing_ = closed_ = true;
    event->accept();
    if (services_.showShelf) services_.showShelf();
    // Unless the window was shown again meanwhile.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Checked when the queued call runs, after closeEvent() has returned; showNear()
            // clears closed_ in between.
            if (closed_) emit closed();
        },
        Qt::QueuedConnection);
}

// Centres with integer halves: a 460×390 frame in an area at (0, 25) of 1920×1055 gets its top
// left at (730, 357). A frame larger than the area gets a negative offset and overhangs both
// sides.
QRect ClipEditor::centredFrame(QSize size, const QRect& available) {
    return QRect(QPoint(available.x() + (available.width() - size.width()) / 2,
                        available.y() + (available.height() - size.height()) / 2),
                 size);
}

void ClipEditor::showNear(QWidget* near) {
    // Resetting both flags makes a reshown window ask about unsaved changes again and lets its
    // next close emit closed().
    closing_ = closed_ = false;
    QScreen* screen = near ? near->screen() : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    // Without any screen the window keeps its current position.
    if (screen) {
        const QRect frame = centredFrame(size(), screen->availableGeometry());
        move(frame.topLeft());
    }
    show();
    raise();
    activateWindow();
    edit_->setFocus(Qt::ActiveWindowFocusReason);
}

}  // namespace quorvel
