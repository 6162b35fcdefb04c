/*
 * Builds the shelf panel and keeps it in step with LibraryModel and DesktopSettings. A stacked
 * layout holds a privacy notice and the content page. The content stacks a top bar (search field,
 * board chips, menu), a horizontal card strip or an empty-state page, and a footer with recording
 * state, counts, key hint and copy and paste buttons. Model and settings signals call
 * refreshStrip, repairSelection, updateFooter, rebuildBoardBar, updatePrivacy and updateError,
 * which read the model afresh each time. Board names and labels go through one NameDialog at a
 * time, model errors through one window-modal alert, and keys through a ShelfKeyFilter installed
 * on the view and its children.
 */
#include "app/shelf/shelf_view.h"

#include <QActionGroup>
#include <QApplication>
#include <QDesktopServices>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QToolButton>
#include <QUrl>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include "app/library/library_model.h"
#include "app/library/link_previews.h"
#include "app/settings/desktop_settings.h"
#include "app/shelf/card_menu.h"
#include "app/shelf/card_strip.h"
#include "app/shelf/card_style.h"
#include "app/shelf/name_dialog.h"
#include "app/shelf/shelf_icons.h"
#include "app/shelf/shelf_keys.h"
#include "app/shelf/shelf_texts.h"
#include "platform/carbon_keys.h"
#include "platform/x11_compositor.h"

namespace quorvel {

namespace {

const QColor kSecondary(60, 60, 67, 160);
const QColor kBlue(0, 122, 255);
const QColor kOrange(255, 149, 0);

// The rows share the panel's 382 px: the search field, the cards and the footer keep their full size,
// and the paddings above the top bar and below the footer are what gives way to make them fit.
constexpr int kTopPadding = 12;
// Shared by the search field, the board scroll area and the top bar itself, which is 12 + 34 = 46
// px tall.
constexpr int kBarHeight = 34;
constexpr int kRowSpacing = 16;
// The footer is 20 + 8 = 28 px: its buttons are 20 px high, and the padding is its bottom contents
// margin.
constexpr int kFooterHeight = 20;
constexpr int kBottomPadding = 8;

// Every label built here is plain text, so model strings such as board names or status lines never
// render as markup. The colour is set through the WindowText palette role.
QLabel* plainLabel(const QString& text, int pixels, QWidget* parent, QFont::Weight weight = QFont::Normal,
                   const QColor& color = QColor(20, 20, 20)) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// Icon buttons take no focus, so clicking one leaves focus in the search field or the strip.
QToolButton* iconButton(const QString& icon, int size, const QColor& color, const QString& help, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setIcon(ShelfIcons::icon(icon, color, size));
    button->setIconSize(QSize(size, size));
    button->setAutoRaise(true);
    button->setToolTip(help);
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 2px; }"));
    return button;
}

// A 6 px filled circle. updateFooter sets its colour and then calls update(), since assigning the
// field alone doesn't repaint.
class Dot final : public QWidget {
public:
    explicit Dot(QWidget* parent) : QWidget(parent) { setFixedSize(6, 6); }
    QColor color = kBlue;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(rect());
    }
};

}  // namespace

