#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QKeyEvent>
#include <QElapsedTimer>
#include <QImage>
#include <QClipboard>
#include <QLineEdit>
#include <QProcess>
#include <unistd.h>

#include "core/clip/clip_payload.h"
#include "core/clip/clipboard_capture.h"
#include "platform/qt_pasteboard.h"
#include "platform/x11_connection.h"
#include "platform/x11_frontmost_app.h"
#include "platform/x11_hot_key.h"
#include "platform/x11_key_sender.h"
#include "support/qt_wait.h"

namespace quorvel {
namespace {

using testing::serveEvents;
using testing::waitUntil;

// X key codes of the evdev layout Xvfb starts with.
constexpr std::uint8_t x11KeyV = 55, x11KeyK = 45;
constexpr std::uint32_t commandShift = 0x300;

std::optional<std::uint8_t> testMapper(std::uint32_t keyCode) {
    if (keyCode == 9) return x11KeyV;
    if (keyCode == 40) return x11KeyK;
    return std::nullopt;
}

QString run(const QString& program, const QStringList& arguments, const QByteArray& input = {}) {
    QProcess process;
    process.start(program, arguments);
    if (!input.isNull()) {
        process.write(input);
        process.closeWriteChannel();
    }
    // The events go on being served meanwhile: this process may own the selection being read.
    QElapsedTimer timer;
    timer.start();
    while (!process.waitForFinished(10) && timer.elapsed() < 10000) QCoreApplication::processEvents();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// xclip keeps serving the selection until another owner takes it; it is ended with the test.
void xclipCopy(const QByteArray& data, const QString& target) {
    auto* process = new QProcess(qApp);
    process->start("xclip", {"-selection", "clipboard", "-t", target, "-i"});
    process->write(data);
    process->closeWriteChannel();
    process->waitForStarted();
}

TEST(X11HotKey, TheRegisteredKeyCallsTheHandlerAndAHeldKeyIsRefused) {
    auto connection = X11Connection::open();
    ASSERT_TRUE(connection);
    X11HotKey hotKey(connection, testMapper);
    int presses = 0;
    ASSERT_TRUE(hotKey.installHandler([&] { ++presses; }));
    auto handle = hotKey.registerKey(9, commandShift);
    ASSERT_TRUE(handle);

    run("xdotool", {"key", "super+shift+v"});
    ASSERT_TRUE(waitUntil([&] { return presses == 1; }, 5000)) << "timed out";
    // The same key with Caps Lock on still arrives.
    run("xdotool", {"key", "Caps_Lock", "super+shift+v", "Caps_Lock"});
    ASSERT_TRUE(waitUntil([&] { return presses == 2; }, 5000)) << "timed out";
    // Another modifier set is another key.
    run("xdotool", {"key", "super+v"});
    serveEvents(200);
    EXPECT_EQ(presses, 2);

    // Another client cannot take what this one holds; a key nobody holds is free.
    auto other = X11Connection::open();
    X11HotKey rival(other, testMapper);
    EXPECT_FALSE(rival.registerKey(9, commandShift));
    EXPECT_TRUE(rival.registerKey(40, commandShift));
    EXPECT_FALSE(rival.registerKey(99, commandShift)) << "a key without an X code";

    // Released, it is free for the other client.
    hotKey.unregisterKey(*handle);
    EXPECT_TRUE(rival.registerKey(9, commandShift));
}

TEST(X11HotKey, ModifierBitsMapToTheX11Modifiers) {
    EXPECT_EQ(X11HotKey::x11Modifiers(0x100), XCB_MOD_MASK_4);
    EXPECT_EQ(X11HotKey::x11Modifiers(0x200), XCB_MOD_MASK_SHIFT);
    EXPECT_EQ(X11HotKey::x11Modifiers(0x800), XCB_MOD_MASK_1);
    EXPECT_EQ(X11HotKey::x11Modifiers(0x1000), XCB_MOD_MASK_CONTROL);
    EXPECT_EQ(X11HotKey::x11Modifiers(0x1B00),
              XCB_MOD_MASK_4 | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_1 | XCB_MOD_MASK_CONTROL);
}

TEST(QtPasteboard, ReadsWhatAnotherClientCopiedUnderTheSystemsTypes) {
    QtPasteboard pasteboard(QGuiApplication::clipboard());
    const auto before = pasteboard.changeCount();
    xclipCopy("héllo from xclip", "UTF8_STRING");
    ASSERT_TRUE(waitUntil([&] { return pasteboard.changeCount() != before; }, 5000)) << "timed out";
    ASSERT_TRUE(waitUntil([&] { return pasteboard.itemCount().value_or(0) == 1; }, 5000)) << "timed out";
    auto payload = ClipboardCapture::read(pasteboard, "", {});
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->text(), "héllo from xclip");
    EXPECT_EQ(payload->kind(), "text");

    const QByteArray png = [] {
        QImage image(4, 3, QImage::Format_RGB32);
        image.fill(Qt::red);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }();
    const auto beforeImage = pasteboard.changeCount();
    xclipCopy(png, "image/png");
    ASSERT_TRUE(waitUntil([&] { return pasteboard.changeCount() != beforeImage; }, 5000)) << "timed out";
    ASSERT_TRUE(waitUntil([&] { return !pasteboard.types(0).empty(); }, 5000)) << "timed out";
    EXPECT_EQ(pasteboard.data(0, std::string(PasteboardType::png)), Bytes(png.begin(), png.end()));
}

TEST(QtPasteboard, AConcealedCopyCarriesThePasswordManagerHintBothWays) {
    QtPasteboard pasteboard(QGuiApplication::clipboard());
    pasteboard.write({{{std::string(PasteboardType::plainText), toBytes("s3cret")},
                       {std::string(ClipboardCapture::MarkerType::protectedCopy), {}},
                       {std::string(ClipboardCapture::MarkerType::concealed), {}},
                       {std::string(ClipboardCapture::MarkerType::transient), {}}}});
    QCoreApplication::processEvents();
    const QString targets = run("xclip", {"-selection", "clipboard", "-o", "-t", "TARGETS"});
    EXPECT_TRUE(targets.contains("x-kde-passwordManagerHint")) << targets.toStdString();
    EXPECT_TRUE(targets.contains("zz.omberly.quorvel.protected-copy")) << targets.toStdString();
    EXPECT_EQ(run("xclip", {"-selection", "clipboard", "-o", "-t", "x-kde-passwordManagerHint"}), "secret");
    // Read back, the copy is one the capture never records.
    EXPECT_FALSE(ClipboardCapture::read(pasteboard, "", {}));

    // Another program's concealed copy (a password manager's hint) is recognised.
    const auto before = pasteboard.changeCount();
    auto* process = new QProcess(qApp);
    process->start("sh", {"-c", "printf secret | xclip -selection clipboard -t x-kde-passwordManagerHint -i"});
    process->waitForFinished(5000);
    ASSERT_TRUE(waitUntil([&] { return pasteboard.changeCount() != before; }, 5000)) << "timed out";
    const auto types = pasteboard.types(0);
    EXPECT_NE(std::find(types.begin(), types.end(), std::string(ClipboardCapture::MarkerType::concealed)), types.end());
}

struct KeyRecorder : QObject {
    std::optional<Qt::KeyboardModifiers> modifiersOfV;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_V) modifiersOfV = key->modifiers();
        }
        return false;
    }
};

