#pragma once
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

#include "core/clip/clip_metadata.h"
#include "core/clip/pinboard.h"

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QMessageBox;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QStackedWidget;
class QToolButton;
class QVariantAnimation;

namespace quorvel {

class CardStripModel;
class ClipCardDelegate;
class DesktopSettings;
class LibraryModel;
class NameDialog;
class ShelfKeyFilter;

// The shelf: top bar with search, board bar and menu; the horizontal strip of cards; the footer
// with recording state, counts, status, key hint and the copy and paste buttons; a privacy notice in
// place of all of it while the history is hidden. Holds no library data: it shows the model and
// calls its operations and action callbacks. The shelf panel hosts it; its keys are handled by an
// event filter on the shelf and its children.
class ShelfView final : public QWidget {
    Q_OBJECT
public:
    // `translucent`: a compositor blends the panel with what lies below; nothing means ask X.
    explicit ShelfView(LibraryModel& model, std::optional<bool> translucent = std::nullopt, QWidget* parent = nullptr);
    ~ShelfView() override;

    LibraryModel& model() const { return model_; }
    QLineEdit* searchField() const { return search_; }
    QListView* strip() const { return strip_; }
    CardStripModel* stripModel() const { return stripModel_; }
    ClipCardDelegate* cardDelegate() const { return delegate_; }
    QMenu* mainMenu() const { return menu_; }
    // The open alert of the error, the board or the label dialog; null when none is open.
    QMessageBox* errorAlert() const { return errorAlert_; }
    NameDialog* nameDialog() const { return nameDialog_; }
    bool showsPrivacyNotice() const;
    bool translucent() const { return translucent_; }

    // The context menu of a card and of a board chip (none for the whole history).
    std::unique_ptr<QMenu> cardMenu(const ClipMetadata& item);
    std::unique_ptr<QMenu> boardMenu(const std::optional<std::string>& boardID);
    // The chips of the board bar, "すべて" first.
    QList<QToolButton*> boardChips() const;

    // Opens the new-board, rename and label alerts (the card and chip menus call these).
    void openNewBoard();
    void openRenameBoard(const Pinboard& board);
    void openLabel(const ClipMetadata& item);

    // Selects the card of a click: the search field lets go of the focus first.
    void selectCard(const std::string& id);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildPrivacyNotice();
    QWidget* buildContent();
    QWidget* buildTopBar();
    QWidget* buildFooter();
    void rebuildBoardBar();
    void updateFooter();
    void updateSubtitle();
    void updatePrivacy();
    void updateError();
    void refreshStrip();
    void repairSelection();
    void scrollToSelection();
    void openCardMenu(const QPoint& position);
    void footerCopy(bool paste);
    void installKeys(QWidget* widget);

    LibraryModel& model_;
    DesktopSettings& settings_;
    bool translucent_ = false;
    ShelfKeyFilter* keys_ = nullptr;

    QStackedLayout* pages_ = nullptr;
    QWidget* privacy_ = nullptr;
    QWidget* content_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QLineEdit* search_ = nullptr;
    QAction* clearSearch_ = nullptr;
    QScrollArea* boardScroll_ = nullptr;
    QWidget* boardBar_ = nullptr;
    QHBoxLayout* boardLayout_ = nullptr;
    QMenu* menu_ = nullptr;
    QMenu* kindMenu_ = nullptr;
    QAction* pauseAction_ = nullptr;
    QStackedWidget* stripPages_ = nullptr;
    QListView* strip_ = nullptr;
    CardStripModel* stripModel_ = nullptr;
    ClipCardDelegate* delegate_ = nullptr;
    QLabel* emptySymbol_ = nullptr;
    QLabel* emptyHeadline_ = nullptr;
    QLabel* emptyHint_ = nullptr;
    QWidget* dot_ = nullptr;
    QLabel* recording_ = nullptr;
    QPushButton* update_ = nullptr;
    QLabel* counts_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* hint_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* paste_ = nullptr;
    QMessageBox* errorAlert_ = nullptr;
    NameDialog* nameDialog_ = nullptr;
    QVariantAnimation* scroll_ = nullptr;
    std::optional<Pinboard> renameTarget_;
    QString boardName_;
    bool closingError_ = false;
};

}  // namespace quorvel
