/*
 * Supplies the card strip's list model and the delegate that paints each card. CardStripModel
 * holds the library's visible listing and hands it to the view in pages, growing the shown count
 * through fetchMore or rowOf; refresh swaps in a new listing under a model reset. ClipCardDelegate
 * paints one card from its row's clip metadata in a fixed order: a cached frame with shadow, then
 * the header, body and footer bands, then an outline over them. Painting leans on function-static
 * caches of fonts, laid-out text and shape pixmaps, and image bodies start thumbnail loads through
 * the strip model.
 */
#include "app/shelf/card_strip.h"

#include <algorithm>
#include <functional>

#include <QFontDatabase>
#include <QHash>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QStaticText>
#include <QTextLayout>
#include <QUrl>

#include "app/library/library_model.h"
#include "app/library/link_previews.h"
#include "app/library/thumbnail_cache.h"
#include "app/settings/desktop_settings.h"
#include "app/shelf/card_style.h"
#include "app/shelf/shelf_icons.h"
#include "app/shelf/shelf_texts.h"

namespace quorvel {

namespace {

// Fonts are made once: resolving a font on every paint costs more than drawing the card.
const QFont& systemFont(int points, QFont::Weight weight = QFont::Normal) {
    // The key packs size and weight: 14 with DemiBold (600) gives 14600; weights stay below 1000,
    // so two sizes never share a key. The `points` value is applied as a pixel size.
    static QHash<int, QFont> fonts;
    const int key = points * 1000 + weight;
    auto found = fonts.find(key);
    if (found == fonts.end()) {
        QFont font = QGuiApplication::font();
        font.setPixelSize(points);
        font.setWeight(weight);
        found = fonts.insert(key, font);
    }
    return *found;
}

// A text laid out in lines of one width, at most some number, the last one elided: laying text out
// costs more than drawing a card, and the strip paints the same cards again as it scrolls.
struct LaidOutLines {
    std::vector<QStaticText> lines;
    std::vector<int> tops;  // each line's top, from the box's top
    int height = 0;
};

// The returned reference points into a static hash, so a caller must finish with it before the
// next call, which may grow or clear the hash. The cache is dropped whole at 2048 entries, not
// evicted one by one.
const LaidOutLines& laidOut(const QSize& box, const QString& text, const QFont& font, int maxLines, int extraSpacing) {
    static QHash<QString, LaidOutLines> cache;
    // Everything that changes the layout goes before the newline, and the text goes after it, so
    // equal texts in different boxes or fonts get separate entries.
    QString key = QStringLiteral("%1|%2|%3|%4|%5\n").arg(font.key()).arg(box.width()).arg(box.height()).arg(maxLines).arg(extraSpacing);
    key += text;
    if (auto found = cache.constFind(key); found != cache.constEnd()) return *found;
    if (cache.size() >= 2048) cache.clear();

    LaidOutLines out;
    QString flat = text;
    // Tabs are expanded to four spaces before layout, so they take a fixed width.
    flat.replace(QLatin1Char('\t'), QLatin1String("    "));
    QTextLayout layout(flat, font);
    QTextOption textOption;
    textOption.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(textOption);
    const QFontMetrics metrics(font);
    int y = 0;
    layout.beginLayout();
    // Each pass lays out one line. It stops when the text runs out, when another line would not
    // fit the box's height, or after the line marked last.
    for (int lineNumber = 0; lineNumber < maxLines; ++lineNumber) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(box.width());
        // The line is created before the height check, but one that would overflow the box is not
        // drawn: with a 17-pixel font, a box 10 pixels tall gets no lines.
        if (y + metrics.height() > box.height()) break;
        QString shown = flat.mid(line.textStart(), line.textLength());
        const bool last = lineNumber == maxLines - 1 || y + 2 * metrics.height() + extraSpacing > box.height();
        // Only a last line that leaves text unshown is elided. It takes the rest of the text from
        // its start up to the next newline and adds an ellipsis. elidedText then trims that to the
        // width, so the mark of more text stays even when the rest fits.
        if (last && line.textStart() + line.textLength() < flat.size()) {
            shown = metrics.elidedText(flat.mid(line.textStart()).section(QLatin1Char('\n'), 0, 0) + QChar(0x2026),
                                       Qt::ElideRight, box.width());
        }
        while (shown.endsWith(QLatin1Char('\n'))) shown.chop(1);
        QStaticText drawn(shown);
        drawn.setTextFormat(Qt::PlainText);  // text from the clipboard is never interpreted
        drawn.prepare(QTransform(), font);
        out.lines.push_back(std::move(drawn));
        out.tops.push_back(y);
        // Every line advances by the font's height plus the spacing, not by the layout line's own
        // height, so the pitch is uniform.
        y += metrics.height() + extraSpacing;
        if (last) break;
    }
    layout.endLayout();
    // The height includes the spacing after the last line: three 17-pixel lines with spacing 4
    // give 63.
    out.height = y;
    return *cache.insert(key, std::move(out));
}

// Draws the text in lines of the rectangle's width, at most `maxLines`, the last one elided;
// answers the height used. Text is drawn as it stands, never interpreted.
int drawLines(QPainter& painter, const QRect& rect, const QString& text, const QFont& font, const QColor& color,
              int maxLines, Qt::Alignment alignment = Qt::AlignLeft, int extraSpacing = 0) {
    // Empty text or a zero line limit draws nothing, answers 0 and adds no cache entry.
    if (text.isEmpty() || maxLines <= 0) return 0;
    const LaidOutLines& lines = laidOut(rect.size(), text, font, maxLines, extraSpacing);
    painter.setFont(font);
    painter.setPen(color);
    for (std::size_t i = 0; i < lines.lines.size(); ++i) {
        const QStaticText& line = lines.lines[i];
        qreal x = rect.left();
        // Alignment uses each prepared line's own width: a 100-pixel line in a 188-pixel rect is
        // shifted by 44 when centred.
        if (alignment & Qt::AlignHCenter) x += (rect.width() - line.size().width()) / 2;
        if (alignment & Qt::AlignRight) x += rect.width() - line.size().width();
        painter.drawStaticText(QPointF(x, rect.top() + lines.tops[i]), line);
    }
    return lines.height;
}

QColor secondary() { return QColor(60, 60, 67, 153); }

}  // namespace

