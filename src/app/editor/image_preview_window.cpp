/*
 * Shows one image clip at full resolution in a scrollable, zoomable window with a save bar. The
 * static open coroutine checks the clip, makes sure its body is on this machine, picks the stored
 * image on the thread pool and decodes it there before it builds the window. It reports any
 * failure through the services and returns no window. The window keeps the decoded image in a
 * ZoomedImage inside a QScrollArea, and it watches the scroll viewport for Ctrl+wheel and pinch
 * events that it turns into setZoom calls. closeEvent and present share the closed_ flag, so
 * closed() is emitted at most once per close and not at all if the window is shown again first.
 */
#include "app/editor/image_preview_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGestureEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QPinchGesture>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include <qcoro/qcorofuture.h>

#include "app/editor/editor_texts.h"
#include "app/editor/image_decoding.h"
#include "core/util/error.h"

namespace quorvel {
namespace {

QString describe(const std::exception& error) { return QString::fromUtf8(error.what()); }

// Qt reads "[*]" in a window title as the modified mark; a clip title shows as it stands.
QString plainTitle(QString title) { return title.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]")); }

}  // namespace

ZoomedImage::ZoomedImage(QImage image, QWidget* parent) : QWidget(parent), image_(std::move(image)) {
    // The widget is not marked opaque, because paintEvent draws only the image and Qt must paint
    // what lies behind it first.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    // The widget keeps a fixed size equal to the zoomed image size. The scroll area is not
    // widget-resizable, so it takes its scroll ranges from this size.
    setFixedSize(sizeHint());
}

QSize ZoomedImage::sizeHint() const {
    // Rounds each side to the nearest pixel and never goes below 1. For example, 1000 px at zoom
    // 0.1 gives 100, and 3 px at zoom 0.1 rounds 0.3 down to 0 and is raised to 1.
    return QSize(std::max(1, static_cast<int>(std::lround(image_.width() * zoom_))),
                 std::max(1, static_cast<int>(std::lround(image_.height() * zoom_))));
}

void ZoomedImage::setZoom(double zoom) {
    // An unchanged zoom returns early, which avoids a needless resize and repaint.
    if (zoom == zoom_) return;
    zoom_ = zoom;
    setFixedSize(sizeHint());
    update();
}

void ZoomedImage::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // Smoothing is used only when the image is shrunk. An enlarged image keeps hard pixel edges.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, zoom_ < 1.0);
    painter.setClipRect(event->rect());
    // Scaling the painter instead of the image means only the exposed rectangle is drawn, and no
    // scaled copy is made.
    painter.scale(zoom_, zoom_);
    painter.drawImage(QPointF(0, 0), image_);
}

QCoro::Task<std::unique_ptr<ImagePreviewWindow>> ImagePreviewWindow::open(ClipWindowServices services,
                                                                          ClipMetadata item,
                                                                          std::function<void()> onSave) {
    // Protected clips, non-image clips, a missing store and privacy mode all return an empty
    // pointer without reporting anything.
    if (!services.store() || services.privacyMode() || item.isSecret || item.kind != "image") co_return std::unique_ptr<ImagePreviewWindow>();
    if (!co_await ensureBody(services, item)) co_return std::unique_ptr<ImagePreviewWindow>();
    ClipPayload body;
    try {
        // The store is read again after the await because it may have gone away meanwhile. Its
        // absence is thrown as missingPayload so the catch below reports it like any read error.
        const auto store = services.store();
        if (!store) throw PasteError::missingPayload();
        body = ImageDecoding::imageBody(*store, item);
    } catch (const std::exception& error) {
        services.error(describe(error));
        co_return std::unique_ptr<ImagePreviewWindow>();
    }
    // If no representation qualifies, the error is reported as missingPayload. If the chosen bytes
    // do not decode, it is reported as integrity.
    auto stored = co_await ImageDecoding::selectInBackground(services.codec, std::move(body));
    if (!stored) {
        services.error(QString::fromStdString(PasteError::missingPayload().errorDescription()));
        co_return std::unique_ptr<ImagePreviewWindow>();
    }
    const auto image = co_await ImageDecoding::decodeInBackground(services.codec, std::move(stored->bytes));
    if (!image) {
        services.error(QString::fromStdString(PasteError::integrity().errorDescription()));
        co_return std::unique_ptr<ImagePreviewWindow>();
    }
    // An empty clip title falls back to a fixed preview title.
    const QString title = item.title.empty() ? QStringLiteral("画像のプレビュー") : QString::fromStdString(item.title);
    co_return std::make_unique<ImagePreviewWindow>(*image, title, std::move(onSave));
}

