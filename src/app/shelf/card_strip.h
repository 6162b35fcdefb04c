#pragma once
#include <QAbstractItemDelegate>
#include <QAbstractListModel>

#include <QString>

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/store/clip_listing.h"

namespace quorvel {

class LibraryModel;

// The card strip's list: the library model's visible clips, taken again as a whole whenever the
// visible list may have changed. Also remembers which image cards asked for their thumbnail at the
// current epoch and which of them got none.
class CardStripModel final : public QAbstractListModel {
    Q_OBJECT
public:
    explicit CardStripModel(LibraryModel& model, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const SharedClip& clip(int row) const { return clips_[static_cast<std::size_t>(row)]; }
    const std::vector<SharedClip>& clips() const { return clips_; }
    // The row of the clip with the id, or -1.
    int rowOf(const std::string& id) const;
    // Takes the model's visible list again.
    void refresh();

    // The image body's state: cached image, a failure to show the fallback, or loading.
    bool thumbnailFailed(const std::string& id) const { return failed_.count(id) != 0; }
    // Starts the thumbnail's load once per clip and epoch; the strip is redrawn when it answers.
    void requestThumbnail(const std::string& id);

signals:
    void thumbnailArrived();

private:
    LibraryModel& model_;
    std::vector<SharedClip> clips_;
    std::unordered_set<std::string> requested_;  // "id#epoch"
    std::unordered_set<std::string> failed_;
};

// Paints one card per row: header in the kind colour, a body fitting the clip, a footer.
class ClipCardDelegate final : public QAbstractItemDelegate {
    Q_OBJECT
public:
    ClipCardDelegate(LibraryModel& model, CardStripModel& strip, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Draws the card of a clip into the rectangle's top-left 220 × 262 area.
    void paintCard(QPainter& painter, const QRect& rect, const ClipMetadata& item, bool selected) const;

private:
    void paintHeader(QPainter& painter, const QRect& band, const ClipMetadata& item) const;
    void paintBody(QPainter& painter, const QRect& band, const ClipMetadata& item) const;
    void paintTextBody(QPainter& painter, const QRect& band, const ClipMetadata& item) const;
    void paintLinkBody(QPainter& painter, const QRect& band, const ClipMetadata& item) const;
    void paintFooter(QPainter& painter, const QRect& band, const ClipMetadata& item) const;

    QString relativeLabel(double timestamp) const;

    LibraryModel& model_;
    CardStripModel& strip_;
    mutable std::unordered_map<double, QString> labels_;
    mutable double labelClock_ = -1;
};

}  // namespace quorvel
