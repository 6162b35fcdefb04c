#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>

#include "support/qt_app.h"
#include "support/qt_wait.h"
#include "support/x_tools.h"

void PrintTo(const QRect& rect, std::ostream* out) {
    *out << rect.width() << "x" << rect.height() << " at (" << rect.x() << ", " << rect.y() << ")";
}

namespace quorvel {
namespace {

QString run(const QString& program, const QStringList& arguments) { return testing::runTool(program, arguments); }

// The shown shelf's window id, or nothing.
QString shelfWindow() {
    return run("xdotool", {"search", "--onlyvisible", "--name", "^Quorvel$"}).section('\n', 0, 0).trimmed();
}

// Where the X server has the window: absolute position and size, as xwininfo reports them.
QRect serverGeometry(const QString& window) {
    const QString info = run("xwininfo", {"-id", window});
    auto field = [&](const char* name) {
        const auto match = QRegularExpression(QString::fromLatin1(name) + R"(:\s*(-?\d+))").match(info);
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    };
    return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"));
}

TEST(ShelfFrame, TheShelfWindowHasTheFrameOfTheRuleOnTheScreen) {
    testing::qtApplication();
    // The runner starts the X server with the size it names, so the test knows which screen it is on.
    const QString named = qEnvironmentVariable("QUORVEL_X_SCREEN").section('x', 0, 1);
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_EQ(QString("%1x%2").arg(screen->geometry().width()).arg(screen->geometry().height()), named);
    // No panel of a desktop takes room here: the free area is the whole screen.
    const QRect area = screen->availableGeometry();
    ASSERT_EQ(area, screen->geometry());

    QProcess app;
    app.start(QUORVEL_EXE, {"--demo"});
    ASSERT_TRUE(app.waitForStarted());
    QString window;
    ASSERT_TRUE(testing::waitUntil([&] { return !(window = shelfWindow()).isEmpty(); }, 20000));
    // Along the bottom, 16 px above the lower edge, the whole width, 382 px high.
    const QRect expected(area.left(), area.bottom() + 1 - 16 - 382, area.width(), 382);
    // The window manager may place the window first and move it a moment later.
    testing::waitUntil([&] { return serverGeometry(window) == expected; }, 3000);
    testing::serveEvents(500);
    EXPECT_EQ(serverGeometry(window), expected);

    const QPixmap shot = screen->grabWindow(0);
    ASSERT_FALSE(shot.isNull());
    shot.save(QString(QUORVEL_SCREENSHOT_DIR "/shelf-frame-%1.png").arg(named));

    app.terminate();
    if (!app.waitForFinished(5000)) app.kill();
}

}  // namespace
}  // namespace quorvel
