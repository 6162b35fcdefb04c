/*
 * Builds the settings window's three tabs and binds each switch both ways: a user's click calls a
 * DesktopSettings setter (or LibraryModel::setPaused), and the matching change signal sets the
 * widget back, so the widgets keep no state of their own. updateGeneral, updateShortcut and
 * updateExcluded each redraw one area wholly from the settings object; they run once after
 * construction and then on the signals that concern them. Recording a hot key is driven by the
 * recordingShortcut flag: the Change button raises it, the recorder area appears, and capture
 * turns each forwarded key press into a new shortcut, an error or a cancel.
 */
#include "app/settings/settings_view.h"

#include <QCheckBox>
#include <QFile>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTextStream>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/library/library_model.h"
#include "app/settings/desktop_settings.h"
#include "app/settings/settings_texts.h"
#include "app/settings/shortcut_recorder.h"
#include "app/shelf/shelf_icons.h"
#include "platform/carbon_keys.h"

namespace quorvel {

namespace {

// Translucent gray for captions and hints; alpha 170 of 255 lets the background show through.
const QColor kSecondary(60, 60, 67, 170);

// Makes a word-wrapping label at a pixel font size; plain-text format keeps notes and error
// strings from being read as rich text, and an invalid (default) color leaves the palette as it
// is.
QLabel* textRow(const QString& text, int pixels, QWidget* parent, QFont::Weight weight = QFont::Normal,
                const QColor& color = QColor()) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    label->setFont(font);
    if (color.isValid()) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, color);
        label->setPalette(palette);
    }
    return label;
}

QLabel* title2(const QString& text, QWidget* parent) { return textRow(text, 17, parent, QFont::Bold); }
// Captions share the 11-pixel size and the secondary color, so every hint row looks alike.
QLabel* caption(const QString& text, QWidget* parent) { return textRow(text, 11, parent, QFont::Normal, kSecondary); }

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// Starts checked to the current value; each caller wires both directions of the binding itself.
QCheckBox* toggle(const QString& text, bool value, QWidget* parent) {
    auto* box = new QCheckBox(text, parent);
    box->setChecked(value);
    return box;
}

// A scrolling tab page with a column of rows.
QVBoxLayout* scrollingPage(QWidget* page, int spacing) {
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(page);
    // Resizable, so the inner widget takes the viewport's width and wrapped labels reflow; the
    // vertical bar is always shown, so that width stays the same whether or not the column
    // overflows.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Created without a parent; setWidget below makes the scroll area its owner.
    auto* inner = new QWidget;
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(spacing);
    scroll->setWidget(inner);
    outer->addWidget(scroll);
    return column;
}

// The icon named by an application's desktop entry, from the theme; nothing when it names none.
QIcon desktopEntryIcon(const std::filesystem::path& path) {
    QFile file(QString::fromStdString(path.string()));
    // A file that cannot be opened gives a null icon.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    QTextStream stream(&file);
    // Reads at most 400 lines of up to 4096 characters each and takes the first trimmed line
    // starting with Icon=, whatever group it sits in: "Icon=editor" gives
    // QIcon::fromTheme("editor"). No such line gives a null icon, which the caller replaces with a
    // generic one.
    for (int lines = 0; lines < 400 && !stream.atEnd(); ++lines) {
        const QString line = stream.readLine(4096).trimmed();
        if (line.startsWith(QLatin1String("Icon="))) return QIcon::fromTheme(line.mid(5));
    }
    return {};
}

// Background of the recorder area: a faint dark rounded rectangle painted behind the recorder and
// its prompt, which share one grid cell.
class RecorderArea final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 20));
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
};

}  // namespace

SettingsView::SettingsView(LibraryModel& model, int initialTab, QWidget* parent)
    : QWidget(parent), model_(model), settings_(model.preferences()) {
    setObjectName(QStringLiteral("settingsView"));
    setFixedSize(614, 664);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("settingsTabs"));
    const QColor iconColor(40, 40, 40);
    // Pages are built without a parent; addTab hands them to the tab widget.
    tabs_->addTab(buildGeneral(), ShelfIcons::icon(QStringLiteral("gear"), iconColor), QStringLiteral("一般"));
    tabs_->addTab(buildShortcut(), ShelfIcons::icon(QStringLiteral("keyboard"), iconColor), QStringLiteral("ショートカット"));
    tabs_->addTab(buildPrivacy(), ShelfIcons::icon(QStringLiteral("hand"), iconColor), QStringLiteral("プライバシー"));
    // The tabs are added in the order of generalTab, shortcutTab and privacyTab, which the clamp
    // relies on: an initialTab of 5 opens the privacy tab, -1 the general tab.
    tabs_->setCurrentIndex(std::clamp(initialTab, 0, 2));
    layout->addWidget(tabs_);
    // The update methods use widgets made by all three build methods, so they run only after every
    // tab exists; the change signals cover later values only.
    updateGeneral();
    updateShortcut();
    updateExcluded();
}