ShelfView::ShelfView(LibraryModel& model, std::optional<bool> translucent, QWidget* parent)
    : QWidget(parent), model_(model), settings_(model.preferences()) {
    // Without an explicit choice, translucency follows whether a compositor is running. paintEvent
    // reads translucent_ to pick the fill.
    translucent_ = translucent ? *translucent : compositorRunning();
    setObjectName(QStringLiteral("shelfView"));
    setAttribute(Qt::WA_TranslucentBackground, translucent_);
    // The filter is created here but installed at the end, once the child widgets it must watch
    // exist.
    keys_ = new ShelfKeyFilter(model_, this);

    // Page 0 is the privacy notice and page 1 the content. showsPrivacyNotice compares the current
    // widget rather than an index.
    pages_ = new QStackedLayout(this);
    privacy_ = buildPrivacyNotice();
    content_ = buildContent();
    pages_->addWidget(privacy_);
    pages_->addWidget(content_);

    // Item changes refresh the cards and footer but keep the selection. The query, board and
    // filter changes below also reset the selection to the first visible card.
    connect(&model_, &LibraryModel::itemsChanged, this, [this] {
        refreshStrip();
        updateFooter();
    });
    connect(&model_, &LibraryModel::remoteSearchIDsChanged, this, [this] {
        refreshStrip();
        updateFooter();
    });
    for (auto signal : {&LibraryModel::queryChanged, &LibraryModel::selectedBoardChanged, &LibraryModel::filterChanged}) {
        connect(&model_, signal, this, [this] {
            refreshStrip();
            repairSelection();
            updateFooter();
        });
    }
    // A second handler for queryChanged mirrors the query into the search field. The comparison
    // skips setText when the change came from typing, since setText would move the cursor to the
    // end. setText doesn't emit textEdited, so this never loops back into setQuery.
    connect(&model_, &LibraryModel::queryChanged, this, [this] {
        const QString text = QString::fromStdString(model_.query());
        if (search_->text() != text) search_->setText(text);
        clearSearch_->setVisible(!text.isEmpty());
    });
    connect(&model_, &LibraryModel::boardsChanged, this, &ShelfView::rebuildBoardBar);
    // selectedBoardChanged also runs the strip handler above. Rebuilding the bar restyles the
    // chips for the new selection.
    connect(&model_, &LibraryModel::selectedBoardChanged, this, &ShelfView::rebuildBoardBar);
    // The view keeps no selection of its own, so a new selected ID only repaints the viewport for
    // the delegate and then scrolls the card into view.
    connect(&model_, &LibraryModel::selectedIDChanged, this, [this] {
        strip_->viewport()->update();
        updateFooter();
        scrollToSelection();
    });
    for (auto signal : {&LibraryModel::statusChanged, &LibraryModel::pausedChanged,
                        &LibraryModel::availableUpdateChanged}) {
        connect(&model_, signal, this, &ShelfView::updateFooter);
    }
    connect(&model_, &LibraryModel::errorChanged, this, &ShelfView::updateError);
    // These change only how cards are drawn, so the viewport is repainted without refreshing the
    // strip model.
    for (auto signal : {&LibraryModel::thumbnailEpochChanged, &LibraryModel::clockChanged}) {
        connect(&model_, signal, strip_->viewport(), qOverload<>(&QWidget::update));
    }
    connect(&model_.linkPreviews(), &LinkPreviews::valuesChanged, strip_->viewport(), qOverload<>(&QWidget::update));
    connect(&settings_, &DesktopSettings::generateLinkPreviewsChanged, strip_->viewport(), qOverload<>(&QWidget::update));
    connect(&settings_, &DesktopSettings::shortcutChanged, this, &ShelfView::updateFooter);
    connect(&settings_, &DesktopSettings::showHistoryDuringSharingChanged, this, &ShelfView::updatePrivacy);
    // Refreshes only the strip model, without the empty-state, selection or footer work of
    // refreshStrip.
    connect(&model_, &LibraryModel::aboutToSwitchStore, this, [this] { stripModel_->refresh(); });

    // Brings every part into line with the current state once, since the signals above fire only
    // on later changes.
    rebuildBoardBar();
    updateSubtitle();
    updateFooter();
    updatePrivacy();
    installKeys(this);
}

ShelfView::~ShelfView() = default;

// Covers the view and every widget that exists at call time. Chips made later by rebuildBoardBar
// install the filter themselves.
void ShelfView::installKeys(QWidget* widget) {
    widget->installEventFilter(keys_);
    // Not on the menus: Return, Escape and the arrows there choose from and close the menu.
    for (QWidget* child : widget->findChildren<QWidget*>()) {
        if (!qobject_cast<QMenu*>(child)) child->installEventFilter(keys_);
    }
}

bool ShelfView::showsPrivacyNotice() const { return pages_->currentWidget() == privacy_; }

// ---- Building ----

QWidget* ShelfView::buildPrivacyNotice() {
    // The page shown while history is hidden during screen sharing. Its two buttons only call the
    // model's settings and close actions, each one when set.
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("privacyNotice"));
    auto* layout = new QVBoxLayout(page);
    layout->setSpacing(18);
    layout->addStretch();
    auto* symbol = new QLabel(page);
    symbol->setPixmap(ShelfIcons::pixmap(QStringLiteral("eye-slash"), 34, QColor(30, 30, 30)));
    symbol->setAlignment(Qt::AlignCenter);
    layout->addWidget(symbol);
    auto* title = plainLabel(QStringLiteral("履歴の表示を保護しています"), 22, page);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    auto* note = plainLabel(QStringLiteral("共有が終わったら、設定の「画面共有中に表示」をオンに戻してください。"), 12, page);
    note->setAlignment(Qt::AlignCenter);
    layout->addWidget(note);
    auto* openSettings = new QPushButton(QStringLiteral("設定を開く"), page);
    openSettings->setObjectName(QStringLiteral("privacySettingsButton"));
    auto* close = new QPushButton(QStringLiteral("閉じる"), page);
    close->setObjectName(QStringLiteral("privacyCloseButton"));
    for (auto* button : {openSettings, close}) {
        button->setFocusPolicy(Qt::NoFocus);
        layout->addWidget(button, 0, Qt::AlignCenter);
    }
    layout->addStretch();
    connect(openSettings, &QPushButton::clicked, this, [this] {
        if (model_.openSettingsAction) model_.openSettingsAction();
    });
    connect(close, &QPushButton::clicked, this, [this] {
        if (model_.closeAction) model_.closeAction();
    });
    return page;
}

