/*
 * Drives DialogConversation the way a user would, with answerNextDialog polling for the modal
 * dialog and answering or dismissing it from inside the dialog's own event loop. The first test
 * checks the order and plain-text format of the labels and the cancel-on-dismiss result. The
 * second test asks from a worker thread while the main thread answers.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <atomic>
#include <thread>

#include "app/shell/dialog_conversation.h"
#include "support/qt_app.h"
#include "support/qt_wait.h"

namespace quorvel {
namespace {

// Answers the next dialog as the user would: types into it and confirms, or dismisses it. A timer
// looks for the dialog without blocking, so the dialog's own event loop runs it.
void answerNextDialog(std::optional<QString> typed, QStringList* labels = nullptr) {
    // The timer is parented to qApp, so it outlives this function. It polls every 5 ms until a
    // modal dialog appears, and it never blocks the nested event loop that ask() runs.
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [=] {
        // No modal dialog yet means this tick does nothing and the timer fires again.
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        // Stopping first and deleting later keeps this from running twice for one dialog.
        // deleteLater defers the delete, so the timer is not destroyed inside its own timeout
        // handler.
        timer->stop();
        timer->deleteLater();
        EXPECT_EQ(dialog->objectName(), DialogConversation::objectName);
        if (labels) {
            for (auto* label : dialog->findChildren<QLabel*>()) labels->push_back(label->text());
        }
        // A missing answer is a dismissal. reject() is what ask() must turn into a cancel.
        if (!typed) return dialog->reject();
        auto* field = dialog->findChild<QLineEdit*>("answer");
        // The answer field must hide what is typed.
        EXPECT_EQ(field->echoMode(), QLineEdit::Password);
        field->setText(*typed);
        dialog->accept();
    });
    timer->start(5);
}

TEST(DialogConversation, AsksWithTheReasonAndPamsNoteAndGivesBackTheAnswer) {
    testing::qtApplication();
    DialogConversation conversation;
    // begin() sets the reason, which becomes the dialog's first label.
    ASSERT_TRUE(conversation.begin("Quorvelの保護された項目を使用します"));
    conversation.show("<b>Authentication failure</b>", true);
    QStringList labels;
    answerNextDialog(QString("pässword"), &labels);
    // The non-ASCII character checks that the answer comes back intact through the string
    // conversion.
    EXPECT_EQ(conversation.ask("Password: ", false), "pässword");
    EXPECT_EQ(labels, (QStringList{"Quorvelの保護された項目を使用します", "<b>Authentication failure</b>", "Password: "}));
    for (auto* label : QApplication::allWidgets()) {
        if (auto* plain = qobject_cast<QLabel*>(label)) {
            EXPECT_EQ(plain->textFormat(), Qt::PlainText);
        }
    }

    answerNextDialog(std::nullopt);
    // Dismissing the dialog must give nullopt, not an empty string.
    EXPECT_EQ(conversation.ask("Password: ", false), std::nullopt) << "a dismissed dialog is a cancel";
    conversation.end();
}

TEST(DialogConversation, AQuestionFromAWorkerIsAskedOnTheGuiThread) {
    testing::qtApplication();
    DialogConversation conversation;
    ASSERT_TRUE(conversation.begin("reason"));
    std::optional<std::string> answer;
    // done is atomic because the worker writes it and the main thread polls it. answer needs no
    // atomic because it is read only after join().
    std::atomic<bool> done = false;
    std::thread worker([&] {
        answer = conversation.ask("Password: ", false);
        done = true;
    });
    answerNextDialog(QString("from worker"));
    // The main thread waits here while the worker is blocked inside ask(). The answer can only
    // arrive if the dialog is shown and served on the main thread, where the timer runs.
    EXPECT_TRUE(testing::waitUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(answer, "from worker");
}

}  // namespace
}  // namespace quorvel
