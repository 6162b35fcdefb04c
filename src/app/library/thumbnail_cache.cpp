/*
 * Loads thumbnails of image clips and keeps a bounded cache of them. image() answers from the
 * cache, or joins the single pending Load for that id, whose pool task reads the body, decodes the
 * first usable representation and posts the result back to the GUI thread. finish() takes a result
 * only while the Load's token is still the one in loading_, caches it or records a failure, and
 * settle() resumes the waiting coroutines through a queued call. clear() and the destructor bump
 * generation_ and set the cancelled flags, so queued tasks skip their work and late callers get
 * nothing. The cache is limited by bytes and by count, and evicts in insertion order.
 */
#include "app/library/thumbnail_cache.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <array>
#include <exception>

#include "platform/system_image_codec.h"

namespace quorvel {
namespace {

constexpr std::int64_t boxWidth = 440;   // twice the card's 220 × 170 point image area
constexpr std::int64_t boxHeight = 340;
constexpr int unknownSide = 880;
constexpr int largestSide = 2048;

constexpr std::array<std::string_view, 4> thumbnailTypes = {
    PasteboardType::png, PasteboardType::jpeg, PasteboardType::tiff, PasteboardType::heic,
};

// A function-local static, built once on first use; C++ makes that first initialization
// thread-safe, and pool threads reach it through the default decoder.
const SystemImageCodec& sharedCodec() {
    static const SystemImageCodec codec;
    return codec;
}

}  // namespace

ThumbnailCache::ThumbnailCache(BodyReader reader, Decoder decoder, QObject* parent)
    : QObject(parent), reader_(std::move(reader)), decoder_(std::move(decoder)) {
    // The default decoder captures nothing, so it can run on the pool's threads alongside the GUI
    // thread.
    if (!decoder_) decoder_ = [](std::span<const std::uint8_t> bytes) { return thumbnail(bytes); };
    pool_.setMaxThreadCount(workerThreads);
}

ThumbnailCache::~ThumbnailCache() {
    ++generation_;
    for (auto& [id, load] : loading_) load->cancelled->store(true);
    // Unstarted tasks are dropped, and running ones are waited for because each captures this.
    pool_.clear();
    pool_.waitForDone();
}

std::optional<QImage> ThumbnailCache::cached(const std::string& id) const {
    auto found = cache_.find(id);
    if (found == cache_.end()) return std::nullopt;
    return found->second.image;
}

QCoro::Task<std::optional<QImage>> ThumbnailCache::image(std::string id) {
    if (auto hit = cached(id)) co_return hit;
    std::shared_ptr<Load> load = loadFor(id);
    // Taken before suspending: if clear() runs meanwhile, the caller gets nothing even though the
    // load settles.
    const std::uint64_t generation = generation_;
    QImage result = co_await LoadAwaiter{load, {}, {}};
    if (generation != generation_ || result.isNull()) co_return std::nullopt;
    co_return result;
}

std::shared_ptr<ThumbnailCache::Load> ThumbnailCache::loadFor(const std::string& id) {
    if (auto running = loading_.find(id); running != loading_.end()) return running->second;
    auto load = std::make_shared<Load>();
    // The token tells this load apart from a later one for the same id, started after remove()
    // dropped it.
    load->token = ++nextToken_;
    loading_.emplace(id, load);
    // The reader, decoder and cancelled flag are copied into the task, so setBodyReader() and the
    // Load's removal do not affect a running read.
    pool_.start([this, id, token = load->token, cancelled = load->cancelled, reader = reader_, decoder = decoder_] {
        QImage result;
        if (!cancelled->load()) {
            try {
                result = firstThumbnail(reader(id), decoder);
            } catch (...) {
                // An unreadable body, or a decoder that ran out of memory: no thumbnail.
                result = QImage();
            }
        }
        // The destructor waits for this task, so the cache outlives the call.
        QMetaObject::invokeMethod(this, [this, id, token, result] { finish(id, token, result); }, Qt::QueuedConnection);
    });
    return load;
}

void ThumbnailCache::finish(const std::string& id, std::uint64_t token, const QImage& result) {
    auto running = loading_.find(id);
    // A load that `clear` ended or `remove` replaced: its result may show an older body.
    if (running == loading_.end() || running->second->token != token) return;
    std::shared_ptr<Load> load = running->second;
    // Erased before answering, so the next image() call for this id hits the cache or starts a new
    // load.
    loading_.erase(running);
    if (result.isNull())
        failed_.insert(id);
    else
        insert(id, result);
    settle(load, result);
}

void ThumbnailCache::settle(const std::shared_ptr<Load>& load, const QImage& result) {
    load->done = true;
    load->result = result;
    auto waiters = std::exchange(load->waiters, {});
    if (waiters.empty()) return;
    // Each awaiter gets its own copy now, because awaiters moved over by remove() still point at
    // their old Load.
    for (LoadAwaiter* waiter : waiters) waiter->result = result;
    QMetaObject::invokeMethod(
        this,
        [waiters = std::move(waiters)] {
            for (LoadAwaiter* waiter : waiters) waiter->caller.resume();
        },
        Qt::QueuedConnection);
}

void ThumbnailCache::remove(const std::string& id) {
    erase(id);
    failed_.erase(id);
    auto running = loading_.find(id);
    if (running == loading_.end()) return;
    // The stale load's finish() will find no entry or a different token, so its result is dropped.
    std::shared_ptr<Load> stale = running->second;
    stale->cancelled->store(true);
    loading_.erase(running);
    if (stale->waiters.empty()) return;
    // Callers already waiting get the image of the body as it is now.
    std::shared_ptr<Load> fresh = loadFor(id);
    fresh->waiters.insert(fresh->waiters.end(), stale->waiters.begin(), stale->waiters.end());
    stale->waiters.clear();
}

void ThumbnailCache::clear() {
    ++generation_;
    cache_.clear();
    order_.clear();
    cost_ = 0;
    failed_.clear();
    auto running = std::exchange(loading_, {});
    for (auto& [id, load] : running) {
        load->cancelled->store(true);
        settle(load, QImage());
    }
}

bool ThumbnailCache::retryFailed() {
    if (failed_.empty()) return false;
    failed_.clear();
    return true;
}

void ThumbnailCache::waitForLoads() {
    pool_.waitForDone();
    QCoreApplication::sendPostedEvents(this);
}

// Any older entry goes first, so its cost is not counted twice.
void ThumbnailCache::insert(const std::string& id, const QImage& image) {
    erase(id);
    const std::int64_t cost = image.sizeInBytes();
    // An image over the whole budget is not cached at all. Anything smaller fits both limits on
    // its own, so the loop below never evicts the entry just added.
    if (cost > costLimit) return;
    order_.push_back(id);
    cache_.emplace(id, Entry{image, cost, std::prev(order_.end())});
    cost_ += cost;
    while (cost_ > costLimit || static_cast<int>(cache_.size()) > countLimit) erase(order_.front());
}

void ThumbnailCache::erase(const std::string& id) {
    auto found = cache_.find(id);
    if (found == cache_.end()) return;
    cost_ -= found->second.cost;
    order_.erase(found->second.position);
    cache_.erase(found);
}

int ThumbnailCache::longestSide(std::optional<PixelSize> stored) {
    if (!stored || stored->width <= 0 || stored->height <= 0) return unknownSide;
    // Widened because the products of two 64-bit sizes can overflow. widthBound means 440 / w ≥
    // 340 / h. For 1000 × 2000: 880000 ≥ 340000, so the side is 2000 × 440 / 1000 = 880. A 100 ×
    // 100000 image gives 440000, which is clamped to 2048.
    const auto width = static_cast<__int128>(stored->width), height = static_cast<__int128>(stored->height);
    // max(440 / w, 340 / h) as one fraction, so that the ceiling is exact: 4000 × 3000 gives 454.
    const bool widthBound = boxWidth * height >= boxHeight * width;
    const __int128 numerator = std::max(width, height) * (widthBound ? boxWidth : boxHeight);
    const __int128 denominator = widthBound ? width : height;
    const __int128 side = (numerator + denominator - 1) / denominator;
    return static_cast<int>(std::clamp<__int128>(side, 1, largestSide));
}

QImage ThumbnailCache::thumbnail(std::span<const std::uint8_t> bytes) { return thumbnail(sharedCodec(), bytes); }

QImage ThumbnailCache::thumbnail(const SystemImageCodec& codec, std::span<const std::uint8_t> bytes) {
    // Empty bytes give a null image without reaching the codec.
    if (bytes.empty()) return {};
    return codec.thumbnailImage(bytes, longestSide(codec.pixelSize(bytes)));
}

QImage ThumbnailCache::firstThumbnail(const ClipPayload& payload, const Decoder& decode) {
    for (const auto& part : payload.parts) {
        // Parts come first and types second, so a JPEG in the first part wins over a PNG in the
        // second. A type whose decode is null falls through to the next one.
        for (auto type : thumbnailTypes) {
            auto bytes = part.dataByType.find(std::string(type));
            if (bytes == part.dataByType.end()) continue;
            QImage image = decode(bytes->second);
            if (!image.isNull()) return image;
        }
    }
    return {};
}

}  // namespace quorvel
