#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/clip/image_preview.h"
#include "core/util/bytes.h"

namespace quorvel {
namespace {

// A codec that knows images by their first bytes: each has a size, a preview length, or a failure.
class ScriptedCodec final : public ImageCodec {
public:
    struct Image {
        std::optional<PixelSize> size;
        std::optional<std::size_t> previewBytes = 100;
        bool throws = false;
    };

    void add(const std::string& bytes, Image image) { images_[key(asBytes(bytes))] = image; }

    std::optional<PixelSize> pixelSize(std::span<const std::uint8_t> bytes) const override {
        auto found = images_.find(key(bytes));
        return found == images_.end() ? std::nullopt : found->second.size;
    }

    std::optional<Bytes> pngThumbnail(std::span<const std::uint8_t> bytes, int maxSide) const override {
        thumbnails.push_back({key(bytes), maxSide});
        const Image& image = images_.at(key(bytes));
        if (image.throws) throw std::runtime_error("decoder failed");
        if (!image.previewBytes) return std::nullopt;
        Bytes preview = toBytes(key(bytes));
        preview.resize(*image.previewBytes, 'p');
        return preview;
    }

    mutable std::vector<std::pair<std::string, int>> thumbnails;  // what was decoded, at which side

private:
    static std::string key(std::span<const std::uint8_t> bytes) { return toString(bytes.first(std::min<std::size_t>(bytes.size(), 16))); }

    std::map<std::string, Image> images_;
};

ClipboardPart part(std::initializer_list<std::pair<std::string_view, std::string_view>> entries) {
    std::map<std::string, Bytes> data;
    for (const auto& [type, value] : entries) data.emplace(std::string(type), toBytes(value));
    return ClipboardPart(std::move(data));
}

// The bytes a preview was made from (the scripted previews start with them).
std::string sourceOf(const std::optional<Bytes>& preview) {
    return preview ? toString(*preview).substr(0, toString(*preview).find('p')) : "<none>";
}

class ImagePreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"PNG", "JPEG", "HEIC", "TIFF", "GIF", "WEBP"}) codec.add(name, {PixelSize{800, 600}});
    }
    ScriptedCodec codec;
};

TEST_F(ImagePreviewTest, ClampsTheLongestSide) {
    ClipPayload payload({part({{PasteboardType::png, "PNG"}})});
    const std::pair<int, int> cases[] = {{10, 64}, {63, 64}, {64, 64}, {300, 300}, {640, 640}, {5000, 640}, {-1, 64}};
    for (const auto& [maximum, side] : cases) {
        codec.thumbnails.clear();
        ASSERT_TRUE(ImagePreview::png(codec, payload, maximum));
        EXPECT_EQ(codec.thumbnails.at(0).second, side) << maximum;
    }
    codec.thumbnails.clear();
    ImagePreview::png(codec, payload);
    EXPECT_EQ(codec.thumbnails.at(0).second, 512);
}

TEST_F(ImagePreviewTest, TriesTypesInOrderWithinEachPart) {
    struct Case {
        const char* what;
        ClipPayload payload;
        std::string source;
    };
    const Case cases[] = {
        {"PNG before JPEG", ClipPayload({part({{PasteboardType::jpeg, "JPEG"}, {PasteboardType::png, "PNG"}})}), "PNG"},
        {"HEIC before TIFF", ClipPayload({part({{PasteboardType::tiff, "TIFF"}, {PasteboardType::heic, "HEIC"}})}), "HEIC"},
        {"GIF before WebP", ClipPayload({part({{PasteboardType::webp, "WEBP"}, {PasteboardType::gif, "GIF"}})}), "GIF"},
        {"a later part", ClipPayload({part({{PasteboardType::plainText, "text"}}), part({{PasteboardType::jpeg, "JPEG"}})}), "JPEG"},
        {"earlier parts first", ClipPayload({part({{PasteboardType::webp, "WEBP"}}), part({{PasteboardType::png, "PNG"}})}), "WEBP"},
        {"damaged PNG, good TIFF", ClipPayload({part({{PasteboardType::png, "damaged"}, {PasteboardType::tiff, "TIFF"}})}), "TIFF"},
        {"no image type", ClipPayload({part({{PasteboardType::plainText, "PNG"}, {"public.bmp", "PNG"}})}), "<none>"},
        {"no parts", ClipPayload(), "<none>"},
    };
    for (const auto& c : cases) EXPECT_EQ(sourceOf(ImagePreview::png(codec, c.payload)), c.source) << c.what;
}

TEST_F(ImagePreviewTest, PassesOverImagesOutsideTheLimits) {
    codec.add("huge", {PixelSize{20'000, 20'000}});
    codec.add("limit", {PixelSize{20'000, 10'000}});  // exactly 200 million pixels
    codec.add("overflow", {PixelSize{std::int64_t{1} << 40, std::int64_t{1} << 40}});
    codec.add("empty", {PixelSize{0, 600}});
    codec.add("negative", {PixelSize{-800, -600}});
    codec.add("noPreview", {PixelSize{800, 600}, std::nullopt});
    codec.add("bigPreview", {PixelSize{800, 600}, ImagePreview::maxPreviewBytes + 1});
    codec.add("fullPreview", {PixelSize{800, 600}, ImagePreview::maxPreviewBytes});
    codec.add("throws", {PixelSize{800, 600}, 100, true});

    auto previewOf = [&](const std::string& first) {
        codec.thumbnails.clear();
        return sourceOf(ImagePreview::png(codec, ClipPayload({part({{PasteboardType::png, first}}),
                                                               part({{PasteboardType::gif, "GIF"}})})));
    };
    EXPECT_EQ(previewOf("huge"), "GIF");
    EXPECT_TRUE(codec.thumbnails.size() == 1 && codec.thumbnails[0].first == "GIF");  // never decoded
    EXPECT_EQ(previewOf("limit"), "limit");
    for (const char* skipped : {"overflow", "empty", "negative", "noPreview", "bigPreview", "throws"})
        EXPECT_EQ(previewOf(skipped), "GIF") << skipped;
    EXPECT_EQ(previewOf("fullPreview"), "fullPreview");

    // Only a huge image, and nothing else: no preview.
    EXPECT_FALSE(ImagePreview::png(codec, ClipPayload({part({{PasteboardType::png, "huge"}})})));
}

TEST_F(ImagePreviewTest, PassesOverSourcesLargerThan64MiB) {
    // Built in place: the sources are large enough for copies to count.
    auto payloadOf = [](std::size_t length, std::uint8_t fill) {
        std::map<std::string, Bytes> data;
        data.emplace(std::string(PasteboardType::png), Bytes(length, fill));
        data.emplace(std::string(PasteboardType::gif), toBytes("GIF"));
        ClipPayload payload;
        payload.parts.push_back(ClipboardPart(std::move(data)));
        return payload;
    };
    codec.add(std::string(16, 'L'), {PixelSize{800, 600}, 10});
    codec.add(std::string(16, 'M'), {PixelSize{800, 600}, 10});
    EXPECT_EQ(sourceOf(ImagePreview::png(codec, payloadOf(ImagePreview::maxSourceBytes + 1, 'L'))), "GIF");
    EXPECT_EQ(sourceOf(ImagePreview::png(codec, payloadOf(ImagePreview::maxSourceBytes, 'M'))), "MMMMMMMMMM");
}

}  // namespace
}  // namespace quorvel
