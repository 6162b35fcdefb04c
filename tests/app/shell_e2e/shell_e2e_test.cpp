/*
 * Runs the built application as a separate process against a live X display, driving it with xclip
 * and xdotool. It reads the library size through the executable's --library-summary output and
 * checks shelf visibility by searching for visible windows with the quorvel class name. Each test
 * starts a fresh process in SetUp, waits for the shelf shown at launch, and stops the process in
 * TearDown. The tests cover recording copies, skipping concealed ones, toggling the shelf with the
 * hot key, handing a second start over, and pasting into the window in front.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPixmap>
#include <QProcess>
#include <QScreen>

#include "support/qt_wait.h"
#include "support/x_tools.h"

namespace quorvel {
namespace {

using testing::waitUntil;

QString run(const QString& program, const QStringList& arguments, int* status = nullptr) {
    return testing::runTool(program, arguments, status);
}

// xclip serves the selection until another owner takes it.
void copyWithXclip(const QByteArray& data, const QString& target) {
    // The process is parented to qApp and is not waited on, because xclip keeps running to serve
    // the selection until another owner takes it.
    auto* process = new QProcess(qApp);
    process->start("xclip", {"-selection", "clipboard", "-t", target, "-i"});
    process->write(data);
    // Closing stdin ends the data, and only then does xclip take the selection.
    process->closeWriteChannel();
    process->waitForStarted();
}

qint64 libraryItems() {
    const QString out = run(QUORVEL_EXE, {"--library-summary"});
    // toInteger(-1) yields −1 when the output is not JSON or has no items count, so a failed
    // summary never equals an expected count.
    return QJsonDocument::fromJson(out.toUtf8()).object().value("items").toInteger(-1);
}

bool shelfVisible() {
    // Any window id printed by the search means a visible shelf. Empty or whitespace-only output
    // means none.
    return !run("xdotool", {"search", "--onlyvisible", "--classname", "quorvel"}).trimmed().isEmpty();
}

void screenshot(const QString& name) { ASSERT_TRUE(testing::saveScreenshot(QUORVEL_SCREENSHOT_DIR, name)); }

class RunningApplication : public ::testing::Test {
protected:
    void SetUp() override {
        app.start(QUORVEL_EXE, {});
        ASSERT_TRUE(app.waitForStarted());
        // Up to 20 seconds are allowed for the first launch before the shelf must show.
        ASSERT_TRUE(waitUntil([] { return shelfVisible(); }, 20000)) << "the shelf is shown once at launch";
    }
    void TearDown() override {
        // terminate() asks the process to quit. If it has not finished within 5 seconds, kill()
        // forces it, so the next test starts with no leftover instance holding the single-instance
        // socket.
        app.terminate();
        if (!app.waitForFinished(5000)) app.kill();
    }
    QProcess app;
};

TEST_F(RunningApplication, RecordsCopiesShowsTheShelfOnTheHotKeyAndHandsASecondStartOver) {
    screenshot("shelf-at-launch");
    // Count 0 means the clipboard content present before launch was not recorded.
    ASSERT_EQ(libraryItems(), 0) << "what was on the clipboard at start is not recorded";

    copyWithXclip("copied in the e2e test", "UTF8_STRING");
    ASSERT_TRUE(waitUntil([] { return libraryItems() == 1; }, 10000));

    // A 40 × 30 PNG is encoded in memory and offered under image/png, so an image copy is recorded
    // as the second item.
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    copyWithXclip(png, "image/png");
    ASSERT_TRUE(waitUntil([] { return libraryItems() == 2; }, 10000));

    // A password manager's concealed copy is not recorded.
    auto* concealed = new QProcess(qApp);
    // The copy is offered only under a password-manager hint target. After 1.5 seconds of event
    // processing the count must still be 2.
    concealed->start("sh", {"-c", "printf hunter2 | xclip -selection clipboard -t x-kde-passwordManagerHint -i"});
    concealed->waitForFinished(5000);
    testing::serveEvents(1500);
    EXPECT_EQ(libraryItems(), 2);

    // The hot key hides and shows the shelf.
    run("xdotool", {"key", "super+shift+v"});
    ASSERT_TRUE(waitUntil([] { return !shelfVisible(); }, 5000));
    run("xdotool", {"key", "super+shift+v"});
    ASSERT_TRUE(waitUntil([] { return shelfVisible(); }, 5000));
    run("xdotool", {"key", "super+shift+v"});
    ASSERT_TRUE(waitUntil([] { return !shelfVisible(); }, 5000));

    // A second start asks the running one for its shelf and leaves.
    int status = -1;
    // The second start must exit with status 0, make the running instance show its shelf, and
    // leave the first process running.
    run(QUORVEL_EXE, {}, &status);
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(waitUntil([] { return shelfVisible(); }, 5000));
    screenshot("shelf-after-copies");
    EXPECT_EQ(app.state(), QProcess::Running);
}

TEST_F(RunningApplication, ShiftReturnPastesTheSelectedClipIntoTheWindowThatWasInFront) {
    const qint64 before = libraryItems();
    copyWithXclip("text for the target field", "UTF8_STRING");
    ASSERT_TRUE(waitUntil([&] { return libraryItems() == before + 1; }, 10000));
    run("xdotool", {"key", "super+shift+v"});
    ASSERT_TRUE(waitUntil([] { return !shelfVisible(); }, 5000));

    QLineEdit target;
    // A line edit of this test process is put in front, and it becomes the paste target once the
    // shelf hides again.
    ASSERT_TRUE(testing::fieldInFront(target));

    run("xdotool", {"key", "super+shift+v"});
    ASSERT_TRUE(waitUntil([] { return shelfVisible(); }, 5000));
    // Typing into the shelf's search selects the matching card.
    run("xdotool", {"type", "--delay", "20", "target field"});
    testing::serveEvents(300);
    // Shift stays down, as a user's finger would: the paste must still arrive as Ctrl+V alone.
    run("xdotool", {"keydown", "shift", "key", "Return"});
    const bool pasted = waitUntil([&] { return target.text() == "text for the target field"; }, 5000);
    // Shift is released only after the wait, so the whole paste happens while it is held down.
    run("xdotool", {"keyup", "shift"});
    screenshot("pasted-into-target");
    EXPECT_TRUE(pasted) << target.text().toStdString();
    // The shelf must be gone after the paste.
    EXPECT_FALSE(shelfVisible()) << "the shelf goes away after a copy";
}

}  // namespace
}  // namespace quorvel

int main(int argc, char** argv) {
    // The QApplication exists before any test runs, because the tests build widgets and QProcess
    // objects parented to qApp.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