// Stacks the top bar, the strip page and the footer, with kRowSpacing between them and no outer
// margins.
QWidget* ShelfView::buildContent() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("shelfContent"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kRowSpacing);
    layout->addWidget(buildTopBar());

    stripPages_ = new QStackedWidget(page);
    strip_ = new QListView(stripPages_);
    strip_->setObjectName(QStringLiteral("cardStrip"));
    strip_->setFlow(QListView::LeftToRight);
    strip_->setWrapping(false);
    strip_->setUniformItemSizes(true);
    strip_->setSpacing(CardStyle::cardSpacing / 2);
    // The model's selected ID is the only selection, and clicks set it through selectCard.
    strip_->setSelectionMode(QAbstractItemView::NoSelection);
    strip_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    strip_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip_->setFrameShape(QFrame::NoFrame);
    strip_->setMouseTracking(false);
    strip_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Click focus lets a click on the strip take focus from the search field.
    strip_->setFocusPolicy(Qt::ClickFocus);
    strip_->setContextMenuPolicy(Qt::CustomContextMenu);
    strip_->setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
    strip_->viewport()->setAutoFillBackground(false);
    // The list's spacing surrounds every card, above and below it too.
    strip_->setFixedHeight(CardStyle::cardHeight + CardStyle::cardSpacing);
    // The strip model and the delegate are children of strip_ and both read LibraryModel. Rows map
    // to clips through stripModel_->clip(row).
    stripModel_ = new CardStripModel(model_, strip_);
    delegate_ = new ClipCardDelegate(model_, *stripModel_, strip_);
    strip_->setModel(stripModel_);
    strip_->setItemDelegate(delegate_);
    connect(stripModel_, &CardStripModel::thumbnailArrived, strip_->viewport(), qOverload<>(&QWidget::update));
    // A click selects by clip ID through selectCard, which also moves focus off the search field.
    connect(strip_, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (index.isValid()) selectCard(stripModel_->clip(index.row())->id.str());
    });
    // A double click selects the card and copies it without pasting. The metadata is taken by
    // value before selectCard runs.
    connect(strip_, &QListView::doubleClicked, this, [this](const QModelIndex& index) {
        if (!index.isValid()) return;
        const ClipMetadata item = stripModel_->clip(index.row())->metadata();
        selectCard(item.id);
        if (model_.copyAction) model_.copyAction(item, false, false);
    });
    connect(strip_, &QListView::customContextMenuRequested, this, &ShelfView::openCardMenu);
    stripPages_->addWidget(strip_);

    // Page 1 of stripPages_. refreshStrip fills its symbol and texts whenever the strip has no
    // rows.
    auto* empty = new QWidget(stripPages_);
    empty->setObjectName(QStringLiteral("emptyState"));
    auto* emptyLayout = new QVBoxLayout(empty);
    emptyLayout->setSpacing(12);
    emptyLayout->addStretch();
    emptySymbol_ = new QLabel(empty);
    emptySymbol_->setAlignment(Qt::AlignCenter);
    emptyHeadline_ = plainLabel(QString(), 15, empty, QFont::DemiBold);
    emptyHeadline_->setObjectName(QStringLiteral("emptyHeadline"));
    emptyHint_ = plainLabel(QString(), 11, empty, QFont::Normal, kSecondary);
    emptyHint_->setObjectName(QStringLiteral("emptyHint"));
    for (auto* label : {emptySymbol_, emptyHeadline_, emptyHint_}) {
        label->setAlignment(Qt::AlignCenter);
        emptyLayout->addWidget(label);
    }
    emptyLayout->addStretch();
    stripPages_->addWidget(empty);
    // The empty page takes the strip's fixed height, so switching pages never moves the footer.
    stripPages_->setFixedHeight(strip_->height());
    // The side margins are 24 px less the list's spacing, because the list adds its own spacing
    // around the cards and the top bar and footer use 24 px margins.
    stripPages_->setContentsMargins(24 - CardStyle::cardSpacing / 2, 0, 24 - CardStyle::cardSpacing / 2, 0);
    layout->addWidget(stripPages_);

    layout->addWidget(buildFooter());
    refreshStrip();
    return page;
}