std::optional<QRect> ImagePreviewWindow::primaryArea() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        const auto screens = QGuiApplication::screens();
        // Falls back to the first screen when there is no primary one. It answers nothing only
        // when no screen exists at all.
        if (screens.isEmpty()) return std::nullopt;
        screen = screens.front();
    }
    return screen->availableGeometry();
}

QSize ImagePreviewWindow::contentSize(QSize imageSize, const std::optional<QRect>& available) {
    const double maxWidth = available ? 0.9 * available->width() : screenlessLimit.width();
    // The bar height is subtracted from the height limit and added back at the end. For example, a
    // 300×100 image on a 1920×1080 area has limits of 1728 and 972 − 44 = 928. It is raised to the
    // 440×220 minimum and returned as 440×264.
    const double maxHeight = available ? 0.9 * available->height() - barHeight : screenlessLimit.height();
    const double width = std::min<double>(std::max(imageSize.width(), minimumSize.width()), maxWidth);
    const double height = std::min<double>(std::max(imageSize.height(), minimumSize.height()), maxHeight);
    return QSize(static_cast<int>(width), static_cast<int>(height) + barHeight);
}

ImagePreviewWindow::ImagePreviewWindow(QImage image, QString title, std::function<void()> onSave,
                                       std::optional<QRect> available, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint), onSave_(std::move(onSave)) {
    const QSize pixels = image.size();
    setWindowTitle(plainTitle(std::move(title)));
    setMinimumSize(minimumSize);

    view_ = new ZoomedImage(std::move(image));
    // The accessible name carries the pixel size, which was captured before the image was moved
    // into the view.
    view_->setAccessibleName(QStringLiteral("画像（%1×%2ピクセル）").arg(pixels.width()).arg(pixels.height()));
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("image");
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setAlignment(Qt::AlignCenter);
    scroll_->setWidgetResizable(false);
    scroll_->setWidget(view_);
    scroll_->setBackgroundRole(QPalette::Window);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The viewport gets the wheel and gesture events, so eventFilter intercepts them there, before
    // the scroll area scrolls.
    scroll_->viewport()->installEventFilter(this);
    scroll_->viewport()->grabGesture(Qt::PinchGesture);

    auto* bar = new QWidget(this);
    bar->setFixedHeight(barHeight);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(14, 0, 14, 0);
    row->setSpacing(14);
    sizeLabel_ = new QLabel(sizeText(), bar);
    sizeLabel_->setObjectName("size");
    sizeLabel_->setTextFormat(Qt::PlainText);
    sizeLabel_->setToolTip(QString::fromUtf8(EditorTexts::previewHint));
    sizeLabel_->setForegroundRole(QPalette::PlaceholderText);
    sizeLabel_->setMinimumWidth(60);
    // An ignored horizontal policy keeps a long size text from widening the window. The label
    // keeps at least 60 px.
    sizeLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QFont small = sizeLabel_->font();
    small.setPointSizeF(12);
    sizeLabel_->setFont(small);
    saveButton_ = new QPushButton(QStringLiteral("デスクトップに保存"), bar);
    saveButton_->setObjectName("save");
    connect(saveButton_, &QPushButton::clicked, this, [this] {
        // onSave may be empty. In that case the button does nothing.
        if (onSave_) onSave_();
    });
    row->addWidget(sizeLabel_, 1);
    row->addWidget(saveButton_);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(scroll_, 1);
    column->addWidget(bar);

    const QSize content = contentSize(pixels, available);
    resize(content);
    if (available) {
        // Centres the window in the free area. For example, 440×264 in a 1920×1080 area at the
        // origin is moved to (740, 408).
        move(available->x() + (available->width() - content.width()) / 2,
             available->y() + (available->height() - content.height()) / 2);
    }

    auto addKey = [this](QKeySequence keys, auto action) {
        auto* shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, this, action);
    };
    addKey(QKeySequence(Qt::CTRL | Qt::Key_W), [this] { close(); });
    addKey(QKeySequence(Qt::CTRL | Qt::Key_0), [this] { resetZoom(); });
    addKey(QKeySequence(Qt::Key_Escape), [this] { close(); });
}

