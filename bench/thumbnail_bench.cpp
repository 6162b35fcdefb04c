// Thumbnails are decoded on the cache's pool while the shelf scrolls: a 12-megapixel photograph must
// become a card thumbnail well within a frame budget of a few frames (goal: under 60 ms on a worker).
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>

#include <cstdint>
#include <random>

#include "app/library/thumbnail_cache.h"
#include "platform/system_image_codec.h"

namespace {

using namespace quorvel;

// Smooth gradients with sensor-like noise: costs the entropy decoder about what a photograph does.
QImage photograph(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> noise(-12, 12);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            int r = 255 * x / width + noise(random), g = 255 * y / height + noise(random), b = 128 + noise(random);
            row[x] = qRgb(std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255));
        }
    }
    return image;
}

Bytes encoded(const QImage& image, const char* format, int quality) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    writer.setCompression(1);  // TIFF: LZW; other formats ignore it
    writer.write(image);
    return Bytes(data.begin(), data.end());
}

const Bytes& photoJpeg() {
    static const Bytes jpeg = encoded(photograph(4000, 3000), "jpeg", 90);
    return jpeg;
}

void BM_CardThumbnailOf12MegapixelJpeg(benchmark::State& state) {
    const Bytes& jpeg = photoJpeg();
    for (auto _ : state) {
        QImage image = ThumbnailCache::thumbnail(jpeg);
        if (image.width() != 454) state.SkipWithError("unexpected thumbnail size");
        benchmark::DoNotOptimize(image);
    }
    state.counters["source_MB"] = static_cast<double>(jpeg.size()) / 1e6;
}
BENCHMARK(BM_CardThumbnailOf12MegapixelJpeg)->Unit(benchmark::kMillisecond);

// The sync host's preview of the same photograph: decoded small and written as PNG.
void BM_PreviewPngOf12MegapixelJpeg(benchmark::State& state) {
    const Bytes& jpeg = photoJpeg();
    SystemImageCodec codec;
    for (auto _ : state) benchmark::DoNotOptimize(codec.pngThumbnail(jpeg, 512));
}
BENCHMARK(BM_PreviewPngOf12MegapixelJpeg)->Unit(benchmark::kMillisecond);

// A 9000 × 8000 TIFF (deflated, 64-row strips) read in bands and downscaled as it is read.
void BM_CardThumbnailOfLargeTiff(benchmark::State& state) {
    static const Bytes tiff = encoded(photograph(9000, 8000), "tiff", -1);
    for (auto _ : state) benchmark::DoNotOptimize(ThumbnailCache::thumbnail(tiff));
    state.counters["source_MB"] = static_cast<double>(tiff.size()) / 1e6;
}
BENCHMARK(BM_CardThumbnailOfLargeTiff)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
