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

// The card strip's list: the library model's visible clips, taken again as a whole (shared, not
// copied) whenever the visible list may have changed. The view is handed a page of rows at a time and
// asks for more as it scrolls to the end, so a reset over a large library costs the view one page.
// Also remembers which image cards asked for their thumbnail at the current epoch and which of them
// got none.
class CardStripModel final : public QAbstractListModel {
    Q_OBJECT
public:
    explicit CardStripModel(LibraryModel& model, QObject* parent = nullptr);

    // Rows handed to the view at a time.
    static constexpr int pageRows = 200;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    const SharedClip& clip(int row) const { return (*clips_)[static_cast<std::size_t>(row)]; }
    const std::vector<SharedClip>& clips() const { return *clips_; }
    // The row of the clip with the id, or -1; rows up to it are handed to the view first.
    int rowOf(const std::string& id);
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
    void showRowsUpTo(std::size_t row);

    ClipListing clips_;
    std::size_t shown_ = 0;  // rows the view has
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
