#pragma once
#include <QApplication>
#include <cstdlib>

namespace quorvel::testing {

// The one QApplication of a test process, made on first use. Widget tests draw offscreen unless
// the test runs under its own X server (QT_QPA_PLATFORM set by the runner).
inline QApplication& qtApplication() {
    static int argc = 1;
    static char name[] = "quorvel-test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QApplication(argc, argv);
    }();
    return *app;
}

}  // namespace quorvel::testing