// ---- Strip model ----

CardStripModel::CardStripModel(LibraryModel& model, QObject* parent) : QAbstractListModel(parent), model_(model) {
    // The view starts with one page: min(listing size, 200) rows.
    clips_ = model_.visibleListing();
    shown_ = std::min(clips_->size(), static_cast<std::size_t>(pageRows));
}

// The list is flat: any valid parent has no rows.
int CardStripModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : static_cast<int>(shown_); }

bool CardStripModel::canFetchMore(const QModelIndex& parent) const { return !parent.isValid() && shown_ < clips_->size(); }

void CardStripModel::fetchMore(const QModelIndex& parent) {
    // One more page is asked for: with 200 rows shown, rows up to 399 are requested, and
    // showRowsUpTo clamps that to the listing, e.g. 350 rows for 350 clips.
    if (!parent.isValid()) showRowsUpTo(shown_ + pageRows - 1);
}

void CardStripModel::showRowsUpTo(std::size_t row) {
    const std::size_t wanted = std::min(clips_->size(), row + 1);
    // Asking for rows the view already has emits nothing.
    if (wanted <= shown_) return;
    // Only the count handed to the view grows; the listing itself is untouched, so the insert
    // signals cover exactly rows shown_ through wanted−1.
    beginInsertRows({}, static_cast<int>(shown_), static_cast<int>(wanted - 1));
    shown_ = wanted;
    endInsertRows();
}