QWidget* ShelfView::buildTopBar() {
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    // The fixed height includes the top padding, applied as the top contents margin, so the
    // controls sit in the lower 34 px.
    bar->setFixedHeight(kTopPadding + kBarHeight);
    row->setContentsMargins(24, kTopPadding, 24, 0);
    row->setSpacing(12);

    auto* logo = new QLabel(bar);
    logo->setPixmap(ShelfIcons::pixmap(QStringLiteral("squares-dashed"), 23, kBlue));
    row->addWidget(logo);

    auto* titleBlock = new QVBoxLayout;
    titleBlock->setSpacing(0);
    titleBlock->addWidget(plainLabel(QStringLiteral("Quorvel"), 15, bar, QFont::Bold));
    subtitle_ = plainLabel(QString(), 10, bar, QFont::Normal, kSecondary);
    subtitle_->setObjectName(QStringLiteral("subtitle"));
    titleBlock->addWidget(subtitle_);
    row->addLayout(titleBlock);

    search_ = new QLineEdit(bar);
    search_->setObjectName(QStringLiteral("searchField"));
    search_->setPlaceholderText(QStringLiteral("履歴を検索"));
    search_->setFixedSize(240, kBarHeight);
    search_->setFrame(false);
    // The leading icon only decorates. The trailing clear action is visible only while the query
    // is non-empty, both here and in the queryChanged handler.
    search_->addAction(ShelfIcons::icon(QStringLiteral("search"), kSecondary), QLineEdit::LeadingPosition);
    clearSearch_ = search_->addAction(ShelfIcons::icon(QStringLiteral("xmark-circle"), kSecondary), QLineEdit::TrailingPosition);
    clearSearch_->setObjectName(QStringLiteral("clearSearch"));
    clearSearch_->setVisible(!model_.query().empty());
    search_->setText(QString::fromStdString(model_.query()));
    search_->setStyleSheet(QStringLiteral(
        "QLineEdit { background: rgba(255,255,255,166); border-radius: 10px; padding: 0 8px; font-size: 13px; }"));
    // textEdited fires only on user edits, not on the setText calls that mirror the model. The
    // query therefore flows from field to model when the user types, and from model to field
    // otherwise.
    connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.setQuery(text.toStdString()); });
    connect(clearSearch_, &QAction::triggered, this, [this] { model_.setQuery(std::string()); });
    row->addWidget(search_);

    boardScroll_ = new QScrollArea(bar);
    boardScroll_->setObjectName(QStringLiteral("boardBar"));
    boardScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    boardScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    boardScroll_->setFrameShape(QFrame::NoFrame);
    boardScroll_->setWidgetResizable(true);
    boardScroll_->setFixedHeight(kBarHeight);
    // The second selector reaches the scroll area's viewport and the board bar inside it, so the
    // chips sit on the panel's own background.
    boardScroll_->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    // Created without a parent; setWidget below reparents it into the scroll area.
    boardBar_ = new QWidget;
    boardLayout_ = new QHBoxLayout(boardBar_);
    boardLayout_->setContentsMargins(0, 0, 0, 0);
    boardLayout_->setSpacing(8);
    boardScroll_->setWidget(boardBar_);
    // Stretch 1 gives the board chips all the width the fixed-size controls leave over. Extra
    // chips scroll, with no scroll bars shown.
    row->addWidget(boardScroll_, 1);

    auto* newBoard = iconButton(QStringLiteral("plus"), 16, QColor(30, 30, 30), QStringLiteral("ボードを作成"), bar);
    newBoard->setObjectName(QStringLiteral("newBoardButton"));
    connect(newBoard, &QToolButton::clicked, this, &ShelfView::openNewBoard);
    row->addWidget(newBoard);

    auto* menuButton = iconButton(QStringLiteral("ellipsis"), 19, QColor(30, 30, 30), QString(), bar);
    menuButton->setObjectName(QStringLiteral("menuButton"));
    menuButton->setPopupMode(QToolButton::InstantPopup);
    // Appends to the style from iconButton to hide the drop-down arrow that an InstantPopup button
    // would draw.
    menuButton->setStyleSheet(menuButton->styleSheet() +
                              QStringLiteral(" QToolButton::menu-indicator { image: none; width: 0; }"));
    menu_ = new QMenu(menuButton);
    menu_->setObjectName(QStringLiteral("shelfMenu"));
    kindMenu_ = menu_->addMenu(QStringLiteral("種類"));
    auto* kinds = new QActionGroup(kindMenu_);
    // Each pair is the shown label and the filter value. The value is stored as the action's data
    // and passed to setFilter.
    const std::pair<const char*, const char*> choices[] = {{"すべての種類", "all"}, {"テキスト", "text"},
                                                           {"リンク", "link"},       {"画像", "image"},
                                                           {"ファイル", "file"},     {"保護された項目", "secret"}};
    for (const auto& [shown, value] : choices) {
        QAction* action = kindMenu_->addAction(QString::fromUtf8(shown));
        action->setCheckable(true);
        action->setData(QString::fromUtf8(value));
        kinds->addAction(action);
        connect(action, &QAction::triggered, this, [this, value = std::string(value)] { model_.setFilter(value); });
    }
    // Checks the action whose data equals the model's filter. It runs once now and again on every
    // filterChanged, so filters set elsewhere show here too; kindMenu_ as context ends the
    // connection with the menu.
    auto syncKinds = [this, kinds] {
        for (QAction* action : kinds->actions()) {
            action->setChecked(action->data().toString().toStdString() == model_.filter());
        }
    };
    syncKinds();
    connect(&model_, &LibraryModel::filterChanged, kindMenu_, syncKinds);
    menu_->addSeparator();
    pauseAction_ = menu_->addAction(QStringLiteral("記録を一時停止"));
    pauseAction_->setCheckable(true);
    pauseAction_->setChecked(model_.paused());
    // triggered carries the new check state. The pausedChanged connection puts the check back in
    // step when pausing changes elsewhere.
    connect(pauseAction_, &QAction::triggered, this, [this](bool checked) { model_.setPaused(checked); });
    connect(&model_, &LibraryModel::pausedChanged, pauseAction_, [this] { pauseAction_->setChecked(model_.paused()); });
    connect(menu_->addAction(QStringLiteral("設定")), &QAction::triggered, this, [this] {
        if (model_.openSettingsAction) model_.openSettingsAction();
    });
    connect(menu_->addAction(QStringLiteral("辞書と検索")), &QAction::triggered, this, [this] {
        if (model_.openIntelligenceAction) model_.openIntelligenceAction();
    });
    connect(menu_->addAction(QStringLiteral("ゴミ箱を復元")), &QAction::triggered, this, [this] { model_.restoreAll(); });
    menu_->addSeparator();
    // Quits the whole application, not just the shelf.
    connect(menu_->addAction(QStringLiteral("終了")), &QAction::triggered, qApp, &QCoreApplication::quit);
    menuButton->setMenu(menu_);
    row->addWidget(menuButton);

    auto* close = iconButton(QStringLiteral("xmark"), 14, QColor(30, 30, 30), QStringLiteral("閉じる（Esc）"), bar);
    close->setObjectName(QStringLiteral("closeButton"));
    connect(close, &QToolButton::clicked, this, [this] {
        if (model_.closeAction) model_.closeAction();
    });
    row->addWidget(close);
    return bar;
}

