/*
 * Tests a cache that turns clip bodies into thumbnail images. It covers the side a thumbnail is
 * scaled to, which part and type of a body gets decoded, and how shared requests, failures,
 * eviction, clearing and removal behave. Bodies stands in for the clip store and gives the cache a
 * reader that a Hold can pause mid-read, so a test can act while a load is in flight.
 * CountingDecoder replaces image decoding with a "WxH" text format and a call counter. Each
 * request is a coroutine task that the test blocks on with QCoro::waitFor.
 */
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

#include <atomic>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/library/thumbnail_cache.h"
#include "core/util/bytes.h"
#include "support/image_samples.h"

namespace quorvel {
namespace {

using testing::encodedImage;
using testing::isBlue;
using testing::isRed;
using testing::quarterImage;

// Builds a clipboard part from type and bytes pairs. A repeated type keeps its first bytes,
// because map emplace does not overwrite.
ClipboardPart part(std::initializer_list<std::pair<std::string_view, Bytes>> entries) {
    std::map<std::string, Bytes> data;
    for (const auto& [type, bytes] : entries) data.emplace(std::string(type), bytes);
    return ClipboardPart(std::move(data));
}

// Bodies by clip id, read from the pool's threads; an id without a body throws as the store does.
class Bodies {
public:
    // Replaces any earlier body for the id. A read that has already taken its copy keeps the old
    // body.
    void set(const std::string& id, ClipPayload payload) {
        std::lock_guard lock(mutex_);
        bodies_[id] = std::move(payload);
    }
    // The next read of `id` signals `reading` once it has begun, then waits for `release`.
    struct Hold {
        // The promises sit behind shared_ptr so the copy queued in holds_ and the copy returned to
        // the test share one state. The future is shared so more than one waiter can wait on it.
        std::shared_ptr<std::promise<void>> release = std::make_shared<std::promise<void>>();
        std::shared_ptr<std::promise<void>> begun = std::make_shared<std::promise<void>>();
        std::shared_future<void> reading = begun->get_future().share();
    };
    // Holds queue per id in the order they are asked for. Each read takes at most one, so two
    // holds on one id pause two successive reads.
    Hold holdNextRead(const std::string& id) {
        Hold hold;
        std::lock_guard lock(mutex_);
        holds_[id].push_back(hold);
        return hold;
    }
    // Counts every read that began, including one that then threw for a missing body; an id never
    // read gives 0.
    int reads(const std::string& id) const {
        std::lock_guard lock(mutex_);
        auto found = reads_.find(id);
        return found == reads_.end() ? 0 : found->second;
    }
    // The reader captures this, so the Bodies must outlive every cache and load that uses it.
    ThumbnailCache::BodyReader reader() {
        return [this](const std::string& id) {
            std::optional<Hold> hold;
            ClipPayload payload;
            {
                std::lock_guard lock(mutex_);
                ++reads_[id];
                auto& holds = holds_[id];
                if (!holds.empty()) {
                    hold = holds.front();
                    holds.pop_front();
                }
                auto found = bodies_.find(id);
                if (found == bodies_.end()) throw std::runtime_error("missing payload");
                payload = found->second;  // the body as it was when the read began
            }
            // The wait comes after the lock is released, so set(), reads() and reads of other ids
            // go on while this read is paused.
            if (hold) {
                hold->begun->set_value();
                hold->release->get_future().wait();
            }
            return payload;
        };
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, ClipPayload> bodies_;
    std::map<std::string, std::deque<Hold>> holds_;
    std::map<std::string, int> reads_;
};

// A decoder that makes an image from a text body "WxH" (nothing for any other bytes) and counts calls.
struct CountingDecoder {
    // The counter is shared, so every decoder copy handed to a cache adds to the one the test
    // reads.
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    ThumbnailCache::Decoder decoder() const {
        return [calls = calls](std::span<const std::uint8_t> bytes) {
            ++*calls;
            std::string text = toString(bytes);
            auto x = text.find('x');
            // With no 'x', as in "broken", the decoder returns a null QImage, which the choice
            // test treats as a body that does not decode.
            if (x == std::string::npos) return QImage();
            // ARGB32 takes 4 bytes per pixel, which matches the 16 MiB per 2048 × 2048 image that
            // the cost test counts.
            QImage image(std::stoi(text.substr(0, x)), std::stoi(text.substr(x + 1)), QImage::Format_ARGB32);
            image.fill(Qt::green);
            return image;
        };
    }
};

// A body of one PNG part whose bytes are the text CountingDecoder reads; for example, "8x6"
// decodes to an 8 × 6 image.
ClipPayload pngBody(const std::string& size) { return ClipPayload({part({{"public.png", toBytes(size)}})}); }

// Blocks the calling thread until the cache's task ends; nullopt means no thumbnail.
std::optional<QImage> load(ThumbnailCache& cache, const std::string& id) { return QCoro::waitFor(cache.image(id)); }

// The expected side is that of an image scaled just enough to cover 440 × 340: longest side ×
// max(440 / width, 340 / height), rounded up and limited to 2048. An unknown, zero or negative
// size gives 880. For 3 × 1 the height rules, since 340 / 1 beats 440 / 3, so the side is 3 × 340
// = 1020. The 2^40 square checks that a size far beyond int still yields 440.
TEST(ThumbnailCacheSide, CoversTheCardAtTwicePointsWithExactCeiling) {
    struct Case {
        std::optional<PixelSize> stored;
        int side;
    };
    const std::vector<Case> cases = {
        {PixelSize{4000, 3000}, 454},    // 4000 × 340 / 3000 = 453.3
        {PixelSize{3000, 4000}, 587},    // 4000 × 440 / 3000 = 586.7
        {PixelSize{100, 100}, 440},      // exactly 440: no floating-point 441
        {PixelSize{1000, 1000}, 440},
        {PixelSize{10000, 100}, 2048},   // 34000 before the limit
        {PixelSize{1, 10000}, 2048},
        {PixelSize{440, 340}, 440},
        {PixelSize{3, 1}, 1020},         // 3 × 340
        {PixelSize{0, 300}, 880},
        {PixelSize{300, -1}, 880},
        {std::nullopt, 880},
        {PixelSize{std::int64_t{1} << 40, std::int64_t{1} << 40}, 440},
    };
    // The failure message names the size being tested, or "unknown" for nullopt.
    for (const auto& c : cases)
        EXPECT_EQ(ThumbnailCache::longestSide(c.stored), c.side)
            << (c.stored ? std::to_string(c.stored->width) + "x" + std::to_string(c.stored->height) : "unknown");
}

TEST(ThumbnailCacheChoice, TriesPngJpegTiffHeicWithinEachPartInPartOrder) {
    struct Case {
        std::string label;
        ClipPayload payload;
        std::optional<QSize> chosen;
    };
    // Within one part, the first type in png, jpeg, tiff, heic order that decodes wins, whatever
    // order the part lists its types in. An earlier part beats a better type in a later part, and
    // gif or webp alone yield nothing.
    const std::vector<Case> cases = {
        {"png before jpeg", ClipPayload({part({{"public.jpeg", toBytes("2x2")}, {"public.png", toBytes("1x1")}})}), QSize(1, 1)},
        {"first part first", ClipPayload({part({{"public.jpeg", toBytes("2x2")}}), part({{"public.png", toBytes("1x1")}})}), QSize(2, 2)},
        {"tiff before heic", ClipPayload({part({{"public.heic", toBytes("4x4")}, {"public.tiff", toBytes("3x3")}})}), QSize(3, 3)},
        {"undecodable png, then jpeg", ClipPayload({part({{"public.png", toBytes("broken")}, {"public.jpeg", toBytes("2x2")}})}), QSize(2, 2)},
        {"gif and webp are not tried",
         ClipPayload({part({{"com.compuserve.gif", toBytes("5x5")}, {"org.webmproject.webp", toBytes("6x6")}})}), std::nullopt},
        {"no parts", ClipPayload(), std::nullopt},
    };
    CountingDecoder counting;
    for (const auto& c : cases) {
        // firstThumbnail is static and takes the decoder directly, so no cache or reader is
        // involved.
        QImage image = ThumbnailCache::firstThumbnail(c.payload, counting.decoder());
        EXPECT_EQ(image.isNull() ? std::nullopt : std::optional(image.size()), c.chosen) << c.label;
    }
}

TEST(ThumbnailCache, SharesOneLoadPerClip) {
    Bodies bodies;
    bodies.set("a", pngBody("8x6"));
    bodies.set("b", pngBody("4x4"));
    CountingDecoder counting;
    ThumbnailCache cache(bodies.reader(), counting.decoder());

    // The held read keeps the first load in flight, so the second request arrives while it runs
    // and has to join it rather than start another read.
    auto hold = bodies.holdNextRead("a");
    auto first = cache.image("a");
    auto second = cache.image("a");
    // Released only after both requests exist. Waiting on either task before this would never
    // return, because the read waits for this release.
    hold.release->set_value();
    auto one = QCoro::waitFor(first);
    auto two = QCoro::waitFor(second);
    ASSERT_TRUE(one && two);
    EXPECT_EQ(one->size(), QSize(8, 6));
    EXPECT_EQ(*one, *two);
    // One read and one decode show that the two tasks shared a single load.
    EXPECT_EQ(bodies.reads("a"), 1);
    EXPECT_EQ(*counting.calls, 1);

    // Later requests are served from the cache; another clip is loaded once.
    EXPECT_TRUE(cache.cached("a"));
    EXPECT_TRUE(load(cache, "a"));
    EXPECT_TRUE(load(cache, "b"));
    EXPECT_EQ(bodies.reads("a"), 1);
    EXPECT_EQ(bodies.reads("b"), 1);
    EXPECT_EQ(*counting.calls, 2);
}

TEST(ThumbnailCache, RemembersFailuresUntilRetried) {
    Bodies bodies;
    bodies.set("gif", ClipPayload({part({{"com.compuserve.gif", toBytes("5x5")}})}));
    CountingDecoder counting;
    ThumbnailCache cache(bodies.reader(), counting.decoder());
    // With nothing failed yet, retryFailed reports false.
    EXPECT_FALSE(cache.retryFailed());

    // The gif body yields no thumbnail and "missing" makes the reader throw. Both count as
    // failures and neither is cached.
    EXPECT_FALSE(load(cache, "gif"));
    EXPECT_FALSE(load(cache, "missing"));  // the body cannot be read
    EXPECT_FALSE(cache.cached("gif"));
    // retryFailed reports true once and forgets the failures, so the second call is false.
    EXPECT_TRUE(cache.retryFailed());
    EXPECT_FALSE(cache.retryFailed());

    // A failure is tried again on the next request, and remove() forgets it as well.
    bodies.set("gif", pngBody("2x2"));
    // The earlier failure does not block a new request: the body is read again and now decodes.
    EXPECT_TRUE(load(cache, "gif"));
    EXPECT_FALSE(load(cache, "missing"));
    // remove drops the remembered failure, so retryFailed then finds nothing.
    cache.remove("missing");
    EXPECT_FALSE(cache.retryFailed());
    cache.remove("gif");
    EXPECT_FALSE(cache.cached("gif"));
}

TEST(ThumbnailCache, KeepsWithinItsCostAndCountLimits) {
    Bodies bodies;
    CountingDecoder counting;
    ThumbnailCache cache(bodies.reader(), counting.decoder());
    // 2048 × 2048 × 4 bytes = 16 MiB: four fill the 64 MiB, a fifth pushes out the oldest.
    for (int i = 0; i < 5; ++i) {
        bodies.set("large" + std::to_string(i), pngBody("2048x2048"));
        ASSERT_TRUE(load(cache, "large" + std::to_string(i)));
    }
    // Eviction goes oldest first: large0 went out, and large1 to large4 fill the cost limit
    // exactly.
    EXPECT_FALSE(cache.cached("large0"));
    for (int i = 1; i < 5; ++i) EXPECT_TRUE(cache.cached("large" + std::to_string(i))) << i;

    cache.clear();
    // countLimit + 1 one-pixel images stay far below the cost limit, so only the count limit can
    // push out small0.
    for (int i = 0; i <= ThumbnailCache::countLimit; ++i) bodies.set("small" + std::to_string(i), pngBody("1x1"));
    for (int i = 0; i <= ThumbnailCache::countLimit; ++i) ASSERT_TRUE(load(cache, "small" + std::to_string(i)));
    EXPECT_FALSE(cache.cached("small0"));
    EXPECT_TRUE(cache.cached("small1"));
    EXPECT_TRUE(cache.cached("small" + std::to_string(ThumbnailCache::countLimit)));
}

TEST(ThumbnailCache, ClearEndsRunningLoadsWithoutCachingThem) {
    Bodies bodies;
    bodies.set("a", pngBody("8x6"));
    CountingDecoder counting;
    ThumbnailCache cache(bodies.reader(), counting.decoder());

    // The clear lands while the read is paused, so the load is still running when the cache is
    // emptied.
    auto hold = bodies.holdNextRead("a");
    auto waiting = cache.image("a");
    hold.reading.wait();
    cache.clear();
    EXPECT_FALSE(QCoro::waitFor(waiting));  // answered nothing at once, the read still held
    hold.release->set_value();
    // waitForLoads lets the released load finish. Its image must neither enter the cache nor count
    // as a failure.
    cache.waitForLoads();
    EXPECT_FALSE(cache.cached("a"));
    EXPECT_FALSE(cache.retryFailed());
    // generation counts clears, and there has been one so far.
    EXPECT_EQ(cache.generation(), 1u);

    // A new request after the clear loads again.
    EXPECT_TRUE(load(cache, "a"));
    // The cancelled load left nothing cached, so the new request reads the body a second time.
    EXPECT_EQ(bodies.reads("a"), 2);

    // After a switch to another store, loads read from that one.
    Bodies other;
    other.set("a", pngBody("5x5"));
    // After setBodyReader and a clear, the request goes to other, and the first store's read count
    // stays at 2.
    cache.setBodyReader(other.reader());
    cache.clear();
    EXPECT_EQ(load(cache, "a")->size(), QSize(5, 5));
    EXPECT_EQ(bodies.reads("a"), 2);
}

TEST(ThumbnailCache, RemoveNeverLetsARunningLoadPutBackTheOldImage) {
    Bodies bodies;
    bodies.set("a", pngBody("8x6"));
    CountingDecoder counting;
    ThumbnailCache cache(bodies.reader(), counting.decoder());

    auto hold = bodies.holdNextRead("a");
    auto waiting = cache.image("a");
    hold.reading.wait();
    // The clip's body changes while its old body is being read.
    bodies.set("a", pngBody("3x5"));
    // Removal happens while the held read still carries the old body.
    cache.remove("a");
    hold.release->set_value();
    // The waiting request is answered with the new 3 × 5 body, not the 8 × 6 copy the held read
    // returns, and only the new image ends up cached.
    auto answer = QCoro::waitFor(waiting);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->size(), QSize(3, 5));
    cache.waitForLoads();
    ASSERT_TRUE(cache.cached("a"));
    EXPECT_EQ(cache.cached("a")->size(), QSize(3, 5));

}

TEST(ThumbnailCacheDecoding, RealImagesComeOutUprightAtTheirSide) {
    Bodies bodies;
    const Bytes photo = encodedImage(quarterImage(4000, 3000), "jpeg");
    bodies.set("photo", ClipPayload({part({{"public.jpeg", photo}})}));
    // Stored 300 × 200 and tagged to be shown turned a quarter clockwise: red comes out top right.
    bodies.set("turned", ClipPayload({part({{"public.jpeg", encodedImage(quarterImage(), "jpeg", QImageIOHandler::TransformationRotate90)}})}));
    bodies.set("heic", ClipPayload({part({{"public.heic", testing::heicQuarterImage()}})}));
    // No decoder is passed, so the cache's own image decoding runs, with orientation and scaling.
    ThumbnailCache cache(bodies.reader());

    struct Case {
        std::string id;
        QSize size;
        int redCorner;  // 0 top left, 1 top right, 2 bottom left, 3 bottom right
    };
    // The 4000 × 3000 photo shrinks to the 454 side worked out above and is 340 tall. The turned
    // 300 × 200 image comes out 200 × 300, and the HEIC sample comes out 96 × 64.
    for (const auto& c : std::vector<Case>{{"photo", {454, 340}, 0}, {"turned", {200, 300}, 1}, {"heic", {96, 64}, 0}}) {
        auto image = load(cache, c.id);
        ASSERT_TRUE(image) << c.id;
        EXPECT_EQ(image->size(), c.size) << c.id;
        const int w = image->width(), h = image->height();
        // Probing at quarter points keeps each probe inside one quadrant, away from the middle
        // lines where scaling blends the colours.
        const QPoint corners[] = {{w / 4, h / 4}, {3 * w / 4, h / 4}, {w / 4, 3 * h / 4}, {3 * w / 4, 3 * h / 4}};
        for (int corner = 0; corner < 4; ++corner) {
            QColor colour = image->pixelColor(corners[corner]);
            EXPECT_TRUE(corner == c.redCorner ? isRed(colour) : isBlue(colour)) << c.id << " corner " << corner;
        }
    }
}

TEST(ThumbnailCacheDecoding, RefusesAnImageBombWithoutDecodingIt) {
    // A PNG whose header claims 60000 × 60000 pixels, followed by nothing.
    Bytes bomb = encodedImage(quarterImage(8, 8), "png");
    // Bytes 16–19 and 20–23 are the width and height fields of the PNG header chunk. Each step
    // writes one byte of 60000, most significant first, so i = 0 writes 60000 >> 24.
    for (int i = 0; i < 4; ++i) bomb[16 + i] = bomb[20 + i] = static_cast<std::uint8_t>(60'000 >> (24 - 8 * i));
    Bodies bodies;
    bodies.set("bomb", ClipPayload({part({{"public.png", bomb}})}));
    ThumbnailCache cache(bodies.reader());
    // The load gives no image and is remembered as a failure.
    EXPECT_FALSE(load(cache, "bomb"));
    EXPECT_TRUE(cache.retryFailed());
}

}  // namespace
}  // namespace quorvel
