#pragma once
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace quorvel::testing {

// Serves the event loop until the condition holds or the time is up; answers the condition.
// GoogleTest does not see QtTest's QTRY_* failures, so tests wait through this and assert on it.
template <class Condition>
bool waitUntil(Condition condition, int milliseconds = 5000) {
    QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired()) return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// Serves the event loop for a while, for checks that something does not happen.
inline void serveEvents(int milliseconds) {
    waitUntil([] { return false; }, milliseconds);
}

}  // namespace quorvel::testing
