#pragma once
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSet>
#include <QTabBar>
#include <QTextEdit>
#include <QToolButton>
#include <QWidget>

#include <string>
#include <vector>

namespace quorvel::testing {

// Collects every text a person can read in a window: titles, labels, buttons, tool tips, placeholders,
// menu entries, tabs, choices and the rows of lists, of every widget in the tree whether shown now or
// only in another state. What the user typed and a clip's own content (the editor's text) are not the
// program's words and are left out.
class TextWalk {
public:
    struct Seen {
        std::string where;
        QString text;
    };

    // Walks again what an earlier call walked: a window is read anew in each state.
    void window(const QWidget& root, const std::string& name) {
        if (depth_++ == 0) visited_.clear();
        visit(root, name);
        for (const QWidget* child : root.findChildren<QWidget*>()) visit(*child, name);
        --depth_;
    }
    void add(const std::string& where, const QString& text) {
        if (!text.isEmpty()) seen_.push_back({where, text});
    }

    const std::vector<Seen>& seen() const { return seen_; }
    // Whether some text holds `part`.
    bool saw(const QString& part) const {
        for (const auto& s : seen_) {
            if (s.text.contains(part)) return true;
        }
        return false;
    }

private:
    void visit(const QWidget& w, const std::string& window) {
        if (visited_.contains(&w)) return;
        visited_.insert(&w);
        const std::string where = window + " > " + w.metaObject()->className() +
                                  (w.objectName().isEmpty() ? "" : "#" + w.objectName().toStdString());
        if (w.isWindow()) add(where + " title", w.windowTitle());
        add(where + " tool tip", w.toolTip());
        add(where + " status tip", w.statusTip());
        add(where + " what's this", w.whatsThis());
        add(where + " accessible name", w.accessibleName());
        add(where + " accessible description", w.accessibleDescription());
        if (auto* label = qobject_cast<const QLabel*>(&w)) add(where, label->text());
        if (auto* button = qobject_cast<const QAbstractButton*>(&w)) add(where, button->text());
        if (auto* field = qobject_cast<const QLineEdit*>(&w)) add(where + " placeholder", field->placeholderText());
        if (auto* edit = qobject_cast<const QTextEdit*>(&w)) add(where + " placeholder", edit->placeholderText());
        if (auto* edit = qobject_cast<const QPlainTextEdit*>(&w)) add(where + " placeholder", edit->placeholderText());
        if (auto* group = qobject_cast<const QGroupBox*>(&w)) add(where, group->title());
        if (auto* box = qobject_cast<const QComboBox*>(&w)) {
            for (int i = 0; i < box->count(); ++i) add(where + " choice", box->itemText(i));
        }
        if (auto* tabs = qobject_cast<const QTabBar*>(&w)) {
            for (int i = 0; i < tabs->count(); ++i) {
                add(where + " tab", tabs->tabText(i));
                add(where + " tab tool tip", tabs->tabToolTip(i));
            }
        }
        if (auto* view = qobject_cast<const QAbstractItemView*>(&w); view && view->model()) {
            rows(*view->model(), QModelIndex(), where + " row", 0);
        }
        if (auto* button = qobject_cast<const QToolButton*>(&w); button && button->menu()) {
            this->window(*button->menu(), where + " menu");
        }
        if (auto* button = qobject_cast<const QPushButton*>(&w); button && button->menu()) {
            this->window(*button->menu(), where + " menu");
        }
        for (const QAction* action : w.actions()) {
            add(where + " action", action->text());
            add(where + " action tool tip", action->toolTip());
            if (action->menu()) this->window(*action->menu(), where + " > " + action->text().toStdString());
        }
    }

    void rows(const QAbstractItemModel& model, const QModelIndex& parent, const std::string& where, int depth) {
        for (int column = 0; column < model.columnCount(parent); ++column) {
            add(where + " header", model.headerData(column, Qt::Horizontal).toString());
        }
        for (int row = 0; row < model.rowCount(parent); ++row) {
            for (int column = 0; column < model.columnCount(parent); ++column) {
                const QModelIndex index = model.index(row, column, parent);
                for (int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole), int(Qt::AccessibleTextRole),
                                 int(Qt::StatusTipRole), int(Qt::WhatsThisRole)}) {
                    add(where, model.data(index, role).toString());
                }
                if (depth < 3 && model.hasChildren(index)) rows(model, index, where, depth + 1);
            }
        }
    }

    std::vector<Seen> seen_;
    QSet<const QWidget*> visited_;  // within one walk, so that a menu reached twice is read once
    int depth_ = 0;
};

}  // namespace quorvel::testing