void SettingsView::setSyncPane(QWidget* pane) {
    // Every item now in the holder is taken out and its widget scheduled for deletion, so the
    // previous pane goes with it; a null pane just empties the holder.
    while (QLayoutItem* item = syncLayout_->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    // addWidget makes the holder the pane's parent.
    if (pane) syncLayout_->addWidget(pane);
}

// ---- General ----

QWidget* SettingsView::buildGeneral() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("generalTab"));
    auto* column = scrollingPage(page, 20);
    column->addWidget(title2(QStringLiteral("一般"), page));

    auto* pause = toggle(QStringLiteral("記録を一時停止"), model_.paused(), page);
    pause->setObjectName(QStringLiteral("pauseSwitch"));
    // toggled also fires when the pausedChanged connection below changes the box, which then hands
    // the model's current value back to setPaused.
    connect(pause, &QCheckBox::toggled, this, [this](bool on) { model_.setPaused(on); });
    connect(&model_, &LibraryModel::pausedChanged, pause, [this, pause] { pause->setChecked(model_.paused()); });
    auto* login = toggle(QString::fromUtf8(SettingsTexts::launchAtLogin), settings_.launchAtLogin(), page);
    login->setObjectName(QStringLiteral("launchAtLoginSwitch"));
    // clicked fires only for the user's action, not for setChecked, so the reflecting connection
    // below does not call the setter again; the box is that connection's context object, so it
    // ends with the box.
    connect(login, &QCheckBox::clicked, this, [this](bool on) { settings_.setLaunchAtLogin(on); });
    connect(&settings_, &DesktopSettings::launchAtLoginChanged, login, [login](bool on) { login->setChecked(on); });
    auto* updates = toggle(QStringLiteral("新しい版があるか確かめる"), settings_.checkForUpdates(), page);
    updates->setObjectName(QStringLiteral("checkForUpdatesSwitch"));
    connect(updates, &QCheckBox::clicked, this, [this](bool on) { settings_.setCheckForUpdates(on); });
    connect(&settings_, &DesktopSettings::checkForUpdatesChanged, updates, [updates](bool on) { updates->setChecked(on); });
    for (auto* box : {pause, login, updates}) column->addWidget(box);

    column->addWidget(caption(QStringLiteral("1日1回、ダウンロードページの最新版情報を読みます。履歴などの情報は送りません。入れ替えは手動です。"), page));
    // Empty until updateGeneral fills it at the end of the constructor.
    loginNote_ = caption(QString(), page);
    loginNote_->setObjectName(QStringLiteral("launchAtLoginNote"));
    column->addWidget(loginNote_);
    connect(&settings_, &DesktopSettings::launchAtLoginNoteChanged, this, &SettingsView::updateGeneral);
    column->addWidget(textRow(QString::fromUtf8(SettingsTexts::trayHint), 13, page, QFont::Normal, kSecondary));
    column->addWidget(divider(page));
    // Placeholder that setSyncPane fills; zero margins so a pane lines up with the rows above it.
    syncHolder_ = new QWidget(page);
    syncHolder_->setObjectName(QStringLiteral("syncPane"));
    syncLayout_ = new QVBoxLayout(syncHolder_);
    syncLayout_->setContentsMargins(0, 0, 0, 0);
    column->addWidget(syncHolder_);
    // The stretch keeps the rows at the top when the page is taller than its content.
    column->addStretch(1);
    return page;
}

void SettingsView::updateGeneral() {
    const auto& note = settings_.launchAtLoginNote();
    // A note from the settings replaces the standing explanation; once the note is cleared, the
    // explanation returns.
    loginNote_->setText(note ? QString::fromStdString(*note)
                             : QString::fromUtf8(SettingsTexts::launchAtLoginExplanation));
}

