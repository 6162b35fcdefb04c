/*
 * IntelligenceView is a fixed-size window whose six tabs edit the name dictionary, preview
 * replacements, search clip history, hold service settings, and list learned and CSV rules, all
 * over a controller taken from the library. Display goes through refresh(), triggered by the
 * controller's changed signal, by text edits and by libraryChanged(). It asks each list model to
 * refresh, and the models skip the work when their cached key is unchanged; it then redraws labels
 * and buttons. A remote judgment takes a fixed order: prepareName() or prepareRanking() fills
 * pending_ and pendingIDs_, showReview() opens the modal sheet with the encoded request, and only
 * run(), after the confirmation box is ticked, passes them to the controller. Every handler checks
 * controller_ first, because it may be null.
 */
#include "app/intel/intelligence_view.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialog>
#include <QFontDatabase>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/intel/intel_texts.h"
#include "app/intel/intelligence_controller.h"
#include "app/intel/intelligence_lists.h"
#include "core/intel/local_names.h"
#include "core/util/uuid.h"

namespace quorvel {
namespace {

// Builds the string from pointer and explicit length, so the view does not need a terminating zero
// and exactly its bytes are decoded as UTF-8.
QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The documentation setting as a page to open: only a whole https address with a host, else none.
QUrl documentationPage(const std::string& address) {
    // StrictMode rejects a malformed address instead of repairing it. An http address fails the
    // scheme test and an https one without a host fails the host test; both return an empty QUrl
    // whose isValid() is false, which callers use to hide or skip the link.
    const QUrl page(q(address), QUrl::StrictMode);
    if (!page.isValid() || page.scheme() != QStringLiteral("https") || page.host().isEmpty()) return {};
    return page;
}

// Plain-text format makes dictionary or clip text with markup characters show literally instead of
// being read as rich text.
QLabel* plainLabel(const QString& text, QWidget* parent = nullptr) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// Shrinks the font to 85%. With secondary set, the text takes the palette's placeholder colour;
// counts pass false to keep the normal colour.
QLabel* caption(const QString& text, bool secondary = true) {
    QLabel* label = plainLabel(text);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    if (secondary) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
        label->setPalette(palette);
    }
    return label;
}

// A bold label used for section titles in the settings tab and the review sheet.
QLabel* headline(const QString& text) {
    QLabel* label = plainLabel(text);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// "Example Cloud · 候補確率 87%": the value times 100, cut toward zero. The small allowance keeps a
// value such as 0.29 (28.999... in binary) at the percentage it names.
QString percent(double value) {
    // For 0.875 this gives 87.5 plus the allowance, truncated to 87, so "87%"; a negative value
    // truncates toward zero as well.
    return QString::number(static_cast<long long>(std::trunc(value * 100.0 + 1e-9))) + QLatin1Char('%');
}

// Builds a headerless, gridless table with no selection or focus, so clicks reach only the button
// delegate. The new ButtonDelegate is owned by the table and handed back through buttons so the
// caller can connect its pressed signal; buttons must not be null. Column 0 gets textDelegate only
// when one is given.
QTableView* buttonTable(QAbstractItemModel* model, int buttonColumn, QStyledItemDelegate* textDelegate,
                        ButtonDelegate** buttons) {
    auto* table = new QTableView;
    table->setModel(model);
    table->horizontalHeader()->hide();
    table->verticalHeader()->hide();
    table->setShowGrid(false);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setFocusPolicy(Qt::NoFocus);
    table->setWordWrap(false);
    if (textDelegate) table->setItemDelegateForColumn(0, textDelegate);
    *buttons = new ButtonDelegate(table);
    table->setItemDelegateForColumn(buttonColumn, *buttons);
    return table;
}

}  // namespace

// clipboard_ holds a writer and a reader over the application clipboard; copyConverted() uses the
// reader to check that a write took effect.
IntelligenceView::IntelligenceView(IntelligenceLibrary& library, QWidget* parent)
    : QWidget(parent),
      library_(library),
      clipboard_{[](const QString& text) { QGuiApplication::clipboard()->setText(text); },
                 [] { return QGuiApplication::clipboard()->text(); }} {
    setWindowTitle(q(title));
    // The window cannot be resized, so the tab layouts assume this fixed area.
    setFixedSize(820, 600);
    setAutoFillBackground(true);

    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(20, 20, 20, 20);
    frame->setSpacing(12);
    QLabel* heading = plainLabel(QStringLiteral("辞書と検索"));
    QFont headingFont = heading->font();
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.6);
    headingFont.setBold(true);
    heading->setFont(headingFont);
    frame->addWidget(heading);
    // Filled in refresh() with the controller's status text, or emptied when there is no
    // controller.
    status_ = caption(QString());
    status_->setObjectName(QStringLiteral("status"));
    frame->addWidget(status_);

