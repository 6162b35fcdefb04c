#pragma once
#include <QImage>
#include <QObject>
#include <QThreadPool>

#include <QCoro/QCoroTask>

#include <atomic>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/clip/clip_payload.h"
#include "core/platform/image_codec.h"

namespace quorvel {

class SystemImageCodec;

// The shelf's thumbnails of image clips, keyed by clip id. Lives on the GUI thread: every member is
// called there. Bodies are read and decoded on a small pool of its own; the results come back to
// the GUI thread. Concurrent requests for one clip share one load; clips whose load gave nothing
// are remembered until `retryFailed`, `remove` or `clear`.
class ThumbnailCache final : public QObject {
    Q_OBJECT

public:
    static constexpr std::int64_t costLimit = 64LL * 1024 * 1024;  // bytes of decoded images
    static constexpr int countLimit = 300;
    static constexpr int workerThreads = 3;

    // The clip's stored body, read without asking the user to authenticate (the library model reads
    // `ClipStore::payload(id, false)`); throws when there is none. Called on the pool's threads.
    using BodyReader = std::function<ClipPayload(const std::string& id)>;
    // One image representation's bytes to an upright, downscaled image; a null image when they give
    // none. Called on the pool's threads. The default is `thumbnail`.
    using Decoder = std::function<QImage(std::span<const std::uint8_t> bytes)>;

    explicit ThumbnailCache(BodyReader reader, Decoder decoder = {}, QObject* parent = nullptr);
    // Waits for the decodes that are running; their results are dropped.
    ~ThumbnailCache() override;

    // Where later loads read bodies from, as when the library model switches to another profile's
    // store (it calls `clear` as well); a running load keeps the reader it started with.
    void setBodyReader(BodyReader reader) { reader_ = std::move(reader); }

    // The cached image; no side effect.
    std::optional<QImage> cached(const std::string& id) const;
    // The thumbnail of the clip: from the cache, or from the load of that id (started when none
    // runs). Nothing when the clip gives no thumbnail, or when `clear` ran meanwhile.
    QCoro::Task<std::optional<QImage>> image(std::string id);
    // Forgets the clip's image and failure. A load of it that is running is never cached: its
    // waiting callers are served by a new load of the body as it is now.
    void remove(const std::string& id);
    // Empties the cache and the failures, and ends every running load: its callers get nothing
    // and its result is dropped.
    void clear();
    // Forgets the failures; true when there were any.
    bool retryFailed();
    // Blocks until every load started so far has finished and its result was taken.
    void waitForLoads();

    std::uint64_t generation() const { return generation_; }

    // The longest side to decode at for an image of the given stored size: the smallest that covers
    // 440 × 340 pixels, rounded up, within 1 ... 2048; 880 when the size is unknown.
    static int longestSide(std::optional<PixelSize> stored);
    // Decoding through the program's codec at that side; a null image when the bytes give none.
    static QImage thumbnail(std::span<const std::uint8_t> bytes);
    static QImage thumbnail(const SystemImageCodec& codec, std::span<const std::uint8_t> bytes);
    // The first image made from the body: each part in order, within a part PNG, JPEG, TIFF, HEIC.
    static QImage firstThumbnail(const ClipPayload& payload, const Decoder& decode);

private:
    struct LoadAwaiter;
    struct Load {
        std::uint64_t token = 0;
        std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
        bool done = false;
        QImage result;
        std::vector<LoadAwaiter*> waiters;  // each lives in its suspended caller's frame
    };
    // Suspends a caller until its load settles. The result is handed to the awaiter itself, since
    // `remove` may move a caller over to a newer load.
    struct LoadAwaiter {
        std::shared_ptr<Load> load;
        std::coroutine_handle<> caller;
        QImage result;
        bool await_ready() noexcept {
            result = load->result;
            return load->done;
        }
        void await_suspend(std::coroutine_handle<> waiting) {
            caller = waiting;
            load->waiters.push_back(this);
        }
        QImage await_resume() const { return result; }
    };
    struct Entry {
        QImage image;
        std::int64_t cost = 0;
        std::list<std::string>::iterator position;
    };

    std::shared_ptr<Load> loadFor(const std::string& id);
    void finish(const std::string& id, std::uint64_t token, const QImage& result);
    // Answers the load's callers from the event loop, never from inside the caller of this.
    void settle(const std::shared_ptr<Load>& load, const QImage& result);
    void insert(const std::string& id, const QImage& image);
    void erase(const std::string& id);

    BodyReader reader_;
    Decoder decoder_;
    std::unordered_map<std::string, Entry> cache_;
    std::list<std::string> order_;  // oldest first
    std::int64_t cost_ = 0;
    std::unordered_set<std::string> failed_;
    std::unordered_map<std::string, std::shared_ptr<Load>> loading_;
    std::uint64_t generation_ = 0;
    std::uint64_t nextToken_ = 0;
    QThreadPool pool_;
};

}  // namespace quorvel