// ---- Shortcut ----

QWidget* SettingsView::buildShortcut() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("shortcutTab"));
    // Unlike the other two tabs, this page does not scroll.
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(22);
    column->addWidget(title2(QStringLiteral("ショートカット"), page));

    auto* row = new QHBoxLayout;
    auto* opens = textRow(QStringLiteral("Quorvelを開く／閉じる"), 13, page);
    opens->setWordWrap(false);
    row->addWidget(opens);
    row->addStretch(1);
    shortcutDisplay_ = textRow(QString(), 13, page);
    shortcutDisplay_->setObjectName(QStringLiteral("shortcutDisplay"));
    shortcutDisplay_->setWordWrap(false);
    // Key names are shown in the system's fixed-width font.
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(13);
    shortcutDisplay_->setFont(mono);
    row->addWidget(shortcutDisplay_);
    auto* change = new QPushButton(QStringLiteral("変更"), page);
    change->setObjectName(QStringLiteral("changeShortcutButton"));
    // Only raises the recording flag; the recordingShortcutChanged connection below then shows the
    // recorder through updateShortcut.
    connect(change, &QPushButton::clicked, this, [this] { settings_.setRecordingShortcut(true); });
    row->addWidget(change);
    column->addLayout(row);

    // Shown or hidden only by updateShortcut, according to recordingShortcut.
    recorderArea_ = new RecorderArea(page);
    recorderArea_->setObjectName(QStringLiteral("recorderArea"));
    recorderArea_->setFixedHeight(48);
    auto* stack = new QGridLayout(recorderArea_);
    stack->setContentsMargins(0, 0, 0, 0);
    recorder_ = new ShortcutRecorder(recorderArea_);
    // Every non-modifier key press reaching the recorder is passed on to capture.
    recorder_->received = [this](const QKeyEvent& event) { capture(event); };
    auto* prompt = textRow(QStringLiteral("新しいキーの組み合わせを押してください（Escで取消）"), 13, recorderArea_);
    prompt->setAlignment(Qt::AlignCenter);
    // The prompt lies over the recorder in the same cell; letting mouse events through means a
    // click lands on the recorder, which takes focus on click.
    prompt->setAttribute(Qt::WA_TransparentForMouseEvents);
    stack->addWidget(recorder_, 0, 0);
    stack->addWidget(prompt, 0, 0);
    column->addWidget(recorderArea_);

    shortcutError_ = textRow(QString(), 12, page, QFont::Normal, QColor(220, 40, 40));
    shortcutError_->setObjectName(QStringLiteral("shortcutError"));
    column->addWidget(shortcutError_);

    auto* boards = new QHBoxLayout;
    boards->addWidget(textRow(QStringLiteral("次／前のボード"), 13, page));
    boards->addStretch(1);
    auto* boardKeys = textRow(QStringLiteral("Ctrl+→ / Ctrl+←"), 13, page);
    boardKeys->setWordWrap(false);
    boards->addWidget(boardKeys);
    column->addLayout(boards);
    // Names of the standard hot key, used both in the conflict hint and on the reset button.
    const std::string standardKeys = keyNames(ShelfShortcut::standard);
    column->addWidget(textRow(QString::fromStdString(SettingsTexts::conflictHint(standardKeys)), 12, page,
                              QFont::Normal, kSecondary));
    auto* resetRow = new QHBoxLayout;
    resetRow->addStretch(1);
    auto* reset = new QPushButton(QString::fromStdString(SettingsTexts::resetButton(standardKeys)), page);
    reset->setObjectName(QStringLiteral("resetShortcutButton"));
    // Goes through setShortcut like a recorded key, so the standard key is put in force through
    // changeShortcut and stored only if that succeeds.
    connect(reset, &QPushButton::clicked, this, [this] { settings_.setShortcut(ShelfShortcut::standard); });
    resetRow->addWidget(reset);
    column->addLayout(resetRow);
    column->addStretch(1);

    // Any of these three signals redraws the whole shortcut area.
    connect(&settings_, &DesktopSettings::shortcutChanged, this, &SettingsView::updateShortcut);
    connect(&settings_, &DesktopSettings::recordingShortcutChanged, this, &SettingsView::updateShortcut);
    connect(&settings_, &DesktopSettings::shortcutErrorChanged, this, &SettingsView::updateShortcut);
    return page;
}