    auto* header = new QHBoxLayout;
    auto* importButton = new QPushButton(QStringLiteral("CSVを読み込む"));
    importButton->setObjectName(QStringLiteral("importCSV"));
    auto* exportButton = new QPushButton(QStringLiteral("CSVを書き出す"));
    exportButton->setObjectName(QStringLiteral("exportCSV"));
    // The import and export handlers check controller_ at click time, since the controller can be
    // replaced or gone after construction.
    connect(importButton, &QPushButton::clicked, this, [this] {
        if (controller_) controller_->importCSV();
    });
    connect(exportButton, &QPushButton::clicked, this, [this] {
        if (controller_) controller_->exportCSV();
    });
    ruleCount_ = caption(QString(), false);
    ruleCount_->setObjectName(QStringLiteral("ruleCount"));
    ruleCount_->setWordWrap(false);
    header->addWidget(importButton);
    header->addWidget(exportButton);
    header->addWidget(ruleCount_);
    header->addStretch();
    frame->addLayout(header);

    // Tab order matters: openResult() switches to index 1, which is the preview tab added second
    // here.
    tabs_ = new QTabWidget;
    tabs_->setObjectName(QStringLiteral("tabs"));
    tabs_->addTab(buildDictionaryTab(), QStringLiteral("固有名詞辞書"));
    tabs_->addTab(buildPreviewTab(), QStringLiteral("置換プレビュー"));
    tabs_->addTab(buildSearchTab(), QStringLiteral("履歴検索"));
    tabs_->addTab(buildSettingsTab(), QStringLiteral("Oramo設定"));
    tabs_->addTab(buildLearningTab(), QStringLiteral("自動育成"));
    tabs_->addTab(buildRulesTab(), QStringLiteral("CSVルール"));
    frame->addWidget(tabs_, 1);
    // Tabs and the sheet must exist before setController(), which invalidates the four models and
    // touches send_ and reviewed_ through setReviewing().
    buildReviewSheet();

    // The library may have no controller yet; refresh() then blanks every label and the buttons
    // stay disabled.
    setController(library_.intelligence());
}

IntelligenceView::~IntelligenceView() = default;

void IntelligenceView::setController(IntelligenceController* controller) {
    // Passing the same non-null controller again does nothing, so changed is never connected
    // twice. Passing null while already null still runs the reset below.
    if (controller_ == controller && controller_) return;
    // Dropping the old connection stops a replaced controller from triggering refresh() on this
    // view.
    if (changedConnection_) disconnect(changedConnection_);
    controller_ = controller;
    // Each model caches by controller address and counters; clearing the keys makes the next
    // refresh rebuild all rows for the new controller.
    entries_->invalidate();
    results_->invalidate();
    learned_->invalidate();
    rules_->invalidate();
    if (controller_) {
        // From here on, any change reported by the controller redraws the whole view.
        changedConnection_ = connect(controller_, &IntelligenceController::changed, this, [this] { refresh(); });
    }
    // Nothing of the previous library's judgments applies to this one.
    pending_.reset();
    pendingIDs_.clear();
    // Closes the review sheet if it was open, since the pending request was just dropped.
    setReviewing(false);
    refresh();
}

// Called when the library's state changes: a different controller is switched to, which also
// refreshes, while the same one only redraws.
void IntelligenceView::libraryChanged() {
    if (library_.intelligence() != controller_.data()) {
        setController(library_.intelligence());
    } else {
        refresh();
    }
}

// ---- Tabs ----

