#pragma once
#include <QObject>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/clip/clip_metadata.h"
#include "core/clip/clip_payload.h"
#include "core/platform/frontmost_app.h"
#include "core/platform/pasteboard.h"

class QThreadPool;

namespace quorvel {

class ClipStore;

// What the poll needs of the running application: the library model's store, texts and reload,
// the capture settings, the intelligence controller's tick and the vault notice.
class CaptureHost {
public:
    struct Settings {
        std::set<std::string> excludedApps;
        bool ignoreSensitive = true;
        bool ignoreTransient = true;
    };
    virtual ~CaptureHost() = default;
    // Nothing while there is no library model.
    virtual std::shared_ptr<ClipStore> store() = 0;
    virtual bool paused() = 0;
    virtual Settings settings() = 0;
    virtual void reload() = 0;  // throws the store's errors
    virtual void setError(const std::string& text) = 0;
    virtual void setStatus(const std::string& text) = 0;
    // The intelligence controller's refresh and its chance of an automatic run.
    virtual void refreshIntelligence() = 0;
    virtual void showVaultNotice(const std::string& kind) = 0;
};

// One tick of the clipboard poll, called every 0.15 s on the GUI thread: at most every 2 s it
// reloads the library when another process or sync changed it; when the clipboard changed it
// records the new copy. Sealing and the vault write run on a worker, one copy after the other, so
// a 32 MiB copy never stalls the interface and copies are stored in the order they were made.
class ClipboardPoll : public QObject {
    Q_OBJECT
public:
    using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

    ClipboardPoll(CaptureHost& host, Pasteboard& pasteboard, FrontmostApp* frontmost, QObject* parent = nullptr,
                  SteadyClock steady = std::chrono::steady_clock::now);
    ~ClipboardPoll() override;

    void tick();

    // The copy action's bookkeeping: while writing, ticks do nothing; afterwards the written
    // change and digest count as seen.
    void setWriting(bool writing) { writing_ = writing; }
    bool isWriting() const { return writing_; }
    void markWritten(std::int64_t changeCount, const std::string& digest);
    void setLastChange(std::int64_t changeCount) { lastChange_ = changeCount; }

    // Whether a copy is still being stored (tests wait on it).
    bool storing() const { return pending_ > 0; }

    static constexpr std::chrono::milliseconds storeCheckInterval{2000};

signals:
    void stored();

private:
    void checkStore();
    void capture();
    void finishInsert(const std::string& digest, const std::optional<std::string>& label, const std::string& error);

    CaptureHost& host_;
    Pasteboard& pasteboard_;
    FrontmostApp* frontmost_;
    SteadyClock steady_;
    std::unique_ptr<QThreadPool> worker_;
    std::optional<std::chrono::steady_clock::time_point> lastRefresh_;
    std::int64_t lastSequence_ = -1;
    std::int64_t lastChange_;
    std::string lastDigest_;    // the last copy stored or written
    std::string queuedDigest_;  // the last copy handed to the worker
    int pending_ = 0;
    bool writing_ = false;
    bool inTick_ = false;
    bool sequenceFailing_ = false;
};

}  // namespace quorvel