QWidget* ShelfView::buildFooter() {
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    // Left to right, the footer holds the dot, the recording state, the update link, the counts,
    // the status, a stretch, the key hint, and copy and paste. updateFooter fills every text; none
    // is set here.
    bar->setFixedHeight(kFooterHeight + kBottomPadding);
    row->setContentsMargins(24, 0, 24, kBottomPadding);
    row->setSpacing(14);
    dot_ = new Dot(bar);
    row->addWidget(dot_);
    recording_ = plainLabel(QString(), 11, bar);
    recording_->setObjectName(QStringLiteral("recordingState"));
    row->addWidget(recording_);
    update_ = new QPushButton(bar);
    update_->setObjectName(QStringLiteral("updateLink"));
    update_->setFlat(true);
    update_->setCursor(Qt::PointingHandCursor);
    update_->setFocusPolicy(Qt::NoFocus);
    update_->setToolTip(QStringLiteral("ダウンロードページを開きます。入れ替えは手動です。"));
    update_->setStyleSheet(QStringLiteral("QPushButton { color: rgb(0,122,255); border: none; font-size: 11px; padding: 0; }"));
    // Reads the announcement when clicked, so the link opens the current announcement, or nothing
    // if it has gone.
    connect(update_, &QPushButton::clicked, this, [this] {
        const auto& announcement = model_.availableUpdate();
        if (!announcement) return;
        const QUrl url(QString::fromStdString(announcement->url), QUrl::StrictMode);
        // Only a web page over https leaves the shelf; any other scheme could start a program.
        if (url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty()) {
            QDesktopServices::openUrl(url);
        }
    });
    row->addWidget(update_);
    counts_ = plainLabel(QString(), 11, bar, QFont::Normal, kSecondary);
    counts_->setObjectName(QStringLiteral("counts"));
    row->addWidget(counts_);
    status_ = plainLabel(QString(), 11, bar, QFont::Normal, kBlue);
    status_->setObjectName(QStringLiteral("statusText"));
    row->addWidget(status_, 0);
    row->addStretch(1);
    hint_ = plainLabel(QString(), 10, bar, QFont::Normal, kSecondary);
    hint_->setObjectName(QStringLiteral("keyHint"));
    row->addWidget(hint_);
    copy_ = new QPushButton(QString::fromUtf8(ShelfTexts::copyButton), bar);
    copy_->setObjectName(QStringLiteral("copyButton"));
    copy_->setStyleSheet(QStringLiteral(
        "QPushButton { background: rgb(0,122,255); color: white; border-radius: 5px; padding: 3px 10px; font-size: 11px; }"
        "QPushButton:disabled { background: rgba(0,122,255,90); }"));
    paste_ = new QPushButton(QStringLiteral("貼り付け"), bar);
    paste_->setObjectName(QStringLiteral("pasteButton"));
    paste_->setStyleSheet(QStringLiteral(
        "QPushButton { background: white; color: black; border: 1px solid rgba(0,0,0,40); border-radius: 5px;"
        " padding: 3px 10px; font-size: 11px; } QPushButton:disabled { color: rgba(0,0,0,90); }"));
    // Both buttons take the 20 px footer height and no focus. Both call footerCopy, differing only
    // in the paste flag.
    for (auto* button : {copy_, paste_}) {
        button->setFocusPolicy(Qt::NoFocus);
        button->setFixedHeight(kFooterHeight);
        row->addWidget(button);
    }
    connect(copy_, &QPushButton::clicked, this, [this] { footerCopy(false); });
    connect(paste_, &QPushButton::clicked, this, [this] { footerCopy(true); });
    return bar;
}

// ---- Board bar ----

QList<QToolButton*> ShelfView::boardChips() const { return boardBar_->findChildren<QToolButton*>(); }