QWidget* IntelligenceView::buildDictionaryTab() {
    auto* tab = new QWidget;
    auto* row = new QHBoxLayout(tab);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(16);

    auto* left = new QWidget;
    // The entry column keeps 270 pixels so the editor on the right takes the remaining width.
    left->setFixedWidth(270);
    auto* leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(0, 0, 0, 0);
    dictionaryQuery_ = new QLineEdit;
    dictionaryQuery_->setObjectName(QStringLiteral("dictionaryQuery"));
    dictionaryQuery_->setPlaceholderText(QStringLiteral("固有名詞を探す"));
    // Each keystroke refreshes, but the entry model rebuilds only when the filter text or the
    // dictionary's generation differs from its key.
    connect(dictionaryQuery_, &QLineEdit::textChanged, this, [this] { refresh(); });
    entries_ = new EntryListModel(this);
    entryList_ = new QListView;
    entryList_->setObjectName(QStringLiteral("entryList"));
    entryList_->setModel(entries_);
    entryList_->setItemDelegate(new TwoLineDelegate(entryList_));
    entryList_->setUniformItemSizes(true);
    entryList_->setSelectionMode(QAbstractItemView::SingleSelection);
    connect(entryList_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                // refresh() and newWord() move the selection themselves; skipping them here keeps
                // a rebuilt list from reloading the editor over unsaved edits.
                if (restoringSelection_) return;
                // A cleared selection leaves the editor and selected_ as they are.
                if (!current.isValid()) return;
                select(current.data(kIdRole).toString().toStdString());
            });
    // Shows the full matching count, which can exceed the 300 rows listed.
    entryCount_ = caption(QString(), false);
    entryCount_->setObjectName(QStringLiteral("entryCount"));
    auto* newWordButton = new QPushButton(QStringLiteral("新しい語を登録"));
    newWordButton->setObjectName(QStringLiteral("newWord"));
    connect(newWordButton, &QPushButton::clicked, this, [this] { newWord(); });
    leftColumn->addWidget(dictionaryQuery_);
    leftColumn->addWidget(entryList_, 1);
    leftColumn->addWidget(entryCount_);
    leftColumn->addWidget(newWordButton);
    row->addWidget(left, 0, Qt::AlignTop);
    left->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);

    auto* editor = new QVBoxLayout;
    editor->setSpacing(10);
    editor->addWidget(plainLabel(QStringLiteral("正式表記")));
    canonical_ = new QLineEdit;
    canonical_->setObjectName(QStringLiteral("canonical"));
    canonical_->setPlaceholderText(QStringLiteral("例：Claude Code"));
    // Typing in the name only re-evaluates which buttons are enabled; nothing is stored until
    // save().
    connect(canonical_, &QLineEdit::textChanged, this, [this] { refreshEditorButtons(); });
    editor->addWidget(canonical_);
    editor->addWidget(plainLabel(QStringLiteral("別表記（1行に1つ）")));
    aliases_ = new QPlainTextEdit;
    aliases_->setObjectName(QStringLiteral("aliases"));
    aliases_->setFixedHeight(110);
    aliases_->setFrameStyle(QFrame::Box | QFrame::Plain);
    aliases_->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid rgba(128, 128, 128, 51); }"));
    editor->addWidget(aliases_);
    isPublic_ = new QCheckBox(QStringLiteral("一般公開の製品・サービス名"));
    isPublic_->setObjectName(QStringLiteral("isPublic"));
    // Only the user's click saves the mark: loading the editor moves the switch without a command.
    connect(isPublic_, &QCheckBox::clicked, this, [this](bool checked) {
        refreshEditorButtons();
        // With an entry selected the mark is stored at once; for a new word it only takes effect
        // on the next save().
        if (selected_ && controller_) controller_->setPublic(*selected_, checked);
    });
    editor->addWidget(isPublic_);
    editor->addWidget(caption(QStringLiteral(
        "人名・取引先名はオフのまま手元で管理します。登場回数が多いだけでは確定しません。")));
    save_ = new QPushButton(QStringLiteral("表記を確定して保存"));
    save_->setObjectName(QStringLiteral("save"));
    connect(save_, &QPushButton::clicked, this, [this] { save(); });
    editor->addWidget(save_, 0, Qt::AlignLeft);
    markPublic_ = new QPushButton(QStringLiteral("この公開語を自動判定の対象にする"));
    markPublic_->setObjectName(QStringLiteral("markPublic"));
    // The button is visible only with a selection and enabled only while the box is checked (see
    // refreshEditorButtons).
    connect(markPublic_, &QPushButton::clicked, this, [this] {
        if (!selected_ || !controller_) return;
        const std::string id = *selected_;
        controller_->setPublic(id, true);
        // controller_ is a guarded pointer, so it is checked again in case the controller was
        // destroyed during setPublic().
        if (controller_) controller_->runAutomaticIfReady(true);
    });
    editor->addWidget(markPublic_, 0, Qt::AlignLeft);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    editor->addWidget(divider);
    compare_ = new QPushButton(QStringLiteral("Oramoで名寄せ候補を比較"));
    compare_->setObjectName(QStringLiteral("compare"));
    // Enabled only for a public, non-empty name while the controller is idle; it prepares a
    // request and opens the review sheet, it does not send.
    connect(compare_, &QPushButton::clicked, this, [this] { prepareName(); });
    editor->addWidget(compare_, 0, Qt::AlignLeft);
    // Holds one button per current suggestion; refreshSuggestions() empties and refills it on
    // every refresh.
    suggestionRows_ = new QVBoxLayout;
    suggestionRows_->setSpacing(4);
    editor->addLayout(suggestionRows_);
    editor->addWidget(caption(QStringLiteral(
        "Oramoの確率は候補同士の比較です。正しさの保証ではなく、採用後も保存するまでは辞書を変更しません。")));
    editor->addStretch();
    row->addLayout(editor, 1);
    return tab;
}

QWidget* IntelligenceView::buildPreviewTab() {
    auto* tab = new QWidget;
    auto* stack = new QVBoxLayout(tab);
    stack->setContentsMargins(12, 12, 12, 12);
    stack->setSpacing(12);
    stack->addWidget(plainLabel(QStringLiteral("原文を残したまま、確定済みの別表記を変換します。リンク・コード内は変更しません。")));
    auto* columns = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    left->addWidget(plainLabel(QStringLiteral("原文")));
    original_ = new QPlainTextEdit;
    original_->setObjectName(QStringLiteral("original"));
    // Every edit recomputes the preview from the dictionary; the right pane is read-only output.
    connect(original_, &QPlainTextEdit::textChanged, this, [this] { refreshPreview(); });
    left->addWidget(original_);
    auto* right = new QVBoxLayout;
    right->addWidget(plainLabel(QStringLiteral("変換プレビュー")));
    converted_ = new QPlainTextEdit;
    converted_->setObjectName(QStringLiteral("converted"));
    converted_->setReadOnly(true);
    right->addWidget(converted_);
    columns->addLayout(left, 1);
    columns->addLayout(right, 1);
    stack->addLayout(columns, 1);
    replacedCount_ = caption(QString(), false);
    replacedCount_->setObjectName(QStringLiteral("replacedCount"));
    stack->addWidget(replacedCount_);
    copy_ = new QPushButton(QStringLiteral("変換結果をコピー"));
    copy_->setObjectName(QStringLiteral("copy"));
    connect(copy_, &QPushButton::clicked, this, [this] { copyConverted(); });
    stack->addWidget(copy_, 0, Qt::AlignLeft);
    return tab;
}

