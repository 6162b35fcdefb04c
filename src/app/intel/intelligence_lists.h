#pragma once
#include <QAbstractTableModel>
#include <QStyledItemDelegate>

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/intel/intelligence_library.h"
#include "core/names/name_dictionary.h"

namespace quorvel {

class IntelligenceController;

// The second, smaller line of a two-line row.
inline constexpr int kCaptionRole = Qt::UserRole + 1;
// The id a row stands for (entry, clip or rule id).
inline constexpr int kIdRole = Qt::UserRole + 2;

// Entries of the dictionary filtered by a text: confirmed first, then by observations; at most 300
// rows, the full count kept. Recomputed only when the dictionary's generation or the filter changed.
class EntryListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr std::size_t maxRows = 300;
    using QAbstractListModel::QAbstractListModel;

    // Returns whether the rows changed.
    bool refresh(const IntelligenceController* controller, const QString& filter);
    // The next refresh rebuilds the rows (another controller may sit at a freed one's address).
    void invalidate() { key_.reset(); }
    std::size_t matching() const { return matching_; }
    int rowOf(const std::string& id) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    static std::vector<NameEntry> filtered(const NameDictionary& dictionary, const QString& filter);

private:
    std::vector<NameEntry> rows_;
    std::size_t matching_ = 0;
    std::optional<std::tuple<const void*, std::uint64_t, QString>> key_;
};

// Non-secret clips that the name-aware search matches, ordered by relevance score; at most 100 rows.
class ResultListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr std::size_t maxRows = 100;
    using QAbstractListModel::QAbstractListModel;

    bool refresh(IntelligenceController* controller, const IntelligenceLibrary& library, const QString& query);
    void invalidate() { key_.reset(); }
    // Every match, in order (the ranking takes its first 20).
    const IntelligenceLibrary::Items& results() const { return results_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    IntelligenceLibrary::Items results_;
    std::optional<std::tuple<const void*, std::uint64_t, std::uint64_t, std::uint64_t, QString>> key_;
};

// The learned rules as stored: text, evidence line and the stop or resume button.
class LearnedListModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    void refresh(const IntelligenceController* controller);
    void invalidate() { key_.reset(); }
    const LearnedReplacement& at(int row) const { return rows_.at(static_cast<std::size_t>(row)); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<LearnedReplacement> rows_;
    std::optional<std::pair<const void*, std::uint64_t>> key_;
};

// The rule records of the dictionary filtered by a text. A record that looks like a credential is
// listed with both sides masked, so it can be stopped without being shown.
class RuleListModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr std::string_view masked = "••••••";
    using QAbstractTableModel::QAbstractTableModel;
    void refresh(const IntelligenceController* controller, const QString& filter);
    void invalidate() { key_.reset(); }
    const SharedReplacement& at(int row) const { return rows_.at(static_cast<std::size_t>(row)); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<SharedReplacement> rows_;
    std::vector<bool> hidden_;
    std::optional<std::tuple<const void*, std::uint64_t, QString>> key_;
};

// Draws a row's title with its caption under it in the secondary colour.
class TwoLineDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// Draws a cell as a push button labelled with its text and reports a click on it.
class ButtonDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

Q_SIGNALS:
    void pressed(const QModelIndex& index);
};

}  // namespace quorvel