// Empties the layout, chips and trailing stretch alike, then builds an All chip and one chip per
// board. Chips are removed with deleteLater because this can run inside a chip's own clicked
// signal: the click sets the selected board, which emits selectedBoardChanged, which calls here.
void ShelfView::rebuildBoardBar() {
    while (QLayoutItem* item = boardLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) widget->deleteLater();
        delete item;
    }
    auto addChip = [this](const QString& title, const std::optional<std::string>& id, const QColor& color) {
        // The All chip has no ID, so it is selected exactly when the model has no selected board.
        const bool selected = model_.selectedBoard() == id;
        auto* chip = new QToolButton(boardBar_);
        chip->setObjectName(id ? QStringLiteral("boardChip") : QStringLiteral("allBoardsChip"));
        // The object name and the boardID property (empty for All) tell the All chip from board
        // chips.
        chip->setProperty("boardID", id ? QString::fromStdString(*id) : QString());
        chip->setText(plainActionText(title));
        // Boards get a 7 px dot in the board's colour; the All chip gets an 11 px clock.
        chip->setIcon(id ? ShelfIcons::icon(QStringLiteral("circle"), color, 7) : ShelfIcons::icon(QStringLiteral("clock"), color, 11));
        chip->setIconSize(id ? QSize(7, 7) : QSize(11, 11));
        chip->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        chip->setCheckable(false);
        chip->setFocusPolicy(Qt::NoFocus);
        chip->setProperty("selected", selected);
        // Selected chips get weight 600 and a faint dark background; others get weight 400 and no
        // background.
        chip->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 14px; padding: 6px 12px;"
                                           " font-size: 12px; font-weight: %1; background: %2; color: rgb(20,20,20); }")
                                .arg(selected ? 600 : 400)
                                .arg(selected ? QStringLiteral("rgba(0,0,0,26)") : QStringLiteral("transparent")));
        chip->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(chip, &QToolButton::clicked, this, [this, id] { model_.setSelectedBoard(id); });
        // boardMenu returns an empty menu for the All chip and for protected boards, so no menu
        // opens there. The menu lives until exec returns.
        connect(chip, &QToolButton::customContextMenuRequested, this, [this, chip, id](const QPoint& position) {
            auto menu = boardMenu(id);
            if (!menu->isEmpty()) menu->exec(chip->mapToGlobal(position));
        });
        // Chips are rebuilt after installKeys ran, so each one installs the key filter itself.
        chip->installEventFilter(keys_);
        boardLayout_->addWidget(chip);
    };
    addChip(QStringLiteral("すべて"), std::nullopt, kSecondary);
    for (const auto& board : model_.boards()) {
        addChip(QString::fromStdString(board.name), board.id, CardStyle::boardColor(board.color));
    }
    // The stretch keeps the chips packed to the left when they don't fill the bar.
    boardLayout_->addStretch(1);
}

std::unique_ptr<QMenu> ShelfView::boardMenu(const std::optional<std::string>& boardID) {
    // Adds one rename action only when the ID names an existing, unprotected board. The board is
    // captured by value for the dialog.
    auto menu = std::make_unique<QMenu>();
    if (!boardID) return menu;
    for (const auto& board : model_.boards()) {
        if (board.id != *boardID || board.isProtected()) continue;
        connect(menu->addAction(QStringLiteral("名前を変更")), &QAction::triggered, this,
                [this, board] { openRenameBoard(board); });
        break;
    }
    return menu;
}

void ShelfView::openNewBoard() {
    // Each name dialog replaces any open one, so nameDialog_ holds at most one. For a new board
    // the field starts empty.
    boardName_.clear();
    delete nameDialog_;
    nameDialog_ = new NameDialog(QStringLiteral("ボードを作成"), QStringLiteral("名前"), QStringLiteral("作成"), this);
    nameDialog_->setText(boardName_);
    auto* dialog = nameDialog_;
    // finished fires inside the dialog, so the dialog is removed with deleteLater. nameDialog_ is
    // cleared only if no newer dialog has replaced it. Accepted text goes to newBoard as typed.
    connect(dialog, &QDialog::finished, this, [this, dialog](int result) {
        boardName_ = dialog->text();
        if (nameDialog_ == dialog) nameDialog_ = nullptr;
        dialog->deleteLater();
        if (result == QDialog::Accepted) model_.newBoard(boardName_.toStdString());
    });
    // open() shows the window-modal dialog and returns at once; the result arrives through
    // finished.
    dialog->open();
}

void ShelfView::openRenameBoard(const Pinboard& board) {
    // The board is kept in renameTarget_ and its name prefilled, so a board named Work opens with
    // Work in the field.
    renameTarget_ = board;
    boardName_ = QString::fromStdString(board.name);
    delete nameDialog_;
    nameDialog_ = new NameDialog(QStringLiteral("ボード名を変更"), QStringLiteral("名前"), QStringLiteral("保存"), this);
    nameDialog_->setText(boardName_);
    auto* dialog = nameDialog_;
    connect(dialog, &QDialog::finished, this, [this, dialog](int result) {
        boardName_ = dialog->text();
        if (nameDialog_ == dialog) nameDialog_ = nullptr;
        dialog->deleteLater();
        // std::exchange hands the target over and clears renameTarget_. Each dialog's result
        // therefore renames at most once, and only while a target is set.
        const auto target = std::exchange(renameTarget_, std::nullopt);
        if (result == QDialog::Accepted && target) model_.renameBoard(*target, boardName_.toStdString());
    });
    dialog->open();
}

