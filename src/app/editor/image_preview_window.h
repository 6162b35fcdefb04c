#pragma once
#include <QImage>
#include <QScrollArea>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/editor/window_services.h"
#include "core/clip/clip_metadata.h"

class QLabel;
class QPushButton;

namespace quorvel {

// The image at a magnification, painted scaled: no scaled copy of a large image is ever made.
class ZoomedImage final : public QWidget {
    Q_OBJECT
public:
    explicit ZoomedImage(QImage image, QWidget* parent = nullptr);
    const QImage& image() const { return image_; }
    double zoom() const { return zoom_; }
    void setZoom(double zoom);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
    double zoom_ = 1.0;
};

// One clip's image at full resolution in a window of its own: zoom between 0.1 and 8 (Ctrl+wheel,
// pinch), Ctrl+0 back to 1, Ctrl+W and Escape close; a bar below with the pixel size and a button that
// saves the image to the desktop folder. Emits closed() from the event loop once it has closed.
class ImagePreviewWindow final : public QWidget {
    Q_OBJECT
public:
    static constexpr double minimumZoom = 0.1;
    static constexpr double maximumZoom = 8.0;
    static constexpr int barHeight = 44;
    static constexpr QSize minimumSize{440, 220};
    // Without any screen: the largest content width and image-area height.
    static constexpr QSize screenlessLimit{1152, 676};

    // Opens nothing (and says nothing) unless the clip is an unprotected image and the history is not
    // hidden for screen sharing; on a client first fetches a body this machine lacks. The image is
    // decoded on the thread pool; bytes that do not decode fail with PasteError::integrity. Failures go
    // to setError. The caller keeps the window, hides the shelf and shows it with present().
    static QCoro::Task<std::unique_ptr<ImagePreviewWindow>> open(ClipWindowServices services, ClipMetadata item,
                                                                 std::function<void()> onSave);

    // `available` is the free area of the screen the window opens on (none without a screen).
    ImagePreviewWindow(QImage image, QString title, std::function<void()> onSave,
                       std::optional<QRect> available = primaryArea(), QWidget* parent = nullptr);

    // The window's content size for an image of `imageSize`: at least 440 wide and 220 high for the
    // image area, at most 90 % of the free area (less the bar), plus the bar.
    static QSize contentSize(QSize imageSize, const std::optional<QRect>& available);
    static std::optional<QRect> primaryArea();

    double zoom() const;
    void setZoom(double zoom);
    void resetZoom() { setZoom(1.0); }
    QString sizeText() const;
    QScrollArea* scrollArea() const { return scroll_; }
    ZoomedImage* imageView() const { return view_; }
    // Raised and focused.
    void present();

signals:
    void closed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    ZoomedImage* view_;
    QScrollArea* scroll_;
    QLabel* sizeLabel_;
    QPushButton* saveButton_;
    std::function<void()> onSave_;
    bool closed_ = false;
};

}  // namespace quorvel
