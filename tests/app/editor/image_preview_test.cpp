/*
 * Tests the image preview window and the image decoding it shares with saving. Helpers encode
 * solid-colour images with Qt and forge a PNG whose header claims any size, and a wrapping codec
 * counts its calls and how many ran on the main thread. The tests check the window size worked out
 * from the image and the screen, zoom limits and keys, decoding away from the interface thread,
 * the pixel and source-byte caps, picking the first readable representation for both preview and
 * save, and which clips may open.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageWriter>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QThread>
#include <QWheelEvent>
#include <QWindow>
#include <atomic>
#include <mutex>

#include <qcoro/qcorotask.h>

#include "app/editor/image_decoding.h"
#include "app/editor/image_preview_window.h"
#include "app/editor/image_saving.h"
#include "core/util/files.h"
#include "support/qt_wait.h"
#include "window_fixture.h"

namespace quorvel {
namespace {

// Writes the image through QImageWriter into an in-memory buffer and copies the bytes out. A
// failed write is recorded as a test failure, not thrown.
Bytes encoded(const QImage& image, const char* format) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(QImageWriter(&buffer, format).write(image));
    return Bytes(data.begin(), data.end());
}

QImage filled(int width, int height, QColor colour = Qt::darkCyan) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// The standard reflected CRC-32 with polynomial 0xedb88320. The mask 0u − (crc & 1) is all ones
// when the low bit is set, so the polynomial is XORed in only then.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xffffffffu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A small PNG whose header claims width × height pixels.
Bytes claimedPng(std::uint32_t width, std::uint32_t height) {
    // Starts from a genuine 1×1 PNG and overwrites the big-endian values at byte offsets 16 and 20
    // with the claimed width and height. It then rewrites the checksum at offset 29 over the 17
    // bytes from offset 12, so only the size claim is false.
    Bytes png = encoded(filled(1, 1), "png");
    auto put = [&](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) png[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    };
    put(16, width);
    put(20, height);
    put(29, crc32(png.data() + 12, 17));
    return png;
}

// The real codec, noting the threads it was called on.
class WatchedCodec final : public ImageCodec {
public:
    // Each call runs note() and then forwards to a QtImageCodec, so results are unchanged while
    // the counters show where decoding ran.
    std::optional<PixelSize> pixelSize(std::span<const std::uint8_t> bytes) const override {
        note();
        return inner_.pixelSize(bytes);
    }
    std::optional<Bytes> pngThumbnail(std::span<const std::uint8_t> bytes, int maxSide) const override {
        note();
        return inner_.pngThumbnail(bytes, maxSide);
    }
    // The counters are atomic because the codec may be called from worker threads while the test
    // thread reads them.
    mutable std::atomic<int> calls{0};
    mutable std::atomic<int> onMainThread{0};

private:
    void note() const {
        ++calls;
        // The application object's thread is the interface thread.
        if (QThread::currentThread() == qApp->thread()) ++onMainThread;
    }
    QtImageCodec inner_;
};

class ImagePreviewTest : public testing::WindowTest {
protected:
    ClipMetadata addImage(const Bytes& bytes, std::string type = "public.png", std::string title = "") {
        ClipMetadata meta;
        meta.kind = "image";
        meta.title = std::move(title);
        return add(meta, ClipPayload({ClipboardPart({{std::move(type), bytes}})}));
    }
    std::unique_ptr<ImagePreviewWindow> open(const ClipMetadata& item) {
        // The third argument is the save action; counting its calls in saves_ lets a test confirm
        // that the save button triggers it.
        return QCoro::waitFor(ImagePreviewWindow::open(services_, item, [this] { ++saves_; }));
    }
    int saves_ = 0;
};

TEST(ImagePreviewGeometry, TheImageAreaGrowsWithTheImageWithinNinetyPercentOfTheScreen) {
    const QRect laptop(0, 0, 1440, 900);
    const struct Case {
        QSize image;
        std::optional<QRect> available;
        QSize content;
    } cases[] = {
        {{100, 50}, laptop, {440, 220 + 44}},
        {{4000, 3000}, laptop, {1296, 766 + 44}},
        {{800, 600}, laptop, {800, 600 + 44}},
        {{300, 2000}, QRect(1440, 25, 1000, 775), {440, 653 + 44}},
        {{4000, 3000}, std::nullopt, {1152, 676 + 44}},
    };
    // The expected sizes fit each side being clamped on its own, with 44 then added to the height.
    // For 4000×3000 on 1440×900, the width is 1296 (90% of 1440) and the height 766 (90% of 900 is
    // 810, less 44). The 300×2000 case gets 653 from 90% of 775 less 44, and the 100×50 image area
    // comes out 440×220.
    for (const auto& c : cases) {
        EXPECT_EQ(ImagePreviewWindow::contentSize(c.image, c.available), c.content)
            << c.image.width() << "x" << c.image.height();
    }
}

TEST_F(ImagePreviewTest, ASmallImageSitsCentredAndZoomStaysWithinItsBounds) {
    // The window is built directly with a 1440×900 screen, so the 100×50 image gives the 440×264
    // window checked below.
    ImagePreviewWindow window(filled(100, 50), "clip", [] {}, QRect(0, 0, 1440, 900));
    window.show();
    EXPECT_EQ(window.size(), QSize(440, 264));
    EXPECT_EQ(window.sizeText(), "100 × 50 px・元のサイズ");
    const QRect image = window.imageView()->geometry();
    const QSize viewport = window.scrollArea()->viewport()->size();
    // An image smaller than the viewport is centred in it rather than pinned to the top-left
    // corner.
    EXPECT_EQ(image.center(), QRect(QPoint(0, 0), viewport).center());

    const struct Case {
        double asked, got;
    } zooms[] = {{2.5, 2.5}, {20, 8}, {0.01, 0.1}, {-1, 0.1}, {8, 8}, {0.1, 0.1}};
    for (const auto& z : zooms) {
        window.setZoom(z.asked);
        EXPECT_DOUBLE_EQ(window.zoom(), z.got) << z.asked;
        EXPECT_EQ(window.imageView()->size(), QSize(qRound(100 * z.got), qRound(50 * z.got)));
    }

    // Ctrl+wheel zooms in and out; a plain wheel scrolls; Ctrl+0 is magnification 1 again.
    window.setZoom(1.0);
    // Builds a vertical wheel event with the given delta and modifiers and sends it straight to
    // the viewport.
    auto wheel = [&](int delta, Qt::KeyboardModifiers modifiers) {
        QWheelEvent event(QPointF(10, 10), window.mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, delta), Qt::NoButton,
                          modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(window.scrollArea()->viewport(), &event);
    };
    // The expected values fit a doubling per 480 units: 1 goes to 2, then −960 takes 2 to 0.5. An
    // unmodified wheel leaves zoom alone, and twenty more steps stop at the cap of 8.
    wheel(480, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(window.zoom(), 2.0);
    wheel(-960, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(window.zoom(), 0.5);
    wheel(480, Qt::NoModifier);
    EXPECT_DOUBLE_EQ(window.zoom(), 0.5);
    for (int i = 0; i < 20; ++i) wheel(480, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(window.zoom(), 8.0);

    window.activateWindow();
    ASSERT_TRUE(testing::waitUntil([&] { return window.isActiveWindow(); }));
    // The window must be active for Ctrl+0 to be delivered to it.
    QTest::keyClick(&window, Qt::Key_0, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(window.zoom(), 1.0);
}

TEST_F(ImagePreviewTest, CloseKeysCloseTheWindow) {
    // Escape and Ctrl+W each hide a fresh window and emit closed.
    for (const auto& [key, modifiers] : {std::pair{Qt::Key_Escape, Qt::NoModifier}, std::pair{Qt::Key_W, Qt::ControlModifier}}) {
        ImagePreviewWindow window(filled(10, 10), "clip", [] {}, QRect(0, 0, 1440, 900));
        bool closed = false;
        QObject::connect(&window, &ImagePreviewWindow::closed, [&] { closed = true; });
        window.show();
        window.activateWindow();
        ASSERT_TRUE(testing::waitUntil([&] { return window.isActiveWindow(); }));
        QTest::keyClick(&window, key, modifiers);
        EXPECT_FALSE(window.isVisible()) << key;
        EXPECT_TRUE(testing::waitUntil([&] { return closed; })) << key;
    }
}

TEST_F(ImagePreviewTest, OpensTheStoredImageDecodedOffTheInterfaceThread) {
    auto codec = std::make_shared<WatchedCodec>();
    // The watching codec replaces the fixture's codec, so every decode made while opening is
    // counted.
    services_.codec = codec;
    const auto item = addImage(encoded(filled(640, 480, Qt::red), "jpeg"), "public.jpeg", "holiday");
    auto window = open(item);
    ASSERT_TRUE(window);
    EXPECT_TRUE(errors_.isEmpty());
    EXPECT_EQ(window->windowTitle(), "holiday");
    EXPECT_EQ(window->sizeText(), "640 × 480 px・元のサイズ");
    EXPECT_EQ(window->imageView()->image().size(), QSize(640, 480));
    // At least one codec call and none on the main thread shows that decoding ran off the
    // interface thread.
    EXPECT_GT(codec->calls, 0);
    EXPECT_EQ(codec->onMainThread, 0);
    window->findChild<QPushButton*>("save")->click();
    EXPECT_EQ(saves_, 1);

    // An untitled clip gets the window's own title; a title is shown as it stands.
    EXPECT_EQ(open(addImage(encoded(filled(8, 8), "png")))->windowTitle(), "画像のプレビュー");
    auto titled = open(addImage(encoded(filled(8, 8), "png"), "public.png", "<b>draft</b> [*]"));
    // winId() creates the native window, so windowHandle() is not null. Qt treats [*] in a widget
    // title as a modification marker, so reading the native title shows the text arrives exactly
    // as given.
    titled->winId();
    EXPECT_EQ(titled->windowHandle()->title(), "<b>draft</b> [*]");
}

TEST_F(ImagePreviewTest, ImagesThatAreTooLargeFailWithTheIntegrityTextAndNoImageWithTheMissingBody) {
    const QString integrity = QString::fromStdString(PasteError::integrity().errorDescription());
    const QString missing = QString::fromStdString(PasteError::missingPayload().errorDescription());
    const struct Case {
        const char* name;
        Bytes bytes;
        QString error;
    } cases[] = {
        {"not an image", Bytes{'n', 'o', 'p', 'e'}, missing},
        {"a header of 100000 x 100000 pixels", claimedPng(100000, 100000), integrity},
        {"just above the pixel cap", claimedPng(8193, 8192), integrity},
    };
    // Bytes that do not decode give the missing-body message. A readable header claiming too many
    // pixels gives the integrity message, and 8193×8192 is one column past 8192×8192.
    for (const auto& c : cases) {
        errors_.clear();
        EXPECT_FALSE(open(addImage(c.bytes))) << c.name;
        EXPECT_EQ(errors_, QStringList{c.error}) << c.name;
    }
    EXPECT_EQ(ImageDecoding::maxPixels, 8192LL * 8192);
    // A real 8192-pixel-wide image still decodes.
    EXPECT_TRUE(ImageDecoding::decode(*services_.codec, encoded(filled(8192, 1), "png")));

    // A source over the bound is not looked at, however small the image it holds.
    Bytes padded = encoded(filled(8, 8), "png");
    ASSERT_TRUE(ImageDecoding::decode(*services_.codec, padded));
    // Zero bytes are appended after the valid PNG until the source is one byte over
    // maxSourceBytes, and that alone makes decode fail.
    padded.resize(ImageDecoding::maxSourceBytes + 1, 0);
    EXPECT_FALSE(ImageDecoding::decode(*services_.codec, padded));
}

// Applications put empty or broken representations beside good ones: the preview shows the first that
// reads, and the save writes that same one.
TEST_F(ImagePreviewTest, PreviewAndSaveTakeTheSameRepresentation) {
    testing::TempDir folder;
    const Bytes tiff = encoded(filled(6, 4, Qt::yellow), "tiff");
    const Bytes jpeg = encoded(filled(10, 8, Qt::red), "jpeg");
    const struct Case {
        const char* name;
        ClipboardPart part;
        QSize size;
        const char* extension;
    } cases[] = {
        {"empty PNG beside a TIFF", ClipboardPart({{"public.png", Bytes{}}, {"public.tiff", tiff}}), {6, 4}, ".png"},
        {"broken PNG beside a JPEG", ClipboardPart({{"public.png", Bytes{'n', 'o'}}, {"public.jpeg", jpeg}}), {10, 8},
         ".jpg"},
    };
    // The empty PNG is passed over for the TIFF, which saves as .png. The broken PNG is passed
    // over for the JPEG, which saves as .jpg. In both cases the saved file decodes to the same
    // size as the preview.
    for (const auto& c : cases) {
        ClipMetadata meta;
        meta.kind = "image";
        const auto item = add(meta, ClipPayload({c.part}));
        const auto window = open(item);
        ASSERT_TRUE(window) << c.name << ": " << errors_.join(" ").toStdString();
        EXPECT_EQ(window->imageView()->image().size(), c.size) << c.name;

        // Saves straight into the temporary folder, awaited the same way as the window's open.
        const auto file = QCoro::waitFor(ImageSaving::save(services_, item, folder.path()));
        ASSERT_TRUE(file) << c.name;
        EXPECT_EQ(file->extension(), c.extension) << c.name;
        const Bytes written = Files::read(*file).value_or(Bytes{});
        QImage saved;
        EXPECT_TRUE(saved.loadFromData(written.data(), static_cast<int>(written.size())));
        EXPECT_EQ(saved.size(), c.size) << c.name;
    }
    EXPECT_TRUE(errors_.isEmpty());
}

TEST_F(ImagePreviewTest, OnlyUnprotectedImagesOpenAndOnlyOutsideThePrivacyMode) {
    const auto image = addImage(encoded(filled(8, 8), "png"));
    ClipMetadata text;
    text.text = "words";
    ClipMetadata secret;
    secret.kind = "image";
    // A text clip and a protected image are refused without any error.
    const ClipMetadata refused[] = {add(text, ClipPayload::fromText("words")),
                                    add(secret, ClipPayload({ClipboardPart({{"public.png", encoded(filled(8, 8), "png")}})}), true)};
    for (const auto& item : refused) EXPECT_FALSE(open(item)) << item.kind;
    // Privacy mode refuses silently, and clearing it lets the same image open.
    privacy_ = true;
    EXPECT_FALSE(open(image));
    EXPECT_TRUE(errors_.isEmpty());
    privacy_ = false;
    EXPECT_TRUE(open(image));

    ClipMetadata noImage;
    noImage.kind = "image";
    // An image clip whose only part is plain text has nothing to show, so it reports a missing
    // body.
    noImage = add(noImage, ClipPayload({ClipboardPart({{"public.utf8-plain-text", Bytes{'x'}}})}));
    EXPECT_FALSE(open(noImage));
    EXPECT_EQ(errors_, QStringList{QString::fromStdString(PasteError::missingPayload().errorDescription())});
}

}  // namespace
}  // namespace quorvel
