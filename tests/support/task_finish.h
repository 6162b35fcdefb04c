#pragma once
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

#include <qcoro/qcorotask.h>

#include "support/qt_wait.h"

namespace quorvel::testing {

// How a task started with settle ended; for tests that run tasks side by side.
struct Outcome {
    bool done = false;
    std::exception_ptr error;
};

template <class T>
QCoro::Task<void> settle(QCoro::Task<T> task, std::optional<T>* result, Outcome* outcome) {
    try {
        *result = co_await std::move(task);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}

inline QCoro::Task<void> settleVoid(QCoro::Task<void> task, Outcome* outcome) {
    try {
        co_await std::move(task);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}

// Serves the event loop until the task ends, then rethrows what it threw.
inline void finish(QCoro::Task<void> task) {
    Outcome outcome;
    QCoro::Task<void> waiting = settleVoid(std::move(task), &outcome);
    if (!waitUntil([&] { return outcome.done; }, 60000)) throw std::runtime_error("no end");
    if (outcome.error) std::rethrow_exception(outcome.error);
}

template <class T>
T finish(QCoro::Task<T> task) {
    Outcome outcome;
    std::optional<T> result;
    QCoro::Task<void> waiting = settle(std::move(task), &result, &outcome);
    if (!waitUntil([&] { return outcome.done; }, 60000)) throw std::runtime_error("no end");
    if (outcome.error) std::rethrow_exception(outcome.error);
    return std::move(*result);
}

}  // namespace quorvel::testing
