/*
 * Answers an authentication conversation with Qt dialogs. begin stores the reason and reports
 * whether a widget application exists; show keeps a message as a note for the next prompt; ask
 * builds a modal dialog with reason, note and prompt on the GUI thread; end forgets the texts.
 */
#include "app/shell/dialog_conversation.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QThread>
#include <QVBoxLayout>

namespace quorvel {
namespace {

QLabel* plainLabel(const std::string& text, QWidget* parent) {
    auto* label = new QLabel(QString::fromStdString(text), parent);
    // PAM modules' messages are outside text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

}  // namespace

bool DialogConversation::begin(const std::string& reason) {
    reason_ = reason;
    note_.clear();
    // True only under a QApplication, since a core application without widgets cannot show
    // dialogs.
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

std::optional<std::string> DialogConversation::ask(const std::string& prompt, bool echo) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return std::nullopt;
    // On the GUI thread the dialog runs directly, as a blocking queued call to its own thread
    // would deadlock; from another thread the caller waits until the GUI thread has filled answer.
    if (QThread::currentThread() == app->thread()) return askHere(prompt, echo);
    std::optional<std::string> answer;
    QMetaObject::invokeMethod(
        app, [&] { answer = askHere(prompt, echo); }, Qt::BlockingQueuedConnection);
    return answer;
}

std::optional<std::string> DialogConversation::askHere(const std::string& prompt, bool echo) {
    QDialog dialog;
    dialog.setObjectName(objectName);
    dialog.setWindowTitle(QStringLiteral("Quorvel"));
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(plainLabel(reason_, &dialog));
    if (!note_.empty()) layout->addWidget(plainLabel(note_, &dialog));
    layout->addWidget(plainLabel(prompt, &dialog));
    auto* field = new QLineEdit(&dialog);
    field->setObjectName("answer");
    // With echo off the field hides the typed text.
    field->setEchoMode(echo ? QLineEdit::Normal : QLineEdit::Password);
    layout->addWidget(field);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog.raise();
    dialog.activateWindow();
    // exec runs a nested event loop until OK or Cancel.
    const bool accepted = dialog.exec() == QDialog::Accepted;
    QByteArray bytes = field->text().toUtf8();
    // The field is overwritten with NULs of the same length before clearing, and the byte copy is
    // zero-filled after use, to leave fewer copies of the answer in memory.
    field->setText(QString(field->text().size(), QChar('\0')));
    field->clear();
    std::optional<std::string> answer;
    if (accepted) answer = std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    bytes.fill('\0');
    // A note appears with one prompt only.
    note_.clear();
    return answer;
}

// The second argument makes no difference: every message becomes the note.
void DialogConversation::show(const std::string& message, bool) { note_ = message; }

void DialogConversation::end() {
    reason_.clear();
    note_.clear();
}

}  // namespace quorvel