QWidget* IntelligenceView::buildSearchTab() {
    auto* tab = new QWidget;
    auto* stack = new QVBoxLayout(tab);
    stack->setContentsMargins(12, 12, 12, 12);
    stack->setSpacing(12);
    query_ = new QLineEdit;
    query_->setObjectName(QStringLiteral("query"));
    query_->setPlaceholderText(QStringLiteral("過去の履歴を検索（別表記も含む）"));
    // A new search text drops the ranking: the order falls back to the library's.
    connect(query_, &QLineEdit::textChanged, this, [this] {
        if (controller_) controller_->clearScores();
        refresh();
    });
    stack->addWidget(query_);
    auto* row = new QHBoxLayout;
    resultCount_ = plainLabel(QString());
    resultCount_->setObjectName(QStringLiteral("resultCount"));
    // Enabled in refreshResults() only with a non-empty query, at least one result and an idle
    // controller.
    rank_ = new QPushButton(QStringLiteral("Oramoで関連順に並べる"));
    rank_->setObjectName(QStringLiteral("rank"));
    connect(rank_, &QPushButton::clicked, this, [this] { prepareRanking(); });
    row->addWidget(resultCount_);
    row->addStretch();
    row->addWidget(rank_);
    stack->addLayout(row);
    results_ = new ResultListModel(this);
    resultList_ = new QListView;
    resultList_->setObjectName(QStringLiteral("resultList"));
    resultList_->setModel(results_);
    resultList_->setItemDelegate(new TwoLineDelegate(resultList_));
    resultList_->setUniformItemSizes(true);
    // A click shows the clip in the shelf and loads its text into the preview tab.
    connect(resultList_, &QListView::clicked, this,
            [this](const QModelIndex& index) { openResult(index.data(kIdRole).toString().toStdString()); });
    stack->addWidget(resultList_, 1);
    stack->addWidget(caption(
        QStringLiteral("通常検索は端末内で完結します。Oramoへは伏せ字にした最大20件の抜粋を、確認後に送ります。"), false));
    return tab;
}

QWidget* IntelligenceView::buildSettingsTab() {
    auto* tab = new QWidget;
    auto* stack = new QVBoxLayout(tab);
    stack->setContentsMargins(12, 12, 12, 12);
    stack->setSpacing(16);
    stack->addWidget(headline(QStringLiteral("Oramo API連携")));
    apiKey_ = new QLineEdit;
    apiKey_->setObjectName(QStringLiteral("apiKey"));
    // Password echo hides the typed key; the field is cleared only after saveKey() succeeds, so a
    // failed save leaves the key for a retry.
    apiKey_->setEchoMode(QLineEdit::Password);
    apiKey_->setPlaceholderText(QStringLiteral("Veltrane APIキー"));
    stack->addWidget(apiKey_);
    auto* store = new QPushButton(QString::fromUtf8(IntelTexts::saveKeyButton));
    store->setObjectName(QStringLiteral("saveKey"));
    connect(store, &QPushButton::clicked, this, [this] {
        if (!controller_) return;
        try {
            controller_->saveKey(apiKey_->text().toStdString());
            apiKey_->clear();
        } catch (const std::exception& error) {
            // saveKey() reports through the exception; the alert shows it like the controller's own.
            controller_->reportError(error.what());
        }
    });
    stack->addWidget(store, 0, Qt::AlignLeft);
    // There is no built-in host: requests go only where the user points them.
    host_ = new QLineEdit;
    host_->setObjectName(QStringLiteral("host"));
    host_->setPlaceholderText(QStringLiteral("Oramo APIのホスト（例：api.example.com）"));
    // editingFinished fires on Enter or focus loss; the host is stored only when the text differs
    // from the current setting.
    connect(host_, &QLineEdit::editingFinished, this, [this] {
        if (controller_ && host_->text().toStdString() != controller_->serviceHost()) {
            controller_->setServiceHost(host_->text().toStdString());
        }
    });
    stack->addWidget(host_);
    stack->addWidget(plainLabel(QString::fromUtf8(IntelTexts::keyExplanation)));
    // The page's address is a setting like the host; the link stays hidden until it holds one.
    documentation_ = new QPushButton(QStringLiteral("Veltrane公式ドキュメント"));
    documentation_->setObjectName(QStringLiteral("documentation"));
    documentation_->setFlat(true);
    documentation_->setCursor(Qt::PointingHandCursor);
    QPalette palette = documentation_->palette();
    palette.setColor(QPalette::ButtonText, palette.color(QPalette::Link));
    documentation_->setPalette(palette);
    connect(documentation_, &QPushButton::clicked, this, [this] {
        // The address is validated again at click time, because the setting may have changed since
        // refresh() made the button visible.
        const QUrl page = controller_ ? documentationPage(controller_->documentationAddress()) : QUrl();
        if (page.isValid()) QDesktopServices::openUrl(page);
    });
    stack->addWidget(documentation_, 0, Qt::AlignLeft);
    stack->addStretch();
    return tab;
}

