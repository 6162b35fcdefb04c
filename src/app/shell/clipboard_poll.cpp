/*
 * Drives capture from a GUI-thread tick. checkStore reloads the host when the store's change
 * sequence moves, checking at most once per storeCheckInterval. capture turns a new pasteboard
 * change into metadata and a payload and hands both to a one-thread pool; the worker runs secret
 * detection and the insert, then queues finishInsert back to the poll's thread through a QPointer.
 * lastChange_, queuedDigest_ and lastDigest_ are shared with the copy action's markWritten and
 * setLastChange, so the program's own writes are not recorded again.
 */
#include "app/shell/clipboard_poll.h"

#include <QPointer>
#include <QThreadPool>
#include <exception>

#include "app/shelf/shelf_texts.h"
#include "core/clip/clipboard_capture.h"
#include "core/clip/secret_detector.h"
#include "core/store/clip_store.h"
#include "core/util/clock.h"
#include "core/util/uuid.h"

namespace quorvel {
namespace {

std::string describe(const std::exception& error) { return error.what(); }

}  // namespace

ClipboardPoll::ClipboardPoll(CaptureHost& host, Pasteboard& pasteboard, FrontmostApp* frontmost, QObject* parent,
                             SteadyClock steady)
    : QObject(parent),
      host_(host),
      pasteboard_(pasteboard),
      frontmost_(frontmost),
      steady_(std::move(steady)),
      worker_(std::make_unique<QThreadPool>()),
      lastChange_(pasteboard.changeCount()) {
    // One thread: copies are sealed and stored in the order they were made.
    worker_->setMaxThreadCount(1);
}

// Blocks until every queued insert has run, so a copy already handed to the worker is still
// written to the store.
ClipboardPoll::~ClipboardPoll() { worker_->waitForDone(); }

// Both digests become the written content's, so copying that same content again is skipped as a
// repeat; the change count counts as seen, so the next tick ignores the write.
void ClipboardPoll::markWritten(std::int64_t changeCount, const std::string& digest) {
    lastChange_ = changeCount;
    lastDigest_ = digest;
    queuedDigest_ = digest;
}

void ClipboardPoll::tick() {
    // A prompt with its own event loop (the user-presence dialog) must not run a tick inside a tick.
    if (inTick_) return;
    inTick_ = true;
    checkStore();
    capture();
    inTick_ = false;
}

void ClipboardPoll::checkStore() {
    const auto now = steady_();
    // A check is skipped while 2000 ms or less have passed since the last one; with checks from 0
    // s, the next runs on the first tick after 2.0 s.
    if (lastRefresh_ && now - *lastRefresh_ <= storeCheckInterval) return;
    auto store = host_.store();
    if (!store) return;
    // Set only once a store exists, so while there is none every tick tries again.
    lastRefresh_ = now;
    try {
        const std::int64_t sequence = store->changeSequence();
        sequenceFailing_ = false;
        // lastSequence_ starts at -1, so the first successful read reloads; it is updated only
        // after the reload succeeds, so a failed reload is retried at the next check.
        if (sequence != lastSequence_) {
            try {
                host_.reload();
                lastSequence_ = sequence;
            } catch (const std::exception& error) {
                host_.setError(describe(error));
            }
        }
    } catch (const std::exception& error) {
        // A lasting failure is reported once, not every two seconds, until it clears.
        if (!sequenceFailing_) host_.setError(describe(error));
        sequenceFailing_ = true;
    }
    // Runs on every check that passed the interval and store guards, whether or not the sequence
    // could be read.
    host_.refreshIntelligence();
}

void ClipboardPoll::capture() {
    // lastChange_ moves before the store, pause and writing checks, so a change seen while paused
    // or writing is dropped, not recorded later.
    if (pasteboard_.changeCount() == lastChange_) return;
    lastChange_ = pasteboard_.changeCount();
    auto store = host_.store();
    if (!store || host_.paused() || writing_) return;

    // Without a frontmost-app source the bundle is empty; settings are read fresh for each
    // capture.
    const auto app = frontmost_ ? frontmost_->frontmost() : std::nullopt;
    const std::string bundle = app ? app->identifier : std::string();
    const auto settings = host_.settings();
    std::optional<ClipPayload> payload;
    try {
        payload = ClipboardCapture::read(pasteboard_, bundle, settings.excludedApps,
                                         ClipboardCapture::defaultMaximumBytes, settings.ignoreSensitive,
                                         settings.ignoreTransient);
    } catch (const std::exception& error) {
        // A read failure only sets the status, not the error, and the change stays counted as
        // seen.
        host_.setStatus(describe(error));
        return;
    }
    if (!payload) return;
    const std::string digest = payload->digest();
    // Compared with the last digest handed to the worker, so the same content copied twice in a
    // row is inserted once, even while the first insert is pending.
    if (digest == queuedDigest_) return;
    queuedDigest_ = digest;

    ClipMetadata metadata;
    metadata.id = Uuid::random();
    metadata.text = payload->text();
    metadata.kind = payload->kind();
    // Falls back to the this-machine text when no app is known or its name is empty.
    metadata.source = app && !app->name.empty() ? app->name : std::string(ShelfTexts::thisMachine);
    metadata.sourceBundle = bundle;
    metadata.timestamp = Clock::system().nowSeconds();

    // Counted on the GUI thread and decremented only in finishInsert, so storing() stays true
    // until the result is back.
    ++pending_;
    QPointer<ClipboardPoll> self(this);
    worker_->start([self, store, metadata = std::move(metadata), payload = std::move(*payload), digest] {
        std::optional<std::string> label;
        std::string error;
        try {
            // Detection and insert share one try: if detection throws, nothing is stored and the
            // error goes back.
            label = SecretDetector::detect(payload, "");
            store->insert(metadata, payload, false);
        } catch (const std::exception& failure) {
            error = failure.what();
        }
        // The queued call runs on the poll's thread; self is checked again there because the poll
        // may be gone by then.
        QMetaObject::invokeMethod(
            self.data(),
            [self, digest, label, error] {
                if (self) self->finishInsert(digest, label, error);
            },
            Qt::QueuedConnection);
    });
}

void ClipboardPoll::finishInsert(const std::string& digest, const std::optional<std::string>& label,
                                 const std::string& error) {
    --pending_;
    if (!error.empty()) {
        host_.setError(error);
        // Not stored: the same content copied again is a new attempt, not a repeat.
        if (queuedDigest_ == digest) queuedDigest_ = lastDigest_;
        emit stored();
        return;
    }
    // Set before the reload, so a copy stays counted as stored even when the reload then throws.
    lastDigest_ = digest;
    try {
        host_.reload();
    } catch (const std::exception& failure) {
        host_.setError(describe(failure));
        emit stored();
        return;
    }
    if (label) host_.showVaultNotice(*label);
    // stored is emitted once per insert on every path, failures included.
    emit stored();
}

}  // namespace quorvel