TEST(X11KeySenderAndFrontmostApp, PasteReachesTheFrontWindowEvenWithShiftHeld) {
    auto connection = X11Connection::open();
    X11KeySender sender(connection);
    ASSERT_TRUE(sender.isAllowed());
    X11FrontmostApp frontmost(connection, {});

    QLineEdit target;
    target.setWindowTitle("target");
    target.resize(300, 40);
    target.show();
    ASSERT_TRUE(waitUntil([&] { return frontmost.frontmost() && frontmost.frontmost()->window == target.winId(); }, 5000)) << "timed out";
    auto front = frontmost.frontmost();
    EXPECT_EQ(front->pid, ::getpid());
    EXPECT_TRUE(frontmost.isRunning(*front));

    QLineEdit other;
    other.setWindowTitle("other");
    other.show();
    ASSERT_TRUE(waitUntil([&] { return frontmost.frontmost() && frontmost.frontmost()->window == other.winId(); }, 5000)) << "timed out";
    ASSERT_TRUE(frontmost.activate(*front));
    ASSERT_TRUE(waitUntil([&] { return frontmost.frontmost() && frontmost.frontmost()->window == target.winId(); }, 5000)) << "timed out";
    ASSERT_TRUE(waitUntil([&] { return target.hasFocus(); }, 5000)) << "timed out";

    // The target must see Ctrl+V alone: Ctrl+Shift+V means something else to many programs.
    KeyRecorder recorder;
    target.installEventFilter(&recorder);
    QGuiApplication::clipboard()->setText("pasted text");
    run("xdotool", {"keydown", "shift"});
    ASSERT_TRUE(sender.postPaste());
    ASSERT_TRUE(waitUntil([&] { return target.text() == QString("pasted text"); }, 5000)) << "timed out";
    run("xdotool", {"keyup", "shift"});
    ASSERT_TRUE(recorder.modifiersOfV);
    EXPECT_EQ(*recorder.modifiersOfV, Qt::ControlModifier);
}

}  // namespace
}  // namespace quorvel

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
