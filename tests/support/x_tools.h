#pragma once
// The X tools a test under run_with_x.sh drives the real application with (xdotool, xclip,
// xwininfo), run while this process keeps serving its own events.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QProcess>
#include <QScreen>

#include "support/qt_wait.h"

namespace quorvel::testing {

// Runs a program to its end (20 s at most) and answers its standard output.
inline QString runTool(const QString& program, const QStringList& arguments, int* status = nullptr) {
    QProcess process;
    process.start(program, arguments);
    QElapsedTimer timer;
    timer.start();
    while (!process.waitForFinished(20) && timer.elapsed() < 20000) QCoreApplication::processEvents();
    if (status) *status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The whole screen, saved as <folder>/<name>.png for a person to look at; false when nothing was grabbed.
inline bool saveScreenshot(const QString& folder, const QString& name) {
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    return !shot.isNull() && shot.save(folder + "/" + name + ".png");
}

// A small text field of this process put in front with the keyboard focus: a window to paste into.
inline bool fieldInFront(QLineEdit& field) {
    field.setWindowTitle("paste target");
    field.resize(420, 40);
    field.show();
    field.activateWindow();
    return waitUntil([&] { return field.hasFocus(); }, 5000);
}

}  // namespace quorvel::testing
