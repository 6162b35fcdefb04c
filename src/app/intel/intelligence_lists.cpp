/*
 * Qt item models and row painters for the dictionary-and-search window. Every model's refresh()
 * builds a key from the controller's address and the generation counters that feed it, plus any
 * filter or query. When that key matches the last one it changes nothing; otherwise it resets the
 * model from the controller's dictionary or the library's clips. TwoLineDelegate draws a title
 * over a smaller caption taken from kCaptionRole. ButtonDelegate draws a push button whose label
 * is the cell's text and emits pressed() for a left click released inside the cell.
 */
#include "app/intel/intelligence_lists.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

#include "app/intel/intelligence_controller.h"
#include "core/util/text.h"

namespace quorvel {
namespace {

// Passes the view's size explicitly, so exactly those bytes are read and the view needs no
// terminating null.
QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Canonical name, then each alias, separated by single spaces: canonical "Foo" with alias "Bar"
// gives "Foo Bar". A filter can therefore match across the space, as "o B" does here.
QString joined(const std::string& first, const std::vector<std::string>& rest) {
    QString text = q(first);
    for (const std::string& item : rest) text += QLatin1Char(' ') + q(item);
    return text;
}

}  // namespace

// ---- Entries ----

std::vector<NameEntry> EntryListModel::filtered(const NameDictionary& dictionary, const QString& filter) {
    // An empty filter keeps every entry; otherwise the match is a case-insensitive substring of
    // the joined names.
    std::vector<NameEntry> kept;
    for (const NameEntry& entry : dictionary.entries) {
        if (filter.isEmpty() || joined(entry.canonical, entry.aliases).contains(filter, Qt::CaseInsensitive)) {
            kept.push_back(entry);
        }
    }
    // Confirmed entries come first, then more observations before fewer. A confirmed entry with 1
    // observation precedes a candidate with 5, and the stable sort keeps dictionary order among
    // ties.
    std::stable_sort(kept.begin(), kept.end(), [](const NameEntry& a, const NameEntry& b) {
        if (a.confirmed != b.confirmed) return a.confirmed;
        return a.observations.size() > b.observations.size();
    });
    return kept;
}

// Answers whether the model was reset. The controller's address is part of the key, so switching
// to another library's controller resets the model even when the generation numbers happen to be
// equal. A null controller leaves the list empty.
bool EntryListModel::refresh(const IntelligenceController* controller, const QString& filter) {
    const auto key = std::make_tuple(static_cast<const void*>(controller),
                                     controller ? controller->dictionaryGeneration() : 0, filter);
    if (key_ == key) return false;
    key_ = key;
    beginResetModel();
    rows_.clear();
    matching_ = 0;
    if (controller) {
        rows_ = filtered(controller->dictionary(), filter);
        // Counted before the cut to maxRows, so the window can tell how many entries matched
        // beyond those shown.
        matching_ = rows_.size();
        if (rows_.size() > maxRows) rows_.resize(maxRows);
    }
    endResetModel();
    return true;
}

// Searches only the rows kept; an entry that the filter removed or that fell past maxRows gives
// -1.
int EntryListModel::rowOf(const std::string& id) const {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].id == id) return static_cast<int>(i);
    }
    return -1;
}

// A flat list: a valid parent has no children.
int EntryListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant EntryListModel::data(const QModelIndex& index, int role) const {
    // Guards against an index left over from before the last reset.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const NameEntry& entry = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
            return q(entry.canonical);
        case kCaptionRole:
            // For example "3件の履歴 · 確定" for a confirmed entry with three observations.
            return QString::number(entry.observations.size()) + QStringLiteral("件の履歴 · ") +
                   (entry.confirmed ? QStringLiteral("確定") : QStringLiteral("候補"));
        case kIdRole:
            return q(entry.id);
        default:
            return {};
    }
}

// ---- Search results ----

