/*
 * Tests saving image clips to disk through ImageSaving. The fixture forces the UTC time zone so
 * that names built from a clip's time are fixed. It also uses a temporary folder as the desktop
 * and adds image clips with a set timestamp. The tests cover names with a free counter, the
 * extension for each stored type (with TIFF converted to PNG), never overwriting or following
 * existing names, the counter's bound, finding the desktop from the environment, and which clips
 * may be saved.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <ctime>
#include <fstream>

#include <qcoro/qcorotask.h>

#include "app/editor/image_saving.h"
#include "core/util/files.h"
#include "platform/system_image_codec.h"
#include "support/image_samples.h"
#include "support/scoped_env.h"
#include "window_fixture.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// A 6×4 image in the given Qt format, so a converted TIFF can be checked by size and colour.
Bytes encoded(const char* format, QColor colour = Qt::magenta) {
    QImage image(6, 4, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(QImageWriter(&buffer, format).write(image));
    return Bytes(data.begin(), data.end());
}

Bytes contents(const fs::path& file) { return Files::read(file).value_or(Bytes{}); }

// An uncompressed grey TIFF whose directory claims width × height pixels over one byte of data.
Bytes claimedTiff(std::uint32_t width, std::uint32_t height) {
    // Each entry is written as tag, type, a count of 1 and the value, little-endian like the II
    // header. The value 122 equals the 10 leading bytes plus nine 12-byte entries plus the 4-byte
    // zero that ends the directory, which is where the single data byte 0x80 lands.
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t value;
    };
    const Entry entries[] = {{256, 4, width}, {257, 4, height}, {258, 3, 8},      {259, 3, 1}, {262, 3, 1},
                             {273, 4, 122},   {277, 3, 1},      {278, 4, height}, {279, 4, 1}};
    Bytes out{'I', 'I', 42, 0, 8, 0, 0, 0, 9, 0};
    auto put = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    for (const auto& entry : entries) {
        put(entry.tag, 2);
        put(entry.type, 2);
        put(1, 4);
        put(entry.value, 4);
    }
    put(0, 4);
    out.push_back(0x80);
    return out;
}

// 2024-03-05 07:08:09.75 UTC
constexpr double clipTime = 1709622489.75;

class ImageSavingTest : public testing::WindowTest {
protected:
    // Members are built before the constructor body runs, so utc_ has already set TZ when tzset
    // reloads it, and times format as UTC.
    ImageSavingTest() { ::tzset(); }
    ~ImageSavingTest() override { ::tzset(); }

    ClipMetadata addImage(const Bytes& bytes, std::string type) {
        ClipMetadata meta;
        meta.kind = "image";
        meta.timestamp = clipTime;
        return add(meta, ClipPayload({ClipboardPart({{std::move(type), bytes}})}));
    }
    std::optional<fs::path> save(const ClipMetadata& item, std::optional<fs::path> folder) {
        return QCoro::waitFor(ImageSaving::save(services_, item, std::move(folder)));
    }

    testing::ScopedEnv utc_{"TZ", "UTC"};
    // A temporary folder passed as the save target in place of the real desktop.
    testing::TempDir desktop_;
};

TEST_F(ImageSavingTest, RepeatedSavesTakeTheNextFreeNameAndKeepTheClipsTime) {
    const Bytes png = encoded("png");
    const auto item = addImage(png, "public.png");
    const std::string base = "Quorvel 画像 2024-03-05 07.08.09";
    // The base name comes from the clip's timestamp, not from the time of saving; the .75 fraction
    // is dropped from the seconds.
    EXPECT_EQ(ImageSaving::baseName(clipTime), base);
    // The first save takes the bare name, and later ones add a counter starting at 2. Each writes
    // the stored PNG bytes unchanged and reports the file name in the status.
    for (const auto& name : {base + ".png", base + " 2.png", base + " 3.png"}) {
        const auto file = save(item, desktop_.path());
        ASSERT_TRUE(file) << name;
        EXPECT_EQ(*file, desktop_ / name);
        EXPECT_EQ(contents(*file), png);
        EXPECT_EQ(statuses_.back(), QString::fromStdString("デスクトップに保存しました：" + name));
    }
    EXPECT_TRUE(errors_.isEmpty());
}

TEST_F(ImageSavingTest, EachStoredTypeGetsItsExtensionAndTiffBecomesPng) {
    const struct Case {
        const char* type;
        Bytes bytes;
        const char* extension;
        bool asStored;
    } cases[] = {
        {"public.jpeg", encoded("jpeg"), ".jpg", true},
        {"public.heic", testing::heicQuarterImage(), ".heic", true},
        {"public.tiff", encoded("tiff", Qt::yellow), ".png", false},
    };
    // Qt reads no HEIC; the application's codec does.
    services_.codec = std::make_shared<SystemImageCodec>();
    for (const auto& c : cases) {
        const auto file = save(addImage(c.bytes, c.type), desktop_.path());
        ASSERT_TRUE(file) << c.type;
        EXPECT_EQ(file->extension(), c.extension);
        const Bytes written = contents(*file);
        // JPEG and HEIC bytes are written as stored. The TIFF is decoded and re-encoded as PNG,
        // then checked by its size and one pixel's colour.
        if (c.asStored) {
            EXPECT_EQ(written, c.bytes) << c.type;
        } else {
            QImage image;
            ASSERT_TRUE(image.loadFromData(written.data(), static_cast<int>(written.size()), "PNG"));
            EXPECT_EQ(image.size(), QSize(6, 4));
            EXPECT_EQ(image.pixelColor(2, 2), QColor(Qt::yellow));
        }
        // Removing each file keeps the folder empty for the check at the end.
        fs::remove(*file);
    }

    // A TIFF that does not read writes nothing.
    EXPECT_FALSE(save(addImage(Bytes{'I', 'I', 42, 0, 1, 2}, "public.tiff"), desktop_.path()));
    EXPECT_EQ(errors_, QStringList{QString::fromStdString(PasteError::missingPayload().errorDescription())});
    // One that reads but is too large to convert neither.
    EXPECT_FALSE(save(addImage(claimedTiff(9000, 9000), "public.tiff"), desktop_.path()));
    EXPECT_EQ(errors_.back(), QString::fromStdString(PasteError::integrity().errorDescription()));
    EXPECT_TRUE(fs::is_empty(desktop_.path()));
}

TEST_F(ImageSavingTest, TakenNamesAreNeverWrittenOverAndTheCounterHasABound) {
    const std::string base = ImageSaving::baseName(clipTime);
    // The bare name and counter 2 are taken by ordinary files and counter 3 by a dangling symlink,
    // so the first free name is counter 4.
    for (const auto& taken : {base + ".png", base + " 2.png"}) std::ofstream(desktop_ / taken) << "mine";
    fs::create_symlink("/nonexistent-target", desktop_ / (base + " 3.png"));

    const fs::path file = ImageSaving::writeNew(desktop_.path(), base, "png", Bytes{1, 2, 3});
    EXPECT_EQ(file, desktop_ / (base + " 4.png"));
    EXPECT_EQ(contents(desktop_ / (base + ".png")), (Bytes{'m', 'i', 'n', 'e'}));
    // The symlink's target was not created, so the write neither followed nor replaced the link.
    EXPECT_FALSE(fs::exists(fs::path("/nonexistent-target")));

    // Fills every counter from 5 up to maxCounter, so no name within the bound is free.
    for (int n = 5; n <= ImageSaving::maxCounter; ++n) std::ofstream(desktop_ / (base + " " + std::to_string(n) + ".png"));
    try {
        ImageSaving::writeNew(desktop_.path(), base, "png", Bytes{1});
        ADD_FAILURE() << "a name past the bound was used";
    } catch (const Files::Error& error) {
        // Running out of names is reported as a Files::Error carrying file_exists instead of going
        // past the bound.
        EXPECT_EQ(error.code(), std::errc::file_exists);
    }
    // The folder holds the bare name plus counters 2 to maxCounter, which is maxCounter files, so
    // the failed call wrote nothing.
    EXPECT_EQ(std::distance(fs::directory_iterator(desktop_.path()), fs::directory_iterator()), ImageSaving::maxCounter);

    // Through the whole save the failure reaches the error line.
    EXPECT_FALSE(save(addImage(encoded("png"), "public.png"), desktop_.path()));
    EXPECT_EQ(errors_.size(), 1);
}

TEST_F(ImageSavingTest, TheDefaultFolderIsTheUsersDesktopWhenItExists) {
    testing::TempDir home;
    // HOME points at an empty temporary folder and XDG_DESKTOP_DIR is unset, so a desktop is found
    // only once HOME/Desktop is created below.
    testing::ScopedEnv homeEnv("HOME", home.path().string());
    testing::ScopedEnv config("XDG_CONFIG_HOME", (home / "config").string());
    testing::ScopedEnv desktopDir("XDG_DESKTOP_DIR", std::nullopt);
    const auto item = addImage(encoded("png"), "public.png");

    // With no folder given and no Desktop folder, the save fails with the not-found message.
    EXPECT_FALSE(save(item, std::nullopt));
    EXPECT_EQ(errors_, QStringList{"保存エラー: デスクトップのフォルダが見つかりません"});

    fs::create_directory(home / "Desktop");
    const auto file = save(item, std::nullopt);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->parent_path(), home / "Desktop");
}

TEST_F(ImageSavingTest, ProtectedAndNonImageClipsAreNeverSavedAndSayNothing) {
    ClipMetadata secret;
    secret.kind = "image";
    ClipMetadata text;
    text.text = "words";
    // A protected image and a text clip are refused without any error and without writing a file.
    const ClipMetadata refused[] = {add(secret, ClipPayload({ClipboardPart({{"public.png", encoded("png")}})}), true),
                                    add(text, ClipPayload::fromText("words"))};
    for (const auto& item : refused) EXPECT_FALSE(save(item, desktop_.path())) << item.kind;
    EXPECT_TRUE(errors_.isEmpty());
    EXPECT_TRUE(fs::is_empty(desktop_.path()));

    // The privacy mode hides previews, not saves.
    privacy_ = true;
    EXPECT_TRUE(save(addImage(encoded("png"), "public.png"), desktop_.path()));
}

}  // namespace
}  // namespace quorvel
