#pragma once
// Pictures for the image tests of the platform and application layers (header only: they need Qt,
// which the shared support library does not link).
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageWriter>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/util/bytes.h"

namespace quorvel::testing {

// A picture whose top-left quarter is red and the rest blue, so that a rotation or mirroring shows.
inline QImage quarterImage(int width = 300, int height = 200) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::blue);
    for (int y = 0; y < height / 2; ++y)
        for (int x = 0; x < width / 2; ++x) image.setPixelColor(x, y, Qt::red);
    return image;
}

inline Bytes encodedImage(const QImage& image, const char* format, QImageIOHandler::Transformations transformation = {}) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setTransformation(transformation);
    if (!writer.write(image)) return {};
    return Bytes(data.begin(), data.end());
}

inline QImage decodedPng(const Bytes& png) {
    QImage image;
    image.loadFromData(png.data(), static_cast<int>(png.size()), "PNG");
    return image;
}

inline bool isRed(QColor color) { return color.red() > 200 && color.green() < 60 && color.blue() < 60; }
inline bool isBlue(QColor color) { return color.blue() > 200 && color.red() < 60 && color.green() < 60; }

// `quarterImage(96, 64)` as HEIC, made once with libheif's heif-enc (-q 90).
inline Bytes heicQuarterImage() {
    auto path = std::filesystem::path(QUORVEL_TESTS_DIR) / "support" / "fixtures" / "quarter.heic";
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace quorvel::testing