QWidget* IntelligenceView::buildLearningTab() {
    auto* tab = new QWidget;
    auto* stack = new QVBoxLayout(tab);
    stack->setContentsMargins(12, 12, 12, 12);
    stack->setSpacing(12);
    stack->addWidget(plainLabel(QStringLiteral(
        "コピーの候補収集と、繰り返した訂正の記録は自動です。異なる3件で確認した訂正を辞書へ登録し、CSVへ反映します。"
        "原文は書き換えません。")));
    automatic_ = new QPushButton;
    automatic_->setObjectName(QStringLiteral("automatic"));
    // The same button stops or starts automatic judgments depending on the controller's current
    // state; refresh() sets its label to match.
    connect(automatic_, &QPushButton::clicked, this, [this] {
        if (!controller_) return;
        if (controller_->automaticOramo()) {
            controller_->stopAutomatic();
        } else {
            controller_->enableAutomatic();
        }
    });
    stack->addWidget(automatic_, 0, Qt::AlignLeft);
    stack->addWidget(caption(QStringLiteral(
        "Oramoは公開語として指定した候補だけを比較します。人名・取引先名・履歴本文は自動送信しません。"
        "初回設定後は自動で続け、1日20件を上限にします。判定確率は正解保証ではありません。"), false));
    learned_ = new LearnedListModel(this);
    ButtonDelegate* buttons = nullptr;
    // Column 0 draws the rule text and its caption on two lines, column 1 the stop or resume
    // button; 44-pixel rows fit the two lines.
    learnedList_ = buttonTable(learned_, 1, new TwoLineDelegate(this), &buttons);
    learnedList_->setObjectName(QStringLiteral("learnedList"));
    learnedList_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    learnedList_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    learnedList_->verticalHeader()->setDefaultSectionSize(44);
    connect(buttons, &ButtonDelegate::pressed, this, [this](const QModelIndex& index) {
        if (!controller_) return;
        const LearnedReplacement rule = learned_->at(index.row());
        // Flips the rule's state: a stopped rule resumes and a running one stops, addressed by its
        // id.
        controller_->setLearningStopped(rule.id(), !rule.stopped);
    });
    stack->addWidget(learnedList_, 1);
    return tab;
}

QWidget* IntelligenceView::buildRulesTab() {
    auto* tab = new QWidget;
    auto* stack = new QVBoxLayout(tab);
    stack->setContentsMargins(12, 12, 12, 12);
    stack->setSpacing(12);
    ruleQuery_ = new QLineEdit;
    ruleQuery_->setObjectName(QStringLiteral("ruleQuery"));
    ruleQuery_->setPlaceholderText(QStringLiteral("置換前・置換後を検索"));
    connect(ruleQuery_, &QLineEdit::textChanged, this, [this] { refresh(); });
    stack->addWidget(ruleQuery_);
    stack->addWidget(caption(QStringLiteral(
        "読み込んだCSVと育成したルールを一覧で確認できます。停止したルールはCSV出力と変換から外し、証拠は保持します。"), false));
    rules_ = new RuleListModel(this);
    ButtonDelegate* buttons = nullptr;
    // Four columns with the button in column 3; columns 0 and 2 stretch and 1 and 3 fit their
    // contents.
    ruleList_ = buttonTable(rules_, 3, nullptr, &buttons);
    ruleList_->setObjectName(QStringLiteral("ruleList"));
    ruleList_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    ruleList_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    ruleList_->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    ruleList_->horizontalHeader()->setSectionResizeMode(3, QHeaderView::ResizeToContents);
    ruleList_->verticalHeader()->setDefaultSectionSize(34);
    connect(buttons, &ButtonDelegate::pressed, this, [this](const QModelIndex& index) {
        if (!controller_) return;
        const SharedReplacement record = rules_->at(index.row());
        // Works through the record's id, so a masked record can be enabled or stopped without its
        // text ever being shown.
        controller_->setRuleEnabled(record.id(), !record.enabled);
    });
    stack->addWidget(ruleList_, 1);
    return tab;
}