void ShelfView::openLabel(const ClipMetadata& item) {
    // The same dialog flow serves a clip's label, prefilled with its title. The clip's metadata is
    // captured by value, so the label goes to that clip even if the selection changes meanwhile.
    delete nameDialog_;
    nameDialog_ = new NameDialog(QStringLiteral("ラベルを編集"), QStringLiteral("ラベル"), QStringLiteral("保存"), this);
    nameDialog_->setText(QString::fromStdString(item.title));
    auto* dialog = nameDialog_;
    connect(dialog, &QDialog::finished, this, [this, dialog, item](int result) {
        const QString text = dialog->text();
        if (nameDialog_ == dialog) nameDialog_ = nullptr;
        dialog->deleteLater();
        if (result == QDialog::Accepted) model_.label(item, text.toStdString());
    });
    dialog->open();
}

// ---- Cards ----

std::unique_ptr<QMenu> ShelfView::cardMenu(const ClipMetadata& item) {
    auto menu = std::make_unique<QMenu>();
    const std::string id = item.id;
    // fillCardMenu gets two callbacks: one selects this card by ID, the other opens the label
    // dialog for it.
    fillCardMenu(*menu, model_, item, [this, id] { selectCard(id); }, [this, item] { openLabel(item); });
    return menu;
}

void ShelfView::openCardMenu(const QPoint& position) {
    // The position is in viewport coordinates, as for any scroll area's custom context menu, hence
    // indexAt and mapToGlobal on the viewport. A click beside the cards opens nothing; exec
    // blocks, and the menu is destroyed on return.
    const QModelIndex index = strip_->indexAt(position);
    if (!index.isValid()) return;
    const ClipMetadata item = stripModel_->clip(index.row())->metadata();
    auto menu = cardMenu(item);
    menu->exec(strip_->viewport()->mapToGlobal(position));
}

void ShelfView::selectCard(const std::string& id) {
    // Moving focus from the search field to the strip makes a later Ctrl+C copy the card rather
    // than any text selected in the field.
    if (search_->hasFocus()) strip_->setFocus(Qt::MouseFocusReason);
    model_.setSelectedID(id);
}

void ShelfView::footerCopy(bool paste) {
    const SharedClip item = model_.selected();
    // Does nothing without a selection or when the selected clip's payload is missing.
    // updateFooter uses the same rule to enable the buttons.
    if (!item || item->missingPayload) return;
    if (model_.copyAction) model_.copyAction(item->metadata(), false, paste);
}

// ---- Following the model ----

void ShelfView::refreshStrip() {
    // Rebuilds the strip model, then shows page 0 with cards or page 1 with the empty state. Only
    // a non-empty query picks the search texts: an empty query with a kind filter matching nothing
    // shows the clipboard texts.
    stripModel_->refresh();
    const bool empty = stripModel_->rowCount() == 0;
    if (empty) {
        const bool searching = !model_.query().empty();
        emptySymbol_->setPixmap(ShelfIcons::pixmap(searching ? QStringLiteral("search") : QStringLiteral("clipboard"), 36,
                                                   QColor(60, 60, 67)));
        emptyHeadline_->setText(searching ? QStringLiteral("一致する履歴がありません") : QStringLiteral("コピーしたものを、ここに。"));
        emptyHint_->setText(searching ? QStringLiteral("検索語や種類のフィルターを変えてください。")
                                      : QStringLiteral("テキストや画像をコピーすると自動で保存します。"));
    }
    stripPages_->setCurrentIndex(empty ? 1 : 0);
}

void ShelfView::repairSelection() {
    const auto& list = model_.visible();
    // Always selects the first visible clip, or none when the list is empty, even if the old
    // selection is still visible. For example, moving to a board whose list is A, B selects A,
    // whatever card was selected before.
    model_.setSelectedID(list.empty() ? std::nullopt : std::optional<std::string>(list.front()->id));
}

void ShelfView::scrollToSelection() {
    const auto& id = model_.selectedID();
    if (!id) return;
    // rowOf returns -1 for a clip not in the strip, which ends the method here.
    const int row = stripModel_->rowOf(*id);
    if (row < 0) return;
    QScrollBar* bar = strip_->horizontalScrollBar();
    const int from = bar->value();
    // scrollTo computes the target offset by jumping there. The bar is then put back and animated
    // from the old to the new offset over 150 ms with an ease-out curve. While the view is hidden,
    // the jump simply stays.
    strip_->scrollTo(stripModel_->index(row), QAbstractItemView::PositionAtCenter);
    const int to = bar->value();
    if (from == to || !isVisible()) return;
    bar->setValue(from);
    if (!scroll_) {
        scroll_ = new QVariantAnimation(this);
        scroll_->setDuration(150);
        scroll_->setEasingCurve(QEasingCurve::OutCubic);
        connect(scroll_, &QVariantAnimation::valueChanged, this,
                [this](const QVariant& value) { strip_->horizontalScrollBar()->setValue(value.toInt()); });
    }
    // The one animation is reused: a new selection stops it and starts again from the bar's
    // current value.
    scroll_->stop();
    scroll_->setStartValue(from);
    scroll_->setEndValue(to);
    scroll_->start();
}

void ShelfView::updateSubtitle() {
    // Shows "demo data" or the sync role label; showEvent calls this again on each show.
    subtitle_->setText(model_.demo() ? QStringLiteral("デモデータ") : QString::fromStdString(model_.sync().roleLabel()));
}