QVariant CardStripModel::data(const QModelIndex& index, int role) const {
    // Rows in the listing but beyond the shown count answer nothing.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const PackedClip& item = *(*clips_)[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        // The spoken and shown text is the kind name and a comma, then either a fixed protected
        // wording or the title (the text when there is no title) cut to 80 UTF-16 units. A
        // protected clip's title and text never appear here.
        QString text = CardStyle::name(item.kind) + QStringLiteral("、");
        if (item.isSecret) return text + QStringLiteral("保護された項目");
        const std::string_view source = item.title.empty() ? item.text.view() : item.title.view();
        return text + QString::fromUtf8(source.data(), static_cast<qsizetype>(source.size())).left(80);
    }
    if (role == Qt::UserRole) return QString::fromUtf8(item.id.data(), static_cast<qsizetype>(item.id.size()));
    return {};
}

// The search runs over the whole listing, not just the shown rows, and the first match wins.
// Finding a row extends the shown rows to it, so the returned row is valid in the view.
int CardStripModel::rowOf(const std::string& id) {
    const auto& clips = *clips_;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        if (clips[i]->id != id) continue;
        showRowsUpTo(i);
        return static_cast<int>(i);
    }
    return -1;
}

// The reset brings the shown count back to one page, whatever had been fetched before.
void CardStripModel::refresh() {
    beginResetModel();
    clips_ = model_.visibleListing();
    shown_ = std::min(clips_->size(), static_cast<std::size_t>(pageRows));
    endResetModel();
}

void CardStripModel::requestThumbnail(const std::string& id) {
    // The epoch in the key lets the same clip be requested again once the thumbnail epoch changes;
    // within one epoch, repeated paints cost only this set lookup.
    const std::string key = id + "#" + std::to_string(model_.thumbnailEpoch());
    if (!requested_.insert(key).second) return;
    // The result handler runs with this model as context. A success removes an earlier failure for
    // the id, a failure records it, and either outcome emits thumbnailArrived. The failure set is
    // keyed by id alone, not by epoch.
    QCoro::connect(model_.thumbnails().image(id), this, [this, id](std::optional<QImage> image) {
        if (image) {
            failed_.erase(id);
        } else {
            failed_.insert(id);
        }
        emit thumbnailArrived();
    });
}

// ---- Card painting ----

ClipCardDelegate::ClipCardDelegate(LibraryModel& model, CardStripModel& strip, QObject* parent)
    : QAbstractItemDelegate(parent), model_(model), strip_(strip) {}

// Every row gets the same size, whatever its clip.
QSize ClipCardDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return {CardStyle::cardWidth, CardStyle::cardHeight};
}

void ClipCardDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= strip_.rowCount()) return;
    // The metadata is copied out of the shared clip for each paint.
    const ClipMetadata item = strip_.clip(index.row())->metadata();
    const auto& selectedID = model_.selectedID();
    // The strip gives each card its full height; the card sits in the middle of it.
    const QRect area(option.rect.left(), option.rect.top() + (option.rect.height() - CardStyle::cardHeight) / 2,
                     CardStyle::cardWidth, CardStyle::cardHeight);
    // A card counts as selected only when the model has a selected id equal to this clip's.
    paintCard(*painter, area, item, selectedID && *selectedID == item.id);
}

