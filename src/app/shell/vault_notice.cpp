/*
 * Shows one shared card announcing that a copied credential was stored. showKind sets the message,
 * places the card under the free top of the screen that holds the pointer, makes it fully opaque
 * and restarts the single-shot life timer. When the timer fires, windowOpacity fades from 1 to 0
 * over fadeMilliseconds, and the animation's end hides the widget. paintEvent draws the rounded
 * card, the amber badge with a shield and lock, then the bold title and the wrapped message,
 * centred together as one vertical block.
 */
#include "app/shell/vault_notice.h"

#include <QCursor>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QTimer>

#include "app/shell/screen_geometry.h"
#include "platform/x11_compositor.h"

namespace quorvel {
namespace {

// One amber shared by the border, the badge and the lock body and shackle.
const QColor amber = QColor::fromRgbF(0.7f, 0.43f, 0.02f);
const QString title = QStringLiteral("セキュアロック！ 金庫に保管しました");

// A shield with a padlock, drawn so the card needs no icon theme.
void drawShieldLock(QPainter& painter, const QRectF& box) {
    // Every coordinate is a fraction of the box, so the shield scales with whatever box it is
    // given.
    const qreal w = box.width(), h = box.height();
    QPainterPath shield;
    shield.moveTo(box.left() + w * 0.5, box.top());
    shield.lineTo(box.right(), box.top() + h * 0.18);
    shield.cubicTo(box.right(), box.top() + h * 0.62, box.left() + w * 0.78, box.bottom() - h * 0.1,
                   box.left() + w * 0.5, box.bottom());
    shield.cubicTo(box.left() + w * 0.22, box.bottom() - h * 0.1, box.left(), box.top() + h * 0.62, box.left(),
                   box.top() + h * 0.18);
    shield.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawPath(shield);
    painter.setBrush(amber);
    // The lock body fills the middle 40% of the width and runs from 45% to 75% of the height.
    const QRectF body(box.left() + w * 0.3, box.top() + h * 0.45, w * 0.4, h * 0.3);
    painter.drawRoundedRect(body, 1.5, 1.5);
    painter.setPen(QPen(amber, w * 0.07));
    painter.setBrush(Qt::NoBrush);
    // Qt angles are in sixteenths of a degree: a span of 180 * 16 from 0 draws the upper
    // half-ellipse used as the shackle.
    painter.drawArc(QRectF(box.left() + w * 0.37, box.top() + h * 0.25, w * 0.26, h * 0.4), 0, 180 * 16);
}

}  // namespace

VaultNotice& VaultNotice::instance() {
    // A QPointer resets to null if the widget is deleted, so the next call builds a fresh notice.
    static QPointer<VaultNotice> notice;
    if (!notice) notice = new VaultNotice();
    return *notice;
}

void VaultNotice::show(const std::string& kind) { instance().showKind(kind); }

QString VaultNotice::messageFor(const std::string& kind) {
    // The kind is placed first, followed by the fixed explanation.
    return QString::fromStdString(kind) +
           QStringLiteral("のキーらしい内容です。中身は表示しません。\n使うときは、保護カードから本人確認して取り出します。");
}

VaultNotice::VaultNotice()
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus),
      hide_(new QTimer(this)),
      fade_(new QPropertyAnimation(this, "windowOpacity", this)),
      translucent_(compositorRunning()) {
    // Shown without taking focus, so the window being pasted into keeps keyboard input.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground, translucent_);
    setWindowTitle(QStringLiteral("Quorvel"));
    setFixedSize(400, 96);
    hide_->setSingleShot(true);
    // setLife later replaces this interval.
    hide_->setInterval(lifeMilliseconds);
    connect(hide_, &QTimer::timeout, this, [this] {
        fade_->setDuration(fadeMilliseconds);
        fade_->setStartValue(1.0);
        fade_->setEndValue(0.0);
        fade_->start();
    });
    // The widget is hidden only when the fade completes; its opacity stays at 0 until the next
    // showKind restores it.
    connect(fade_, &QPropertyAnimation::finished, this, [this] { QWidget::hide(); });
}

void VaultNotice::setLife(int milliseconds) { hide_->setInterval(milliseconds); }

bool VaultNotice::fading() const { return fade_->state() == QAbstractAnimation::Running; }

void VaultNotice::showKind(const std::string& kind) {
    message_ = messageFor(kind);
    // With no screen at all, the card keeps its previous geometry.
    if (auto screen = ScreenGeometry::screenAt(ScreenGeometry::current(), QCursor::pos())) {
        setGeometry(ScreenGeometry::noticeFrame(screen->available));
    }
    // A notice during the fade of the last one stays: the fade stops and the card is whole again.
    fade_->stop();
    setWindowOpacity(1.0);
    QWidget::show();
    raise();
    // Restarting the timer gives every new notice a full life, so two notices 2 s apart keep the
    // card up for 5.5 s in total.
    hide_->start();
    update();
}

void VaultNotice::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1 px border on pixel centres, so it is drawn sharp.
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(QColor(amber.red(), amber.green(), amber.blue(), 128), 1));
    const QColor fill = palette().color(QPalette::Window);
    // An alpha of 235 is used only when a compositor blends the window; otherwise the fill is
    // opaque.
    painter.setBrush(translucent_ ? QColor(fill.red(), fill.green(), fill.blue(), 235) : fill);
    painter.drawRoundedRect(card, 18, 18);

    // A 52 px badge centred vertically: (96 - 52) / 2 = 22 px from the top.
    const QRectF badge(16, (height() - 52) / 2.0, 52, 52);
    painter.setPen(Qt::NoPen);
    painter.setBrush(amber);
    painter.drawRoundedRect(badge, 12, 12);
    // The shield box is 24 x 28 inside the badge.
    drawShieldLock(painter, badge.adjusted(14, 12, -14, -12));

    // textLeft = 16 + 52 + 14 = 82, which leaves a text box 400 - 82 - 16 = 302 wide and 96 - 32 =
    // 64 high.
    const qreal textLeft = badge.right() + 14;
    const QRectF textBox(textLeft, 16, width() - textLeft - 16, height() - 32);
    QFont bold = font();
    bold.setPixelSize(14);
    bold.setBold(true);
    QFont small = font();
    small.setPixelSize(11);
    const QFontMetricsF titleMetrics(bold);
    const QFontMetricsF messageMetrics(small);
    const QRectF messageBounds = messageMetrics.boundingRect(textBox, Qt::TextWordWrap, message_);
    const qreal block = titleMetrics.height() + 4 + messageBounds.height();
    // The title, the 4 px gap and the wrapped message are centred as one block; when they
    // overflow, the block starts at the text box's top rather than above it.
    const qreal top = textBox.top() + std::max<qreal>(0, (textBox.height() - block) / 2);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(bold);
    painter.drawText(QRectF(textLeft, top, textBox.width(), titleMetrics.height()), Qt::AlignLeft | Qt::TextSingleLine,
                     title);
    painter.setFont(small);
    painter.setPen(palette().color(QPalette::PlaceholderText));
    // Plain text: the kind comes from the detector's table, but nothing here interprets markup.
    painter.drawText(QRectF(textLeft, top + titleMetrics.height() + 4, textBox.width(), messageBounds.height()),
                     Qt::AlignLeft | Qt::TextWordWrap, message_);
}

}  // namespace quorvel