void IntelligenceView::buildReviewSheet() {
    sheet_ = new QDialog(this);
    sheet_->setObjectName(QStringLiteral("reviewSheet"));
    // Window-modal: it blocks this view only, and open() does not block the caller.
    sheet_->setWindowModality(Qt::WindowModal);
    sheet_->setFixedSize(650, 520);
    auto* stack = new QVBoxLayout(sheet_);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(14);
    stack->addWidget(headline(QStringLiteral("Oramoへ送信する内容を確認")));
    stack->addWidget(plainLabel(QStringLiteral(
        "個人情報・取引先名・金額・認証情報・未公開の方針が残っている場合は、キャンセルして対象を変えてください。"
        "API料金が発生する場合があります。")));
    review_ = new QPlainTextEdit;
    review_->setObjectName(QStringLiteral("review"));
    review_->setReadOnly(true);
    review_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The fixed-pitch font is shrunk to 85% but kept at least 7 points: 10 pt becomes 8.5, while 8
    // pt would give 6.8 and is raised to 7.
    mono.setPointSizeF(std::max(7.0, mono.pointSizeF() * 0.85));
    review_->setFont(mono);
    stack->addWidget(review_, 1);
    reviewed_ = new QCheckBox(QStringLiteral("送信可能な公開情報だけであることを確認しました"));
    reviewed_->setObjectName(QStringLiteral("reviewed"));
    // Ticking or unticking the box re-evaluates whether send_ is enabled.
    connect(reviewed_, &QCheckBox::toggled, this, [this] { refreshEditorButtons(); });
    stack->addWidget(reviewed_);
    auto* row = new QHBoxLayout;
    auto* cancel = new QPushButton(QStringLiteral("キャンセル"));
    cancel->setObjectName(QStringLiteral("cancelReview"));
    connect(cancel, &QPushButton::clicked, this, [this] { setReviewing(false); });
    send_ = new QPushButton(QStringLiteral("送信して判定"));
    send_->setObjectName(QStringLiteral("send"));
    connect(send_, &QPushButton::clicked, this, [this] { run(); });
    row->addWidget(cancel);
    row->addStretch();
    row->addWidget(send_);
    stack->addLayout(row);
    // Closing with Escape or the window button also resets reviewing_, so the state matches the
    // hidden sheet; pending_ is kept.
    connect(sheet_, &QDialog::rejected, this, [this] { setReviewing(false); });
}

// ---- Drawing ----

void IntelligenceView::refresh() {
    IntelligenceController* controller = controller_.data();
    status_->setText(controller ? q(controller->status()) : QString());
    ruleCount_->setText(QStringLiteral("置換前・置換後 · CSV登録 ") +
                        QString::number(controller ? controller->dictionary().csvRules.size() : 0) +
                        QStringLiteral("件"));

    // refresh() returns true only when the rows were rebuilt, and only then must the highlighted
    // row be found again.
    if (entries_->refresh(controller, dictionaryQuery_->text())) {
        // The list was rebuilt: show the selection again without reloading the editor.
        restoringSelection_ = true;
        // rowOf() gives -1 when the selected entry is filtered out or beyond the 300 rows; the
        // highlight is then cleared while selected_ and the editor stay.
        const int row = selected_ ? entries_->rowOf(*selected_) : -1;
        if (row >= 0) {
            entryList_->selectionModel()->setCurrentIndex(entries_->index(row), QItemSelectionModel::ClearAndSelect);
        } else {
            entryList_->selectionModel()->clearSelection();
        }
        restoringSelection_ = false;
    }
    entryCount_->setText(QStringLiteral("候補 ") + QString::number(entries_->matching()) +
                         QStringLiteral("件／上位300件を表示"));
    refreshEditorButtons();
    refreshSuggestions();
    refreshPreview();
    refreshResults();
    learned_->refresh(controller);
    rules_->refresh(controller, ruleQuery_->text());
    // A focused host field is not overwritten, so a refresh during typing does not undo the user's
    // edit.
    if (!host_->hasFocus()) host_->setText(controller ? q(controller->serviceHost()) : QString());
    // The link appears only while the setting holds a whole https address with a host.
    documentation_->setVisible(controller && documentationPage(controller->documentationAddress()).isValid());
    automatic_->setText(controller && controller->automaticOramo() ? QStringLiteral("Oramoの自動判定を停止")
                                                                   : QStringLiteral("公開語の自動判定を開始"));
    // Runs last so the alert reflects any error left after all the other updates.
    showAlertIfNeeded();
}

void IntelligenceView::refreshEditorButtons() {
    // Without a controller busy is false, but compare_ and send_ still require a controller.
    const bool busy = controller_ && controller_->busy();
    // save_ depends only on a non-empty name; without a controller save() simply returns.
    save_->setEnabled(!canonical_->text().isEmpty());
    markPublic_->setVisible(selected_.has_value());
    markPublic_->setEnabled(isPublic_->isChecked());
    compare_->setEnabled(controller_ && isPublic_->isChecked() && !canonical_->text().isEmpty() && !busy);
    send_->setEnabled(controller_ && reviewed_->isChecked() && !busy);
}

