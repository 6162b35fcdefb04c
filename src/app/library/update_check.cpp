/*
 * Checks for a newer build. check() applies the config's gates, parses this build's number and
 * runs a GET on a thread pool; the task parses a 200 response and hands the entry back to the GUI
 * thread, where apply() compares it with the current build and emits signals. Relay is shared
 * between the object and every task, and its mutex and target let a task that ends after
 * destruction post nothing. The timer set up in the constructor repeats check() once start() has
 * run.
 */
#include "app/library/update_check.h"

#include <QMetaObject>
#include <QThreadPool>

#include <mutex>

#ifndef QUORVEL_BUILD_NUMBER
#error "QUORVEL_BUILD_NUMBER must come from the build (see src/app/CMakeLists.txt)"
#endif

namespace quorvel {

struct UpdateCheck::Relay {
    std::mutex mutex;
    UpdateCheck* target = nullptr;
};

UpdateCheck::UpdateCheck(Config config, QObject* parent)
    : QObject(parent), config_(std::move(config)), relay_(std::make_shared<Relay>()) {
    relay_->target = this;
    timer_.setInterval(config_.interval);
    connect(&timer_, &QTimer::timeout, this, &UpdateCheck::check);
}

UpdateCheck::~UpdateCheck() {
    // A task locks the same mutex while posting, so it either posts before this point or finds the
    // target null.
    std::lock_guard lock(relay_->mutex);
    relay_->target = nullptr;
}

std::string UpdateCheck::applicationBuild() { return QUORVEL_BUILD_NUMBER; }

void UpdateCheck::start() {
    if (config_.demo) return;
    check();
    timer_.start();
}

void UpdateCheck::check() {
    if (config_.demo || !config_.client) return;
    // A null enabled function lets every check go ahead.
    if (config_.enabled && !config_.enabled()) return;
    const auto current = UpdateDocument::parseBuild(config_.build);
    // An unparsable build sends no request and emits no checkFinished.
    if (!current) return;

    QThreadPool* pool = config_.pool ? config_.pool : QThreadPool::globalInstance();
    // The task captures copies and the relay, never this.
    pool->start([client = config_.client, host = config_.host, current = *current, relay = relay_] {
        using namespace std::chrono_literals;
        HttpRequest request;
        request.method = "GET";
        request.url = UpdateDocument::address(host);
        request.connectTimeout = 15s;
        request.idleTimeout = 15s;
        request.totalTimeout = 60s;
        request.maxBodyBytes = UpdateDocument::maximumBytes;
        std::optional<UpdateDocument::Entry> entry;
        try {
            const HttpResponse response = client->send(request);
            // A non-200 status or an HttpError leaves entry empty; it is still reported.
            if (response.status == 200) entry = UpdateDocument::parse(response.body, host);
        } catch (const HttpError&) {
        }
        std::lock_guard lock(relay->mutex);
        if (UpdateCheck* target = relay->target) {
            QMetaObject::invokeMethod(
                target, [target, entry = std::move(entry), current] { target->apply(entry, current); },
                Qt::QueuedConnection);
        }
    });
}

void UpdateCheck::apply(std::optional<UpdateDocument::Entry> entry, std::int64_t current) {
    // No entry leaves the announcement as it was.
    if (entry) {
        auto announcement = UpdateDocument::compare(*entry, current);
        if (announcement != available_) {
            available_ = std::move(announcement);
            emit availableUpdateChanged();
        }
    }
    emit checkFinished();
}

}  // namespace quorvel