bool ResultListModel::refresh(IntelligenceController* controller, const IntelligenceLibrary& library,
                              const QString& query) {
    // The search index depends on the dictionary and the order on the scores, so both generations
    // belong in the key beside the library's items and the query.
    const auto key = std::make_tuple(static_cast<const void*>(controller), library.itemsGeneration(),
                                     controller ? controller->dictionaryGeneration() : 0,
                                     controller ? controller->scoresGeneration() : 0, query);
    if (key_ == key) return false;
    key_ = key;
    beginResetModel();
    results_.clear();
    if (controller) {
        const std::string text = query.toStdString();
        // The predicate's index is built once per dictionary, so repeated queries do not rebuild
        // it.
        const auto matches = controller->searchPredicate(text);
        for (const auto& item : library.items()) {
            // Secret clips are never matched, so they never appear in the results.
            if (item->isSecret) continue;
            // Title and text are joined by a space, so a query can match across their boundary.
            if (matches(item->title.str() + " " + item->text.str())) results_.push_back(item);
        }
        const auto& scores = controller->scores();
        // Without scores the library's order stands. With scores, higher comes first and unscored
        // clips count as 0. Given scores {a: 0.9}, clip a leads and the rest keep library order
        // because the sort is stable.
        if (!scores.empty()) {
            auto score = [&](const PackedClip& item) {
                const auto found = scores.find(item.id.str());
                return found == scores.end() ? 0.0 : found->second;
            };
            std::stable_sort(results_.begin(), results_.end(),
                             [&](const auto& a, const auto& b) { return score(*a) > score(*b); });
        }
    }
    endResetModel();
    return true;
}

int ResultListModel::rowCount(const QModelIndex& parent) const {
    // results_ keeps every match, but only the first maxRows are exposed, which also bounds what
    // data() reads.
    return parent.isValid() ? 0 : static_cast<int>(std::min(results_.size(), maxRows));
}

QVariant ResultListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const PackedClip& item = *results_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
            // An untitled clip shows the first 80 characters of its text as the title line; the
            // caption shows up to 160.
            return q(item.title.empty() ? Text::prefixCharacters(item.text, 80) : item.title.str());
        case kCaptionRole:
            return q(Text::prefixCharacters(item.text, 160));
        case kIdRole:
            return q(item.id);
        default:
            return {};
    }
}

// ---- Learned rules ----

void LearnedListModel::refresh(const IntelligenceController* controller) {
    // No filter here, so only the controller and its dictionary generation decide whether to
    // reset.
    const auto key = std::make_pair(static_cast<const void*>(controller),
                                    controller ? controller->dictionaryGeneration() : 0);
    if (key_ == key) return;
    key_ = key;
    beginResetModel();
    // A null controller empties the list.
    rows_ = controller ? controller->dictionary().learned : std::vector<LearnedReplacement>{};
    endResetModel();
}

int LearnedListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

// Column 0 shows the rule and its caption; column 1 is the button label.
int LearnedListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant LearnedListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const LearnedReplacement& rule = rows_[static_cast<std::size_t>(index.row())];
    // Answered for both columns, so a press on the button column can find its rule.
    if (role == kIdRole) return q(rule.id());
    if (index.column() == 1) {
        // The label names the action: a stopped rule offers 再開 (resume), any other offers 停止
        // (stop).
        if (role == Qt::DisplayRole) return rule.stopped ? QStringLiteral("再開") : QStringLiteral("停止");
        return {};
    }
    switch (role) {
        case Qt::DisplayRole:
            return q(rule.rule.original()) + QStringLiteral(" → ") + q(rule.rule.replacement());
        case kCaptionRole: {
            // Stopped outranks active, so a stopped rule reads 停止 whatever its active flag says.
            const QString state = rule.stopped  ? QStringLiteral("停止")
                                  : rule.active ? QStringLiteral("自動登録")
                                                : QStringLiteral("保留");
            return QString::number(rule.sources.size()) + QStringLiteral("件の根拠 · ") + state;
        }
        default:
            return {};
    }
}

// ---- Rule records ----

void RuleListModel::refresh(const IntelligenceController* controller, const QString& filter) {
    const auto key = std::make_tuple(static_cast<const void*>(controller),
                                     controller ? controller->dictionaryGeneration() : 0, filter);
    if (key_ == key) return;
    key_ = key;
    beginResetModel();
    rows_.clear();
    hidden_.clear();
    if (controller) {
        // Each kept record is moved into rows_, and hidden_ gets the matching flag at the same
        // index.
        for (SharedReplacement& record : controller->dictionary().ruleRecords()) {
            const bool secret = NameDictionary::ruleLooksSecret(record.rule);
            // A masked row is found by its masked text only, so a search cannot probe its sides.
            const QString searched = secret ? q(masked) + QLatin1Char(' ') + q(masked)
                                            : q(record.rule.original()) + QLatin1Char(' ') + q(record.rule.replacement());
            // The filter sees only the masked text for a secret row, so typing part of its hidden
            // sides never keeps it.
            if (!filter.isEmpty() && !searched.contains(filter, Qt::CaseInsensitive)) continue;
            rows_.push_back(std::move(record));
            hidden_.push_back(secret);
        }
    }
    endResetModel();
}

int RuleListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

// Original, arrow, replacement, and the button label.
int RuleListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 4; }

QVariant RuleListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const auto row = static_cast<std::size_t>(index.row());
    const SharedReplacement& record = rows_[row];
    if (role == kIdRole) return q(record.id());
    // Only the id and the display text are answered; every other role is empty.
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
        case 0:
            return hidden_[row] ? q(masked) : q(record.rule.original());
        case 1:
            return QStringLiteral("→");
        case 2:
            if (hidden_[row]) return q(masked);
            // An empty replacement means the original is removed, shown as （削除）.
            return record.rule.replacement().empty() ? QStringLiteral("（削除）") : q(record.rule.replacement());
        default:
            // An enabled rule offers 停止 (stop), a disabled one 再開 (resume).
            return record.enabled ? QStringLiteral("停止") : QStringLiteral("再開");
    }
}

// ---- Delegates ----

void TwoLineDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The style draws the background, selection and focus with the text cleared; both lines are
    // then painted by hand below.
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    item.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);

    // Text is inset 6 px from the left and right and 3 px from the top and bottom.
    const QRect area = option.rect.adjusted(6, 3, -6, -3);
    const bool selected = option.state & QStyle::State_Selected;
    painter->save();
    QFont title = option.font;
    painter->setFont(title);
    painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    const QFontMetrics titleMetrics(title);
    // simplified() folds newlines and runs of spaces into one line before eliding to the row's
    // width.
    const QString first = titleMetrics.elidedText(index.data(Qt::DisplayRole).toString().simplified(),
                                                  Qt::ElideRight, area.width());
    painter->drawText(QRect(area.left(), area.top(), area.width(), titleMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, first);
    QFont caption = option.font;
    // The caption uses 85% of the base size; sizeHint() uses the same factor, so the two lines fit
    // the row.
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    painter->setFont(caption);
    painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::PlaceholderText));
    const QFontMetrics captionMetrics(caption);
    const QString second = captionMetrics.elidedText(index.data(kCaptionRole).toString().simplified(),
                                                     Qt::ElideRight, area.width());
    // The caption starts 1 px below the title line.
    painter->drawText(QRect(area.left(), area.top() + titleMetrics.height() + 1, area.width(), captionMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, second);
    painter->restore();
}

QSize TwoLineDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    QFont caption = option.font;
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    // Title height plus caption height plus 8 px (two 3 px insets, the 1 px gap and 1 px spare). A
    // 16 px title and 14 px caption give a 38 px row.
    return {120, QFontMetrics(option.font).height() + QFontMetrics(caption).height() + 8};
}

void ButtonDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionButton button;
    // The button sits 4 px in from the sides and 3 px from the top and bottom.
    button.rect = option.rect.adjusted(4, 3, -4, -3);
    button.text = index.data(Qt::DisplayRole).toString();
    // Always drawn enabled and raised; no pressed look is shown.
    button.state = QStyle::State_Enabled | QStyle::State_Raised;
    button.palette = option.palette;
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_PushButton, &button, painter, widget);
}

QSize ButtonDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QFontMetrics metrics(option.font);
    // Text width plus 32 px, and text height plus 14 px, leaving room for the 4 px and 3 px insets
    // and the style's frame.
    return {metrics.horizontalAdvance(index.data(Qt::DisplayRole).toString()) + 32, metrics.height() + 14};
}

bool ButtonDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) {
    // Only a left-button release inside the cell counts and is consumed; any other event returns
    // false and goes on to the view.
    if (event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && option.rect.contains(mouse->position().toPoint())) {
            Q_EMIT pressed(index);
            return true;
        }
    }
    return false;
}

}  // namespace quorvel