void IntelligenceView::refreshSuggestions() {
    // takeAt(0) until empty removes every old row; the button and its layout item are deleted
    // separately because taking the item does not delete either.
    while (QLayoutItem* item = suggestionRows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (!controller_) return;
    for (const IntelligenceController::Suggestion& suggestion : controller_->suggestions()) {
        const NameEntry* found = nullptr;
        for (const NameEntry& entry : controller_->dictionary().entries) {
            // Linear search for each suggestion; a suggestion whose entry is no longer in the
            // dictionary is skipped.
            if (entry.id == suggestion.id) {
                found = &entry;
                break;
            }
        }
        if (found == nullptr) continue;
        auto* button = new QPushButton(q(found->canonical) + QStringLiteral(" · 候補確率 ") + percent(suggestion.value));
        button->setObjectName(QStringLiteral("suggestion"));
        // The id is captured by value so the button still adopts the right entry after later
        // refreshes.
        connect(button, &QPushButton::clicked, this, [this, id = suggestion.id] { adopt(id); });
        suggestionRows_->addWidget(button, 0, Qt::AlignLeft);
    }
}

void IntelligenceView::refreshPreview() {
    const QString source = original_->toPlainText();
    NamePreview preview;
    if (controller_) preview = controller_->dictionary().preview(source.toStdString());
    // Without a controller the preview repeats the original text unchanged.
    const QString converted = controller_ ? q(preview.converted) : source;
    // The text is reset only when it differs, so redraws do not move the cursor or scroll position
    // of the output.
    if (converted_->toPlainText() != converted) converted_->setPlainText(converted);
    replacedCount_->setText(QString::number(preview.replacements.size()) + QStringLiteral("か所を変換"));
    // Copy is enabled by the source text alone; copyConverted() itself returns without a
    // controller.
    copy_->setEnabled(!source.isEmpty());
}

void IntelligenceView::refreshResults() {
    results_->refresh(controller_.data(), library_, query_->text());
    resultCount_->setText(QString::number(results_->results().size()) + QStringLiteral("件"));
    const bool busy = controller_ && controller_->busy();
    rank_->setEnabled(controller_ && !query_->text().isEmpty() && !results_->results().empty() && !busy);
}

void IntelligenceView::showAlertIfNeeded() {
    // At most one alert at a time: a second error waits until the open one finishes.
    if (!controller_ || !controller_->error() || alert_) return;
    alert_ = new QMessageBox(this);
    alert_->setObjectName(QStringLiteral("alert"));
    alert_->setWindowTitle(QStringLiteral("辞書と検索"));
    alert_->setText(QStringLiteral("辞書と検索"));
    alert_->setTextFormat(Qt::PlainText);
    alert_->setInformativeText(q(*controller_->error()));
    alert_->addButton(QStringLiteral("閉じる"), QMessageBox::RejectRole);
    alert_->setAttribute(Qt::WA_DeleteOnClose);
    // Remembers which controller the alert was for, so clearError() reaches it even after a
    // switch, and is skipped if that controller was destroyed.
    QPointer<IntelligenceController> shownFor = controller_;
    connect(alert_, &QMessageBox::finished, this, [this, shownFor] {
        if (shownFor) shownFor->clearError();
        alert_.clear();
        // Another failure may have come while the alert was open.
        QMetaObject::invokeMethod(this, [this] { showAlertIfNeeded(); }, Qt::QueuedConnection);
    });
    alert_->open();
}

// ---- Dictionary editor ----

void IntelligenceView::select(const std::optional<std::string>& id) {
    // Re-selecting the current entry does not reload the editor; a null id clears selected_ but
    // leaves the fields as they were.
    if (id == selected_) return;
    selected_ = id;
    if (id) loadEditor(*id);
    refreshEditorButtons();
}

// Fills the editor from the entry with this id; if none matches, the fields and editedEntryID_ are
// left unchanged.
void IntelligenceView::loadEditor(const std::string& id) {
    if (!controller_) return;
    for (const NameEntry& entry : controller_->dictionary().entries) {
        if (entry.id != id) continue;
        editedEntryID_ = entry.id;
        canonical_->setText(q(entry.canonical));
        QStringList lines;
        for (const std::string& alias : entry.aliases) lines << q(alias);
        aliases_->setPlainText(lines.join(QLatin1Char('\n')));
        // setChecked() does not emit clicked, so loading never calls setPublic().
        isPublic_->setChecked(entry.publicTerm);
        return;
    }
}

void IntelligenceView::newWord() {
    // Clearing the selection is marked as programmatic so the currentChanged handler ignores it.
    restoringSelection_ = true;
    entryList_->selectionModel()->clear();
    restoringSelection_ = false;
    selected_.reset();
    // With no edited id, the next save() creates a new entry under a fresh random id.
    editedEntryID_.reset();
    canonical_->clear();
    aliases_->clear();
    isPublic_->setChecked(false);
    refreshEditorButtons();
}

void IntelligenceView::save() {
    if (!controller_) return;
    // Aliases go to the controller as the raw multi-line text; splitting into lines is left to
    // confirm().
    const std::string id = editedEntryID_ ? *editedEntryID_ : Uuid::random();
    controller_->confirm(id, canonical_->text().toStdString(), aliases_->toPlainText().toStdString(),
                         isPublic_->isChecked());
}

// Merges the typed name into an existing entry: for typed "acme cld" and an entry "Acme Cloud"
// with alias "AC", the editor shows "Acme Cloud" with aliases "acme cld" and "AC" and will save
// into that entry's id. Nothing is stored until save(), and selected_ is not changed.
void IntelligenceView::adopt(const std::string& candidateID) {
    if (!controller_) return;
    for (const NameEntry& entry : controller_->dictionary().entries) {
        if (entry.id != candidateID) continue;
        const QString remembered = canonical_->text();
        editedEntryID_ = entry.id;
        canonical_->setText(q(entry.canonical));
        QStringList lines{remembered};
        for (const std::string& alias : entry.aliases) lines << q(alias);
        aliases_->setPlainText(lines.join(QLatin1Char('\n')));
        isPublic_->setChecked(entry.publicTerm);
        refreshEditorButtons();
        return;
    }
}

// ---- Preview and search ----

void IntelligenceView::copyConverted() {
    if (!controller_) return;
    // The conversion is recomputed from the original text instead of read back from the output
    // pane.
    const QString converted = q(controller_->dictionary().preview(original_->toPlainText().toStdString()).converted);
    clipboard_.write(converted);
    // Another program may own or refuse the clipboard: only our text there counts as copied.
    if (clipboard_.read() != converted) controller_->reportError(std::string(copyFailed));
}

void IntelligenceView::openResult(const std::string& clipID) {
    // If no clip has this id, the preview keeps its text, but the view still switches to the
    // preview tab.
    library_.showInShelf(clipID);
    for (const auto& item : library_.items()) {
        if (item->id == clipID) {
            original_->setPlainText(q(item->text));
            break;
        }
    }
    tabs_->setCurrentIndex(1);
}

// ---- Reviewed judgments ----

void IntelligenceView::prepareName() {
    if (!controller_) return;
    const NameDictionary& dictionary = controller_->dictionary();
    const std::string typed = canonical_->text().toStdString();
    const std::string typedKey = NameDictionary::key(typed);
    std::vector<NameEntry> candidates;
    // Only confirmed public entries are candidates, excluding the one being edited and any that
    // already rejected the typed key as an alias.
    for (const NameEntry& entry : dictionary.entries) {
        if (!entry.confirmed || !entry.publicTerm) continue;
        if (selected_ && entry.id == *selected_) continue;
        if (std::find(entry.rejectedAliases.begin(), entry.rejectedAliases.end(), typedKey) !=
            entry.rejectedAliases.end()) {
            continue;
        }
        candidates.push_back(entry);
    }
    // Stable sort by observation count, highest first, so entries with equal counts keep
    // dictionary order.
    std::stable_sort(candidates.begin(), candidates.end(), [](const NameEntry& a, const NameEntry& b) {
        return a.observations.size() > b.observations.size();
    });
    if (candidates.size() > OramoJudgment::maxCandidates) candidates.resize(OramoJudgment::maxCandidates);
    std::vector<std::string> ids;
    // Ids are collected after truncation, so pendingIDs_ lines up index by index with the
    // candidates sent.
    for (const NameEntry& entry : candidates) ids.push_back(entry.id);
    try {
        pending_ = OramoJudgment::name(typed, candidates, true);
    } catch (const std::exception& error) {
        // On a failure neither pending_ nor pendingIDs_ changes and no sheet opens.
        controller_->reportError(error.what());
        return;
    }
    pendingIDs_ = std::move(ids);
    showReview();
}

void IntelligenceView::prepareRanking() {
    if (!controller_) return;
    const NameDictionary& dictionary = controller_->dictionary();
    std::vector<std::string> ids;
    std::vector<std::string> excerpts;
    for (const auto& item : results_->results()) {
        // At most maxExcerpts results go out, taken in the current result order.
        if (ids.size() == OramoJudgment::maxExcerpts) break;
        ids.emplace_back(item->id);
        // Title and text are joined with a newline, then redacted against the dictionary and cut
        // to the character limit; ids stay index-aligned with the excerpts.
        excerpts.push_back(LocalNames::redactedExcerpt(item->title.str() + "\n" + item->text.str(), dictionary,
                                                       OramoJudgment::maxExcerptCharacters));
    }
    // The query is redacted too, so dictionary names are withheld from it as from the excerpts.
    const std::string query = LocalNames::redact(query_->text().toStdString(), dictionary);
    try {
        pending_ = OramoJudgment::ranking(query, excerpts, true);
    } catch (const std::exception& error) {
        controller_->reportError(error.what());
        return;
    }
    pendingIDs_ = std::move(ids);
    showReview();
}

void IntelligenceView::showReview() {
    if (!pending_) return;
    // The sheet shows the encoded request as it will be sent.
    review_->setPlainText(q(pending_->encoded()));
    // The confirmation is reset every time, so each request needs its own tick before send_ is
    // enabled.
    reviewed_->setChecked(false);
    setReviewing(true);
}

void IntelligenceView::run() {
    // The button is disabled while busy; a call from elsewhere must not overlap a judgment either.
    if (!reviewed_->isChecked() || !pending_ || !controller_ || controller_->busy()) return;
    // The sheet closes first; pending_ stays set after the run.
    setReviewing(false);
    controller_->runReviewed(*pending_, pendingIDs_);
}

void IntelligenceView::setReviewing(bool reviewing) {
    // reviewing_ records the state even when no sheet exists yet.
    reviewing_ = reviewing;
    if (!sheet_) return;
    if (reviewing && !sheet_->isVisible()) {
        sheet_->open();
    } else if (!reviewing && sheet_->isVisible()) {
        sheet_->hide();
    }
    // The send button depends on the sheet state, so enablement is recomputed after each change.
    refreshEditorButtons();
}

}  // namespace quorvel