void ShelfView::updateFooter() {
    const bool paused = model_.paused();
    // The dot is orange while paused and blue otherwise. In the recording text, the paused state
    // takes precedence over demo mode.
    static_cast<Dot*>(dot_)->color = paused ? kOrange : kBlue;
    dot_->update();
    recording_->setText(paused        ? QStringLiteral("記録を一時停止中")
                        : model_.demo() ? QStringLiteral("デモ表示 · クリップボード監視は停止")
                                        : QStringLiteral("記録中"));
    const auto& announcement = model_.availableUpdate();
    update_->setVisible(announcement.has_value());
    if (announcement) {
        update_->setText(plainActionText(QStringLiteral("更新があります（") + QString::fromStdString(announcement->label) +
                                         QStringLiteral("）")));
    }
    // The default locale groups digits, so 1234 visible of 5000 reads as 1,234 / 5,000 in an
    // English locale.
    const QLocale locale;
    counts_->setText(locale.toString(static_cast<qlonglong>(model_.visible().size())) + QStringLiteral(" / ") +
                     locale.toString(static_cast<qlonglong>(model_.items().size())) + QStringLiteral("件"));
    status_->setText(QString::fromStdString(model_.status()));
    status_->setVisible(!model_.status().empty());
    // The hint is rebuilt through ShelfTexts::keyHint with the names of the current shortcut, so a
    // changed shortcut shows at once.
    hint_->setText(QString::fromStdString(ShelfTexts::keyHint(keyNames(settings_.shortcut()))));
    const SharedClip item = model_.selected();
    // This is the same rule as footerCopy, so a button is disabled exactly when clicking it would
    // do nothing.
    const bool usable = item && !item->missingPayload;
    copy_->setEnabled(usable);
    paste_->setEnabled(usable);
}

void ShelfView::updatePrivacy() {
    // While the notice shows, the error alert is hidden and kept. When the content returns, focus
    // goes to the search field only if the notice was showing before, and updateError shows or
    // closes the alert for the model's error.
    const bool notice = !settings_.showHistoryDuringSharing();
    const bool wasNotice = showsPrivacyNotice();
    pages_->setCurrentWidget(notice ? privacy_ : content_);
    if (notice) {
        if (errorAlert_) errorAlert_->hide();
        return;
    }
    if (wasNotice) search_->setFocus(Qt::OtherFocusReason);
    updateError();
}

void ShelfView::updateError() {
    // Closes the alert while there is no error or the notice shows. Otherwise it creates the alert
    // once, updates its text and opens it.
    const auto& error = model_.error();
    if (!error || showsPrivacyNotice()) {
        if (errorAlert_ && !closingError_) {
            // done() emits finished at once, and its handler clears the model's error unless
            // closingError_ is set. An error hidden by the privacy notice therefore stays in the
            // model and returns with the content. The flag also keeps a nested call from closing
            // the alert a second time.
            closingError_ = true;
            errorAlert_->done(QMessageBox::Close);
            closingError_ = false;
        }
        return;
    }
    if (!errorAlert_) {
        errorAlert_ = new QMessageBox(this);
        errorAlert_->setObjectName(QStringLiteral("errorAlert"));
        errorAlert_->setIcon(QMessageBox::Warning);
        errorAlert_->setText(QStringLiteral("操作を完了できません"));
        errorAlert_->setTextFormat(Qt::PlainText);
        errorAlert_->setStandardButtons(QMessageBox::NoButton);
        errorAlert_->addButton(QStringLiteral("閉じる"), QMessageBox::RejectRole);
        errorAlert_->setWindowModality(Qt::WindowModal);
        // On any finish the alert is dropped, and deleted later since this runs inside its own
        // signal. A close by the user also clears the model's error; if that calls updateError
        // again, errorAlert_ is already null and nothing more happens.
        connect(errorAlert_, &QMessageBox::finished, this, [this] {
            auto* alert = std::exchange(errorAlert_, nullptr);
            alert->deleteLater();
            if (!closingError_ && model_.error()) model_.setError(std::nullopt);
        });
    }
    // Runs every time, so a changed error replaces the text of an alert that is already open.
    errorAlert_->setInformativeText(QString::fromStdString(*error));
    // The error text may quote a peer or a page: never read as markup.
    if (auto* label = errorAlert_->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        label->setTextFormat(Qt::PlainText);
    }
    // open() keeps the alert window-modal without blocking the caller.
    errorAlert_->open();
}

// ---- Painting and showing ----

void ShelfView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half-pixel inset puts the 1 px edge line on pixel centres inside the widget. The light
    // edge is drawn only on the content page.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 24, 24);
    // Glass where a compositor blends the panel with what lies below; an opaque fill elsewhere.
    painter.fillPath(shape, translucent_ ? QColor(242, 242, 247, 214) : QColor(236, 237, 242));
    if (!showsPrivacyNotice()) {
        painter.setPen(QPen(QColor(255, 255, 255, 77), 1));
        painter.drawPath(shape);
    }
}

void ShelfView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each show refreshes the subtitle. Outside the privacy notice it also puts focus in the
    // search field, so typing searches at once.
    updateSubtitle();
    if (!showsPrivacyNotice()) search_->setFocus(Qt::OtherFocusReason);
}

}  // namespace quorvel