void SettingsView::updateShortcut() {
    shortcutDisplay_->setText(QString::fromStdString(keyNames(settings_.shortcut())));
    const bool recording = settings_.recordingShortcut();
    recorderArea_->setVisible(recording);
    // The recorder can take focus only once it is really on screen; while the window is not shown
    // yet, the recorder's own showEvent asks for focus later.
    if (recording && recorder_->isVisible()) recorder_->setFocus(Qt::OtherFocusReason);
    const auto& error = settings_.shortcutError();
    shortcutError_->setText(error ? QString::fromStdString(*error) : QString());
    // The error line takes no space while there is no error.
    shortcutError_->setVisible(error.has_value());
}

void SettingsView::capture(const QKeyEvent& event) {
    // Escape only lowers the recording flag; no shortcut is set.
    if (event.key() == Qt::Key_Escape) {
        settings_.setRecordingShortcut(false);
        return;
    }
    // Modifier-only presses never arrive here, as the recorder drops them; a press that
    // shortcutFromKeyEvent cannot turn into a shortcut sets the invalid-shortcut text as the
    // error.
    if (auto shortcut = shortcutFromKeyEvent(event)) {
        settings_.setShortcut(*shortcut);
    } else {
        settings_.setShortcutError(std::string(SettingsTexts::invalidShortcut));
    }
}

// ---- Privacy ----

QWidget* SettingsView::buildPrivacy() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("privacyTab"));
    auto* column = scrollingPage(page, 18);
    column->addWidget(title2(QStringLiteral("プライバシー"), page));

    // Builds one privacy switch from a setter and a change signal given as member pointers; it
    // captures page and column by reference, which holds only while buildPrivacy runs, the only
    // place it is called.
    auto addSwitch = [&](const QString& text, const char* name, bool value, void (DesktopSettings::*set)(bool),
                         void (DesktopSettings::*changed)(bool)) {
        auto* box = toggle(text, value, page);
        box->setObjectName(QLatin1String(name));
        // The setter pointer is copied into the slot, since the slot outlives this call.
        connect(box, &QCheckBox::clicked, this, [this, set](bool on) { (settings_.*set)(on); });
        connect(&settings_, changed, box, [box](bool on) { box->setChecked(on); });
        column->addWidget(box);
    };
    addSwitch(QStringLiteral("画面共有中に表示"), "showHistorySwitch", settings_.showHistoryDuringSharing(),
              &DesktopSettings::setShowHistoryDuringSharing, &DesktopSettings::showHistoryDuringSharingChanged);
    column->addWidget(caption(QStringLiteral("オフにすると履歴・検索語・ボード名をこの画面から隠します。共有開始前にオフ、終了後にオンへ戻してください。画面共有の自動検出や、配信側だけを隠す機能ではありません。"), page));
    column->addWidget(divider(page));
    addSwitch(QStringLiteral("リンクプレビューを生成する"), "linkPreviewSwitch", settings_.generateLinkPreviews(),
              &DesktopSettings::setGenerateLinkPreviews, &DesktopSettings::generateLinkPreviewsChanged);
    column->addWidget(caption(QStringLiteral("オンにすると表示中のHTTPSリンクへアクセスし、ページの見出しを取得します。相手サイトにアクセスが伝わり、ワンタイムリンクや閲覧数に影響する可能性があります。認証情報・クエリ付きURLやローカル宛先は取得しません。"), page));
    column->addWidget(divider(page));
    addSwitch(QStringLiteral("パスワード管理アプリの機密コピーを記録しない"), "ignoreSensitiveSwitch",
              settings_.ignoreSensitiveCopies(), &DesktopSettings::setIgnoreSensitiveCopies,
              &DesktopSettings::ignoreSensitiveCopiesChanged);
    column->addWidget(caption(QStringLiteral("パスワード管理アプリなどが「記録しない」と指定したコピーは保存しません。APIキーやパスワードらしい内容を見つけたときは、設定に関係なく通常の履歴には入れず、API金庫へ分けて保存します。取り出すときは本人確認が必要です。すべての秘密を検出できるわけではありません。"), page));
    addSwitch(QStringLiteral("一時的なコンテンツを無視する"), "ignoreTransientSwitch", settings_.ignoreTransientCopies(),
              &DesktopSettings::setIgnoreTransientCopies, &DesktopSettings::ignoreTransientCopiesChanged);
    column->addWidget(caption(QStringLiteral("他のアプリが一時データ・自動生成データと指定したコピーを記録しません。"), page));
    column->addWidget(divider(page));
    column->addWidget(textRow(QStringLiteral("次のアプリケーションを無視する"), 13, page, QFont::DemiBold));
    column->addWidget(caption(QStringLiteral("ここで選んだアプリからコピーした内容は保存しません。"), page));

    // Each row shows the application's name and keeps its id under Qt::UserRole, which selection
    // and removal go by.
    excluded_ = new QListWidget(page);
    excluded_->setObjectName(QStringLiteral("excludedApps"));
    excluded_->setFixedHeight(150);
    excluded_->setSelectionMode(QAbstractItemView::SingleSelection);
    excluded_->setIconSize(QSize(24, 24));
    column->addWidget(excluded_);

    auto* buttons = new QHBoxLayout;
    auto* add = new QToolButton(page);
    add->setObjectName(QStringLiteral("addAppButton"));
    add->setIcon(ShelfIcons::icon(QStringLiteral("plus"), QColor(30, 30, 30)));
    add->setToolTip(QStringLiteral("除外するアプリを追加"));
    connect(add, &QToolButton::clicked, this, [this] { settings_.addApps(this); });
    removeApp_ = new QToolButton(page);
    removeApp_->setObjectName(QStringLiteral("removeAppButton"));
    removeApp_->setIcon(ShelfIcons::icon(QStringLiteral("minus"), QColor(30, 30, 30)));
    removeApp_->setToolTip(QStringLiteral("選択したアプリを除外から外す"));
    // Disabled until a row is selected; the selection connection below keeps it in step.
    removeApp_->setEnabled(false);
    connect(removeApp_, &QToolButton::clicked, this, &SettingsView::removeSelectedApp);
    connect(excluded_, &QListWidget::itemSelectionChanged, this,
            [this] { removeApp_->setEnabled(!excluded_->selectedItems().isEmpty()); });
    buttons->addWidget(add);
    buttons->addWidget(removeApp_);
    buttons->addStretch(1);
    column->addLayout(buttons);
    connect(&settings_, &DesktopSettings::excludedAppsChanged, this, &SettingsView::updateExcluded);
    return page;
}