namespace {

// Shapes are drawn once per size, colour and pixel ratio and then copied: filling an antialiased
// path hands its spans to the raster engine's threads, which costs more than the whole rest of a card.
constexpr int kShadowMargin = 12;

// The size and pixel ratio join the caller's key, so each scale factor gets its own pixmap; the
// cache is dropped whole at 256 entries. The image is in device pixels: 244 × 286 at ratio 2 is
// 488 × 572.
QPixmap cachedShape(const QString& key, QSizeF size, qreal ratio, const std::function<void(QPainter&)>& draw) {
    static QHash<QString, QPixmap> cache;
    const QString fullKey = key + QStringLiteral("@%1x%2/%3").arg(size.width()).arg(size.height()).arg(ratio);
    if (auto found = cache.constFind(fullKey); found != cache.constEnd()) return *found;
    if (cache.size() >= 256) cache.clear();
    QImage image((size * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter);
    painter.end();
    return *cache.insert(fullKey, QPixmap::fromImage(image));
}

// The shadow and the white face, with the shadow's margin around the card.
QPixmap cardFrame(QSizeF size, bool selected, qreal ratio) {
    // The pixmap is the card plus a 12-pixel margin on each side: a 220 × 262 card gives 244 ×
    // 286.
    const QSizeF full(size.width() + 2 * kShadowMargin, size.height() + 2 * kShadowMargin);
    return cachedShape(QStringLiteral("frame/%1").arg(selected), full, ratio, [&](QPainter& painter) {
        const QRectF card(kShadowMargin, kShadowMargin, size.width(), size.height());
        const int shadowRadius = selected ? 8 : 4;
        const qreal shadowOpacity = selected ? 0.15 : 0.05;
        // Concentric rings shifted 4 pixels down build the shadow: radius 8 gives spreads 8, 6, 4,
        // 2 and radius 4 gives 4, 2. Each ring's alpha is 255·opacity/(radius/2), which rounds to
        // 10 when selected and 6 otherwise, so the overlaps darken towards the card.
        for (int spread = shadowRadius; spread > 0; spread -= 2) {
            QPainterPath shadow;
            shadow.addRoundedRect(card.translated(0, 4).adjusted(-spread / 2.0, -spread / 2.0, spread / 2.0, spread / 2.0),
                                  16 + spread / 2.0, 16 + spread / 2.0);
            painter.fillPath(shadow, QColor(0, 0, 0, qRound(255 * shadowOpacity / (shadowRadius / 2.0))));
        }
        QPainterPath face;
        face.addRoundedRect(card, 16, 16);
        // The face is filled last and covers the inner part of the rings.
        painter.fillPath(face, QColor(255, 255, 255));
    });
}

// The outline drawn over the card's contents: the accent when selected, a faint line otherwise.
QPixmap cardOutline(QSizeF size, bool selected, const QColor& accent, qreal ratio) {
    // The colour's rgba is part of the key, so a new highlight colour gets its own pixmap.
    const QColor color = selected ? accent : QColor(0, 0, 0, 18);
    return cachedShape(QStringLiteral("outline/%1/%2").arg(selected).arg(color.rgba()), size, ratio, [&](QPainter& painter) {
        const qreal width = selected ? 3 : 1;
        painter.setPen(QPen(color, width));
        painter.setBrush(Qt::NoBrush);
        // The rectangle is inset by half the pen width, so a 3-pixel stroke (inset 1.5) stays
        // inside the pixmap.
        painter.drawRoundedRect(QRectF(QPointF(), size).adjusted(width / 2, width / 2, -width / 2, -width / 2), 16, 16);
    });
}

// The header's band: rounded at the top like the card, square where the body begins.
QPixmap headerTab(QSizeF size, const QColor& tint, qreal ratio) {
    // The two top corners are 16-pixel-radius arcs matching the face's corner radius; the bottom
    // edge stays square where the body begins.
    return cachedShape(QStringLiteral("tab/%1").arg(tint.rgba()), size, ratio, [&](QPainter& painter) {
        const QRectF r(QPointF(), size);
        QPainterPath tab;
        tab.moveTo(r.left(), r.bottom());
        tab.lineTo(r.left(), r.top() + 16);
        tab.arcTo(QRectF(r.left(), r.top(), 32, 32), 180, -90);
        tab.lineTo(r.right() - 16, r.top());
        tab.arcTo(QRectF(r.right() - 32, r.top(), 32, 32), 90, -90);
        tab.lineTo(r.right(), r.bottom());
        tab.closeSubpath();
        painter.fillPath(tab, tint);
    });
}

}  // namespace

void ClipCardDelegate::paintCard(QPainter& painter, const QRect& rect, const ClipMetadata& item, bool selected) const {
    painter.save();
    // An unselected card is drawn 2 % smaller about its centre; its contents keep their scale.
    const QRectF full(rect.left(), rect.top(), CardStyle::cardWidth, CardStyle::cardHeight);
    // The numbers behind the smaller card: 220 × 262 × 0.98 is 215.6 × 256.76, centred on the full
    // rectangle and rounded by toRect.
    const qreal scale = selected ? 1.0 : 0.98;
    QRectF card(0, 0, full.width() * scale, full.height() * scale);
    card.moveCenter(full.center());
    const QRect area = card.toRect();
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // The frame is drawn 12 pixels up and left so its shadow margin falls around the card area.
    painter.drawPixmap(QPointF(area.left() - kShadowMargin, area.top() - kShadowMargin),
                       cardFrame(area.size(), selected, ratio));

    const QRect header(area.left(), area.top(), area.width(), CardStyle::headerHeight);
    const QRect footer(area.left(), area.bottom() + 1 - CardStyle::footerHeight, area.width(), CardStyle::footerHeight);
    // The body is what lies between the 62-pixel header and the 30-pixel footer: 170 pixels for a
    // selected card, a few fewer for a scaled one.
    const QRect body(area.left(), header.bottom() + 1, area.width(), footer.top() - header.bottom() - 1);
    // Antialiasing is switched on only after the frame pixmap, for the bands' own drawing;
    // restore() at the end undoes it.
    painter.setRenderHint(QPainter::Antialiasing);
    paintHeader(painter, header, item);
    paintBody(painter, body, item);
    paintFooter(painter, footer, item);

    const QColor accent = QGuiApplication::palette().color(QPalette::Highlight);
    // The outline is drawn after the bands so it covers the edges of a full-bleed image body.
    painter.drawPixmap(area.topLeft(), cardOutline(area.size(), selected, accent, ratio));
    painter.restore();
}

QString ClipCardDelegate::relativeLabel(double timestamp) const {
    // The labels change only with the model's clock; formatting one is slow enough to show.
    if (labelClock_ != model_.clock()) {
        labels_.clear();
        labelClock_ = model_.clock();
    }
    auto found = labels_.find(timestamp);
    if (found == labels_.end()) {
        // Entries are keyed by the exact timestamp value, and the map is dropped whole past 4096
        // entries.
        if (labels_.size() > 4096) labels_.clear();
        found = labels_.emplace(timestamp, QString::fromStdString(model_.relativeLabel(timestamp))).first;
    }
    return found->second;
}

void ClipCardDelegate::paintHeader(QPainter& painter, const QRect& band, const ClipMetadata& item) const {
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    painter.drawPixmap(band.topLeft(), headerTab(band.size(), CardStyle::tint(item.kind), ratio));
    // Text is inset 14 pixels on each side, and 32 pixels at the right are kept clear for the
    // 24-pixel symbol.
    const QRect content = band.adjusted(14, 14, -14, -14);
    painter.setPen(Qt::white);
    const QFont nameFont = systemFont(14, QFont::DemiBold);
    const QFont ageFont = systemFont(10);
    const int nameHeight = QFontMetrics(nameFont).height();
    const int ageHeight = QFontMetrics(ageFont).height();
    // The name, a 3-pixel gap and the age line form one block centred vertically in the inset
    // band.
    const int top = content.top() + (content.height() - nameHeight - 3 - ageHeight) / 2;
    const QRect textArea(content.left(), top, content.width() - 32, nameHeight + 3 + ageHeight);
    painter.setFont(nameFont);
    painter.drawText(QRect(textArea.left(), textArea.top(), textArea.width(), nameHeight),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, CardStyle::name(item.kind));
    painter.setFont(ageFont);
    painter.setPen(QColor(255, 255, 255, 204));
    painter.drawText(QRect(textArea.left(), textArea.top() + nameHeight + 3, textArea.width(), ageHeight),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     relativeLabel(item.timestamp));
    const QPixmap symbol = ShelfIcons::pixmap(CardStyle::headerSymbol(item), 24, Qt::white);
    // The symbol sits at the inset band's right edge, centred vertically.
    painter.drawPixmap(content.right() - 24, content.center().y() - 12, symbol);
}

void ClipCardDelegate::paintBody(QPainter& painter, const QRect& band, const ClipMetadata& item) const {
    // A protected card shows only its title, never its text. Its block is a 42-pixel lock, a
    // 12-pixel gap, two title lines, another 12-pixel gap and one hint line.
    if (item.isSecret) {
        const QColor tint = CardStyle::tint(item.kind);
        const QRect content = band.adjusted(16, 16, -16, -16);
        const QFont titleFont = systemFont(14, QFont::DemiBold);
        const QFont hintFont = systemFont(11);
        const int titleHeight = QFontMetrics(titleFont).height() * 2;
        const int total = 42 + 12 + titleHeight + 12 + QFontMetrics(hintFont).height();
        // qMax keeps the block from starting above the content when it is taller than the band.
        int y = content.top() + qMax(0, (content.height() - total) / 2);
        painter.drawPixmap(content.center().x() - 21, y, ShelfIcons::pixmap(QStringLiteral("lock-shield-outline"), 42, tint));
        y += 42 + 12;
        drawLines(painter, QRect(content.left(), y, content.width(), titleHeight), QString::fromStdString(item.title),
                  titleFont, QColor(20, 20, 20), 2, Qt::AlignHCenter);
        y += titleHeight + 12;
        painter.setFont(hintFont);
        painter.setPen(secondary());
        painter.drawText(QRect(content.left(), y, content.width(), QFontMetrics(hintFont).height()),
                         Qt::AlignHCenter | Qt::TextSingleLine, QStringLiteral("本人確認してコピー"));
        return;
    }
    if (item.kind == "image" && !item.missingPayload) {
        // A cached thumbnail is drawn to cover the whole body, clipped to it.
        if (auto image = model_.thumbnails().cached(item.id)) {
            // Scaled to fill, centre kept.
            const QSize scaled = image->size().scaled(band.size(), Qt::KeepAspectRatioByExpanding);
            const QRect target(band.center().x() - scaled.width() / 2 + 1, band.center().y() - scaled.height() / 2 + 1,
                               scaled.width(), scaled.height());
            painter.save();
            painter.setClipRect(band, Qt::IntersectClip);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(target, *image);
            painter.restore();
            return;
        }
        // requestThumbnail is not const, hence the cast inside this const paint path; repeats
        // within one epoch return at once, so each repaint may call it.
        auto& strip = const_cast<CardStripModel&>(strip_);
        strip.requestThumbnail(item.id);
        // A failed thumbnail falls back to the text body; until the request answers, a faint fill
        // stands in.
        if (!strip_.thumbnailFailed(item.id)) {
            painter.fillRect(band, QColor(0, 0, 0, 10));
            return;
        }
        paintTextBody(painter, band, item);
        return;
    }
    // Links take their own body even with a missing payload, because this test comes before the
    // missing-payload one.
    if (item.kind == "link") {
        paintLinkBody(painter, band, item);
        return;
    }
    if (item.missingPayload) {
        const QFont captionFont = systemFont(11);
        // The block is a 34-pixel icon, a 12-pixel gap and the caption, centred; the caption's
        // y+46 is 34+12.
        const int total = 34 + 12 + QFontMetrics(captionFont).height();
        const int y = band.top() + (band.height() - total) / 2;
        painter.drawPixmap(band.center().x() - 17, y, ShelfIcons::pixmap(QStringLiteral("cloud-down"), 34, QColor(40, 40, 40)));
        painter.setFont(captionFont);
        painter.setPen(QColor(40, 40, 40));
        painter.drawText(QRect(band.left() + 8, y + 46, band.width() - 16, QFontMetrics(captionFont).height()),
                         Qt::AlignHCenter | Qt::TextSingleLine, QStringLiteral("本文が保存されていません"));
        return;
    }
    paintTextBody(painter, band, item);
}

void ClipCardDelegate::paintTextBody(QPainter& painter, const QRect& band, const ClipMetadata& item) const {
    const QRect content = band.adjusted(16, 16, -16, -16);
    int y = content.top();
    const bool hasTitle = !item.title.empty();
    if (hasTitle) {
        // The title gets up to 3 lines; its height plus a 10-pixel gap moves the preview text
        // down.
        y += drawLines(painter, QRect(content.left(), y, content.width(), content.bottom() - y + 1),
                       QString::fromStdString(item.title), systemFont(15, QFont::DemiBold), QColor(20, 20, 20), 3);
        y += 10;
    }
    const auto& display = model_.cardText(item);
    // A clip without text shows its kind name and a fixed suffix instead of the model's preview.
    const QString text = item.text.empty() ? CardStyle::name(item.kind) + QStringLiteral("データ")
                                           : QString::fromStdString(display.preview);
    // The fixed-pitch font is resolved once, at the first text body painted.
    static const QFont mono = [] {
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPixelSize(13);
        return font;
    }();
    const QFont& font = display.monospaced ? mono : systemFont(13);
    drawLines(painter, QRect(content.left(), y, content.width(), content.bottom() - y + 1), text, font,
              QColor(30, 30, 30), hasTitle ? 6 : 9, Qt::AlignLeft, 4);
}

void ClipCardDelegate::paintLinkBody(QPainter& painter, const QRect& band, const ClipMetadata& item) const {
    const auto& settings = model_.preferences();
    auto& previews = model_.linkPreviews();
    // Coming on screen asks for the page title; the cache decides whether and once.
    previews.fetch(item.id, item.text, settings.generateLinkPreviews() && settings.showHistoryDuringSharing());
    const auto preview = settings.generateLinkPreviews() ? previews.value(item.id) : std::nullopt;

    const QRect content = band.adjusted(16, 16, -16, -16);
    int y = content.top();
    painter.drawPixmap(content.left(), y, ShelfIcons::pixmap(QStringLiteral("globe"), 28, QColor(0, 122, 255)));
    y += 28 + 10;
    QString title;
    int titleLines = 3;
    // A fetched page title gets 4 lines; the clip's own title gets 3.
    if (preview) {
        title = QString::fromStdString(preview->title);
        titleLines = 4;
    } else if (!item.title.empty()) {
        title = QString::fromStdString(item.title);
    }
    if (!title.isEmpty()) {
        y += drawLines(painter, QRect(content.left(), y, content.width(), content.bottom() - y + 1), title,
                       systemFont(15, QFont::DemiBold), QColor(20, 20, 20), titleLines);
        y += 10;
    }
    QString address = QString::fromStdString(item.text);
    if (preview) {
        // With a preview, the address is cut to its host when it parses strictly and has one;
        // otherwise the full text stays.
        const QUrl url(address, QUrl::StrictMode);
        if (url.isValid() && !url.host().isEmpty()) address = url.host();
    }
    drawLines(painter, QRect(content.left(), y, content.width(), content.bottom() - y + 1), address, systemFont(12),
              secondary(), 5);
}

void ClipCardDelegate::paintFooter(QPainter& painter, const QRect& band, const ClipMetadata& item) const {
    const QRect content = band.adjusted(12, 0, -12, 0);
    const QFont font = systemFont(10);
    const QColor color = secondary();
    const QString symbol = item.boardID ? QStringLiteral("pin") : QStringLiteral("squares");
    // A pin marks a clip on a board and squares one in the history; the 9-pixel icon is centred
    // vertically, 4 pixels above the middle.
    painter.drawPixmap(content.left(), content.center().y() - 4, ShelfIcons::pixmap(symbol, 9, color));
    // The character count is computed only for text clips; other kinds pass 0, which footerDetail
    // ignores.
    const QString detail = CardStyle::footerDetail(item, item.kind == "text" ? model_.cardText(item).count : 0);
    painter.setFont(font);
    painter.setPen(color);
    const QFontMetrics metrics(font);
    const int detailWidth = detail.isEmpty() ? 0 : metrics.horizontalAdvance(detail);
    const QRect detailRect(content.right() - detailWidth, content.top(), detailWidth, content.height());
    const QString source =
        item.source.empty() ? QString::fromUtf8(ShelfTexts::thisMachine) : QString::fromStdString(item.source);
    // The source starts 14 pixels in, past the icon, and ends 5 pixels before the detail; with no
    // detail it runs to 5 pixels short of the right edge, elided to fit.
    const QRect sourceRect(content.left() + 14, content.top(), detailRect.left() - content.left() - 14 - 5, content.height());
    painter.drawText(sourceRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     metrics.elidedText(source, Qt::ElideRight, sourceRect.width()));
    if (!detail.isEmpty()) painter.drawText(detailRect, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, detail);
}

}  // namespace quorvel
