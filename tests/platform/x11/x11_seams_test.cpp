#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QKeyEvent>
#include <QElapsedTimer>
#include <QImage>
#include <QClipboard>
#include <QLineEdit>
#include <QProcess>
#include <QTimer>
#include <unistd.h>
#include <xcb/xtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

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
constexpr std::uint8_t x11KeyV = 55, x11KeyK = 45, x11SuperL = 133, x11ShiftL = 50, x11NumLock = 77;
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

    // Released, it is free for the other client. A round trip first: the server may otherwise take
    // the rival's request before this connection's release.
    hotKey.unregisterKey(*handle);
    connection->textProperty(connection->root(), XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
    EXPECT_TRUE(rival.registerKey(9, commandShift));
}

// Another client's raw requests: synthetic keys and keyboard mapping changes, each waited for until
// the server has handled it.
class OtherClient {
public:
    OtherClient() : connection_(X11Connection::open()) {}
    xcb_connection_t* get() const { return connection_->get(); }
    xcb_window_t root() const { return connection_->root(); }

    // Presses the keys in order and releases them in reverse.
    void chord(std::initializer_list<std::uint8_t> keys) {
        for (std::uint8_t key : keys) xcb_test_fake_input(get(), XCB_KEY_PRESS, key, XCB_CURRENT_TIME, root(), 0, 0, 0);
        for (auto key = std::rbegin(keys); key != std::rend(keys); ++key)
            xcb_test_fake_input(get(), XCB_KEY_RELEASE, *key, XCB_CURRENT_TIME, root(), 0, 0, 0);
        sync();
    }
    void sync() { std::free(xcb_get_input_focus_reply(get(), xcb_get_input_focus(get()), nullptr)); }

    // The eight modifiers' key codes, keycodes-per-modifier at a time.
    std::vector<xcb_keycode_t> modifierMapping() {
        auto* reply = xcb_get_modifier_mapping_reply(get(), xcb_get_modifier_mapping(get()), nullptr);
        if (!reply) return {};
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
        std::vector<xcb_keycode_t> out(codes, codes + 8 * reply->keycodes_per_modifier);
        std::free(reply);
        return out;
    }
    bool setModifierMapping(const std::vector<xcb_keycode_t>& codes) {
        auto* reply = xcb_set_modifier_mapping_reply(
            get(), xcb_set_modifier_mapping(get(), static_cast<std::uint8_t>(codes.size() / 8), codes.data()), nullptr);
        const bool done = reply && reply->status == XCB_MAPPING_STATUS_SUCCESS;
        std::free(reply);
        return done;
    }
    // Gives a key nobody uses another symbol: every client is told the keyboard mapping changed.
    void remapSpareKey(xcb_keysym_t symbol) {
        xcb_change_keyboard_mapping(get(), 1, kSpareKey, 1, &symbol);
        sync();
    }
    static constexpr xcb_keycode_t kSpareKey = 253;

private:
    std::shared_ptr<X11Connection> connection_;
};

// This process holding Super+Shift+V, counting the presses that reach it.
class HeldHotKey : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(connection);
        ASSERT_TRUE(hotKey.installHandler([this] {
            ++presses;
            if (pressed) pressed();
        }));
        handle = hotKey.registerKey(9, commandShift);
        ASSERT_TRUE(handle);
    }
    void TearDown() override {
        if (handle) hotKey.unregisterKey(*handle);
    }

    std::shared_ptr<X11Connection> connection = X11Connection::open();
    X11HotKey hotKey{connection, testMapper};
    int presses = 0;
    std::function<void()> pressed;
    std::optional<int> handle;
};

TEST_F(HeldHotKey, APressTakenInWithAnotherRequestsReplyStillArrives) {
    serveEvents(100);
    // The press waits on this connection's socket; a property read (the front window's, after a copy)
    // reads it in with its reply, leaving nothing on the socket to wake the loop for.
    OtherClient().chord({x11SuperL, x11ShiftL, x11KeyV});
    connection->textProperty(connection->root(), XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
    QEventLoop loop;
    pressed = [&] { loop.quit(); };
    QTimer::singleShot(3000, &loop, &QEventLoop::quit);
    loop.exec();  // waits as the application's loop does
    pressed = nullptr;
    EXPECT_EQ(presses, 1);
}

TEST_F(HeldHotKey, TheKeyIsNeverFreeWhileKeyboardMappingChangesAreHandled) {
    // A rival tries to take the key all along: a moment between giving the grab back and taking it
    // again lets it in, and a press then goes to the window in front.
    std::atomic<bool> done{false};
    std::atomic<int> taken{0};
    std::thread rival([&] {
        OtherClient client;
        const auto modifiers = static_cast<std::uint16_t>(XCB_MOD_MASK_4 | XCB_MOD_MASK_SHIFT);
        while (!done) {
            const auto cookie = xcb_grab_key_checked(client.get(), 1, client.root(), modifiers, x11KeyV,
                                                     XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
            if (xcb_generic_error_t* error = xcb_request_check(client.get(), cookie)) {
                std::free(error);
                continue;
            }
            ++taken;
            xcb_ungrab_key(client.get(), x11KeyV, client.root(), modifiers);
            client.sync();
        }
    });
    OtherClient mapper;
    // Few changes: each one has the window manager and the toolkit rebuild their keymaps, and many
    // of them keep those busy for seconds on a loaded machine, past the next test's wait.
    for (int i = 0; i < 10; ++i) {
        mapper.remapSpareKey(i % 2 == 0 ? 0x1008ff1b : 0);  // a media key, then nothing again
        serveEvents(10);
    }
    done = true;
    rival.join();
    EXPECT_EQ(taken.load(), 0) << "another client took the key while mapping changes were handled";

    mapper.chord({x11SuperL, x11ShiftL, x11KeyV});
    EXPECT_TRUE(waitUntil([&] { return presses == 1; }, 5000)) << "the key was lost";
}

TEST_F(HeldHotKey, NumLockMovedToAnotherModifierLeavesTheKeyWorkingWithNumLockOn) {
    OtherClient other;
    const auto original = other.modifierMapping();
    ASSERT_FALSE(original.empty());
    const std::size_t perModifier = original.size() / 8;
    auto moved = original;
    // NumLock from Mod2 (index 4) to the empty Mod3 (index 5).
    for (std::size_t i = 4 * perModifier; i < 5 * perModifier; ++i) {
        if (moved[i] == x11NumLock) moved[i] = 0;
    }
    ASSERT_EQ(moved[5 * perModifier], 0) << "Mod3 is in use";
    moved[5 * perModifier] = x11NumLock;
    ASSERT_TRUE(other.setModifierMapping(moved));
    serveEvents(200);

    other.chord({x11NumLock});  // NumLock on
    other.chord({x11SuperL, x11ShiftL, x11KeyV});
    EXPECT_TRUE(waitUntil([&] { return presses == 1; }, 5000)) << "the key with NumLock on its new modifier was lost";
    other.chord({x11NumLock});
    other.chord({x11SuperL, x11ShiftL, x11KeyV});
    EXPECT_TRUE(waitUntil([&] { return presses == 2; }, 5000)) << "the key with NumLock off was lost";

    ASSERT_TRUE(other.setModifierMapping(original));
    serveEvents(200);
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