void SettingsView::updateExcluded() {
    // The whole list is rebuilt, so the selected id is saved first and given back to the first row
    // carrying it; with duplicates, as in [a, b, a] with a selected, only the first a is
    // reselected.
    const QString selected = excluded_->selectedItems().isEmpty() ? QString()
                                                                    : excluded_->selectedItems().front()->data(Qt::UserRole).toString();
    excluded_->clear();
    for (const auto& id : settings_.excludedApps()) {
        QIcon icon;
        // Icon from the installed desktop entry; the generic app icon at 24 pixels when there is
        // none.
        if (auto path = settings_.appURL(id)) icon = desktopEntryIcon(*path);
        if (icon.isNull()) icon = ShelfIcons::icon(QStringLiteral("app"), QColor(90, 90, 90), 24);
        auto* item = new QListWidgetItem(icon, QString::fromStdString(settings_.appName(id)), excluded_);
        item->setData(Qt::UserRole, QString::fromStdString(id));
        if (!selected.isEmpty() && item->data(Qt::UserRole).toString() == selected && excluded_->selectedItems().isEmpty()) {
            item->setSelected(true);
        }
    }
    removeApp_->setEnabled(!excluded_->selectedItems().isEmpty());
}

void SettingsView::removeSelectedApp() {
    const auto selected = excluded_->selectedItems();
    if (selected.isEmpty()) return;
    const std::string id = selected.front()->data(Qt::UserRole).toString().toStdString();
    // Clearing the selection before the change means the rebuild triggered by excludedAppsChanged
    // restores none.
    excluded_->clearSelection();
    std::vector<std::string> kept;
    // Drops every copy of the id, so removing a from [a, b, a] leaves [b].
    for (const auto& app : settings_.excludedApps()) {
        if (app != id) kept.push_back(app);
    }
    settings_.setExcludedApps(std::move(kept));
    excluded_->clearSelection();
    removeApp_->setEnabled(false);
}

void SettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Re-reads the login item's status on each showing, so a change made outside the program while
    // the window was hidden appears in the switch.
    settings_.refreshLaunchAtLogin();
}

}  // namespace quorvel