QString ImagePreviewWindow::sizeText() const {
    return QStringLiteral("%1 × %2 px・元のサイズ").arg(view_->image().width()).arg(view_->image().height());
}

double ImagePreviewWindow::zoom() const { return view_->zoom(); }

void ImagePreviewWindow::setZoom(double zoom) {
    if (!std::isfinite(zoom)) return;
    // Keep the point at the centre of the view where it is.
    QScrollBar* h = scroll_->horizontalScrollBar();
    QScrollBar* v = scroll_->verticalScrollBar();
    const QSize viewport = scroll_->viewport()->size();
    const double old = view_->zoom();
    // Converts the viewport centre to image coordinates under the old zoom, then back under the
    // new zoom. For example, a scroll value of 100, a 400 px wide viewport and zoom 2 give cx =
    // 150. At zoom 4 the scroll value becomes 150·4 − 200 = 400.
    const double cx = (h->value() + viewport.width() / 2.0) / old;
    const double cy = (v->value() + viewport.height() / 2.0) / old;
    // The clamp keeps the zoom between 0.1 and 8. A non-finite request was already ignored above.
    view_->setZoom(std::clamp(zoom, minimumZoom, maximumZoom));
    h->setValue(static_cast<int>(cx * view_->zoom() - viewport.width() / 2.0));
    v->setValue(static_cast<int>(cy * view_->zoom() - viewport.height() / 2.0));
}

bool ImagePreviewWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == scroll_->viewport()) {
        switch (event->type()) {
            case QEvent::Wheel: {
                auto* wheel = static_cast<QWheelEvent*>(event);
                // Without Ctrl the event passes on, and the wheel scrolls as usual.
                if (!(wheel->modifiers() & Qt::ControlModifier)) break;
                // One notch of 120 multiplies the zoom by 2^(120/480) ≈ 1.19, so four notches
                // double it.
                setZoom(zoom() * std::pow(2.0, wheel->angleDelta().y() / 480.0));
                return true;
            }
            case QEvent::NativeGesture: {
                auto* gesture = static_cast<QNativeGestureEvent*>(event);
                if (gesture->gestureType() != Qt::ZoomNativeGesture) break;
                // The native zoom value is a relative change, so a value of 0.1 enlarges by 10 %.
                setZoom(zoom() * (1.0 + gesture->value()));
                return true;
            }
            case QEvent::Gesture: {
                auto* gestures = static_cast<QGestureEvent*>(event);
                if (auto* pinch = static_cast<QPinchGesture*>(gestures->gesture(Qt::PinchGesture))) {
                    // The pinch is accepted and consumed even when its scale factor has not
                    // changed, so the scroll area never handles it.
                    if (pinch->changeFlags() & QPinchGesture::ScaleFactorChanged) setZoom(zoom() * pinch->scaleFactor());
                    gestures->accept(pinch);
                    return true;
                }
                break;
            }
            default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ImagePreviewWindow::present() {
    // Clearing the flag cancels any closed() still queued from an earlier close.
    closed_ = false;
    show();
    raise();
    activateWindow();
}

void ImagePreviewWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    // A second close before the queued call runs queues nothing more.
    if (closed_) return;
    closed_ = true;
    // Unless the window was shown again meanwhile.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (closed_) emit closed();
        },
        Qt::QueuedConnection);
}

}  // namespace quorvel
