/*
 * Tests the intelligence window against a real controller built on a fresh clip store, a fake
 * library that supplies clips and that controller, and an HTTP client that can hold requests. The
 * fixture saves a given name dictionary into a per-folder store, and each test points
 * library_.controller_ at the controller before calling view(). The tests find widgets by object
 * name and drive them with clicks, text edits and emitted signals, then check labels, model rows
 * and controller state. GatedHttpClient sits in front of the recording client so a judgment can be
 * held in flight while the window is inspected. libraryChanged() is the call that makes an open
 * window pick up a replaced controller.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/intel/intelligence_controller.h"
#include "app/intel/intelligence_lists.h"
#include "app/intel/intelligence_view.h"
#include "core/util/json.h"
#include "support/memory_keychain.h"
#include "support/qt_app.h"
#include "support/qt_wait.h"
#include "support/recording_http_client.h"
#include "support/scripted_authenticator.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

// Holds requests while closed, so a test can look at the window while a judgment is under way.
class GatedHttpClient final : public HttpClient {
public:
    // The wrapped client answers each request once the gate lets it through; the gate starts open.
    explicit GatedHttpClient(std::shared_ptr<HttpClient> inner) : inner_(std::move(inner)) {}
    HttpResponse send(const HttpRequest& request) override {
        {
            // The predicate form returns at once when already open and re-checks after spurious
            // wakeups. The lock is dropped before the inner send, so setOpen and other callers
            // never wait on a request in progress.
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return open_; });
        }
        return inner_->send(request);
    }
    // Closing only stops requests that reach the wait afterwards; one already past it still goes
    // out. notify_all runs after the lock is released and wakes every blocked sender to re-check
    // open_.
    void setOpen(bool open) {
        {
            std::lock_guard lock(mutex_);
            open_ = open;
        }
        changed_.notify_all();
    }

private:
    std::shared_ptr<HttpClient> inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Open by default, so tests that never touch the gate see plain recording-client behaviour.
    bool open_ = true;
};

// Fields are public so tests can set controller_ directly and read back shown_.
class FakeLibrary final : public IntelligenceLibrary {
public:
    const Items& items() const override { return items_; }
    std::uint64_t itemsGeneration() const override { return generation_; }
    IntelligenceController* intelligence() const override { return controller_; }
    // Records every clip ID passed here, in order; a click on result row 3 leaves {"c3"}.
    void showInShelf(const std::string& clipID) override { shown_.push_back(clipID); }

    // The generation goes up on every replacement, even with identical items, so anything
    // comparing itemsGeneration sees a change.
    void setItems(Items items) {
        items_ = std::move(items);
        ++generation_;
    }

    Items items_;
    std::uint64_t generation_ = 0;
    // Stays null until a test assigns a controller, and is reset before that controller is
    // destroyed.
    IntelligenceController* controller_ = nullptr;
    std::vector<std::string> shown_;
};

// The secret flag matters to search: of 152 items in the listing test, the secret one is left out
// and the empty search counts 151.
SharedClip clip(std::string id, std::string title, std::string text, bool secret = false) {
    ClipMetadata item;
    item.id = std::move(id);
    item.title = std::move(title);
    item.text = std::move(text);
    item.isSecret = secret;
    return PackedClip::make(item);
}

// Observations are placeholders "source-0" to "source-(n-1)"; only their count is used, e.g. 50
// gives the caption "50件の履歴".
NameEntry entry(std::string canonical, bool confirmed, bool publicTerm, int observations) {
    NameEntry e(std::move(canonical));
    e.confirmed = confirmed;
    e.publicTerm = publicTerm;
    for (int i = 0; i < observations; ++i) e.observations.push_back("source-" + std::to_string(i));
    return e;
}

class IntelligenceViewTest : public ::testing::Test {
protected:
    // A Qt application must exist before any widget is made. Answers queued on http_ reach the
    // controller through gate_, which wraps it.
    IntelligenceViewTest() {
        testing::qtApplication();
        keychain_ = std::make_shared<testing::MemoryKeychain>(std::make_shared<testing::ScriptedAuthenticator>());
        vault_ = std::make_shared<KeychainVault>(keychain_);
        defaults_ = std::make_shared<MemoryDefaults>();
        defaults_->set("oramoHost", std::string("oramo.test"));
        http_ = std::make_shared<testing::RecordingHttpClient>();
        gate_ = std::make_shared<GatedHttpClient>(http_);
    }
    // Reopens the gate so a send still blocked on a background thread can return instead of
    // waiting forever during teardown.
    ~IntelligenceViewTest() override { gate_->setOpen(true); }

    // Each folder gets its own library.sqlite under the temp directory, so two controllers with
    // different folders never share a store. The dictionary is saved before the controller is
    // built so the controller starts with it.
    std::unique_ptr<IntelligenceController> controller(const std::string& folder, const NameDictionary& dictionary) {
        auto store = std::make_shared<ClipStore>(dir_.path() / folder / "library.sqlite", Bytes(32, 7), vault_, clock_);
        store->saveNameDictionary(dictionary);
        return std::make_unique<IntelligenceController>(store, false, vault_, defaults_, gate_, nullptr, clock_);
    }
    // Returns early when a key ID is already stored, so calling it once per loop iteration stores
    // the configuration only once per fixture.
    void storeKey() {
        if (defaults_->text("oramoKeyID")) return;
        const std::string id = "oramo-config-" + std::string(36, 'B');
        const std::string key = "view-key";
        vault_->putOramoConfiguration(Bytes(key.begin(), key.end()), id);
        defaults_->set("oramoKeyID", id);
    }
    // Shown at once because visibility checks such as isVisible() on the documentation link only
    // hold for a shown window.
    std::unique_ptr<IntelligenceView> view() {
        auto v = std::make_unique<IntelligenceView>(library_);
        v->show();
        return v;
    }
    // A missing widget records a non-fatal failure naming it, and the result is returned
    // unchecked.
    template <typename T>
    static T* child(const IntelligenceView& v, const char* name) {
        T* found = v.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    static QString text(const IntelligenceView& v, const char* name) { return child<QLabel>(v, name)->text(); }
    // Selecting a row is what loads the editor fields, as the editor tests check.
    static void selectRow(const IntelligenceView& v, int row) {
        auto* list = child<QListView>(v, "entryList");
        list->setCurrentIndex(list->model()->index(row, 0));
    }
    // Returns an empty string when no entry has that canonical spelling; find() throws instead.
    static std::string idOf(const IntelligenceController& c, const std::string& canonical) {
        for (const NameEntry& e : c.dictionary().entries) {
            if (e.canonical == canonical) return e.id;
        }
        return {};
    }
    static const NameEntry& find(const IntelligenceController& c, const std::string& canonical) {
        for (const NameEntry& e : c.dictionary().entries) {
            if (e.canonical == canonical) return e;
        }
        throw std::runtime_error("no entry");
    }

    testing::TempDir dir_;
    ManualClock clock_;
    std::shared_ptr<testing::MemoryKeychain> keychain_;
    std::shared_ptr<KeychainVault> vault_;
    std::shared_ptr<MemoryDefaults> defaults_;
    std::shared_ptr<testing::RecordingHttpClient> http_;
    std::shared_ptr<GatedHttpClient> gate_;
    FakeLibrary library_;
};

TEST_F(IntelligenceViewTest, ListsAreCappedWhileCountLinesTellTheFullNumber) {
    NameDictionary dictionary;
    dictionary.entries.push_back(entry("Veltrane", false, false, 50));
    dictionary.entries.push_back(entry("Example Cloud", true, true, 1));
    // 2 named entries plus these 510 give 512 candidates, above the 300-row cap. Four observations
    // each keep them below Veltrane's 50.
    for (int i = 0; i < 510; ++i) dictionary.entries.push_back(entry("Name " + std::to_string(i), false, false, 4));
    // The header row is not a rule, so two rules are registered, matching "CSV登録 2件".
    const std::string csv = "置換前,置換後\nクオーベル,Quorvel\nベルトレーン,Veltrane\n";
    dictionary.importCSV(Bytes(csv.begin(), csv.end()), clock_);
    auto c = controller("a", dictionary);
    library_.controller_ = c.get();
    IntelligenceLibrary::Items items;
    // 150 matching clips exceed the 100-row result cap, so the count label says 150 while the list
    // holds 100.
    for (int i = 0; i < 150; ++i) items.push_back(clip("c" + std::to_string(i), "Quorvel " + std::to_string(i), "body"));
    items.push_back(clip("s", "Quorvel secret", "hidden", true));
    items.push_back(clip("o", "other", "unrelated"));
    library_.setItems(items);
    auto v = view();

    auto* tabs = child<QTabWidget>(*v, "tabs");
    QStringList labels;
    for (int i = 0; i < tabs->count(); ++i) labels << tabs->tabText(i);
    EXPECT_EQ(labels, QStringList({"固有名詞辞書", "置換プレビュー", "履歴検索", "Oramo設定", "自動育成", "CSVルール"}));
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(text(*v, "ruleCount"), "置換前・置換後 · CSV登録 2件");

    auto* entryList = child<QListView>(*v, "entryList");
    // The list is capped at 300 rows, but the count line still reports all 512 candidates.
    EXPECT_EQ(entryList->model()->rowCount(), 300);
    EXPECT_EQ(text(*v, "entryCount"), "候補 512件／上位300件を表示");
    // Confirmed first, then by observations.
    EXPECT_EQ(entryList->model()->index(0, 0).data().toString(), "Example Cloud");
    EXPECT_EQ(entryList->model()->index(1, 0).data(kCaptionRole).toString(), "50件の履歴 · 候補");
    EXPECT_EQ(entryList->model()->index(0, 0).data(kCaptionRole).toString(), "1件の履歴 · 確定");
    // Upper-case "EXAMPLE" still finds "Example Cloud", and the count line then reports the
    // filtered total of 1.
    child<QLineEdit>(*v, "dictionaryQuery")->setText("EXAMPLE");
    EXPECT_EQ(entryList->model()->rowCount(), 1);
    EXPECT_EQ(text(*v, "entryCount"), "候補 1件／上位300件を表示");

    auto* resultList = child<QListView>(*v, "resultList");
    auto* rank = child<QPushButton>(*v, "rank");
    EXPECT_EQ(text(*v, "resultCount"), "151件") << "an empty search lists every ordinary clip";
    // Ranking needs a query, so the button stays off until one is typed.
    EXPECT_FALSE(rank->isEnabled());
    child<QLineEdit>(*v, "query")->setText("クオーベル");  // a variant spelling through the CSV rule
    EXPECT_EQ(text(*v, "resultCount"), "150件");
    EXPECT_EQ(resultList->model()->rowCount(), 100);
    EXPECT_TRUE(rank->isEnabled());

    // Opening a result: the shelf selects it and the preview takes its text.
    resultList->clicked(resultList->model()->index(3, 0));
    EXPECT_EQ(library_.shown_, std::vector<std::string>{"c3"});
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_EQ(child<QPlainTextEdit>(*v, "original")->toPlainText(), "body");
}

TEST_F(IntelligenceViewTest, EditorControlsFollowTheirInputsAndTheBusyFlag) {
    NameDictionary dictionary;
    dictionary.entries.push_back(entry("Example Cloud", true, true, 5));
    dictionary.entries.push_back(entry("エグザンプル", false, false, 3));
    auto c = controller("a", dictionary);
    library_.controller_ = c.get();
    auto v = view();
    auto* save = child<QPushButton>(*v, "save");
    auto* compare = child<QPushButton>(*v, "compare");
    auto* markPublic = child<QPushButton>(*v, "markPublic");
    auto* canonical = child<QLineEdit>(*v, "canonical");
    auto* isPublic = child<QCheckBox>(*v, "isPublic");

    // With an empty canonical field there is nothing to save, and with no entry selected there is
    // nothing to compare.
    EXPECT_FALSE(save->isEnabled());
    EXPECT_FALSE(compare->isEnabled());
    EXPECT_TRUE(markPublic->isHidden()) << "absent with nothing selected";
    canonical->setText(" ");
    EXPECT_TRUE(save->isEnabled()) << "blanks are not empty; the controller decides";

    // Row 1 is the unconfirmed, non-public "エグザンプル", listed after the confirmed entry.
    selectRow(*v, 1);
    EXPECT_EQ(canonical->text(), "エグザンプル");
    EXPECT_FALSE(markPublic->isHidden());
    EXPECT_FALSE(markPublic->isEnabled());
    EXPECT_FALSE(compare->isEnabled()) << "switch off";

    // A click on the switch saves the mark at once.
    isPublic->click();
    EXPECT_TRUE(find(*c, "エグザンプル").publicTerm);
    EXPECT_TRUE(markPublic->isEnabled());
    EXPECT_TRUE(compare->isEnabled());

    // While a judgment is under way the compare button waits.
    storeKey();
    http_->answer(200, R"({"model":"oramo-1.13.0","answers":{"r0":{"type":"score","score":1,"confidence":0.5,)"
                       R"("probabilities":{"0":0,"1":1,"2":0,"3":0}}}})");
    gate_->setOpen(false);
    c->runReviewed(OramoJudgment::ranking("query", {"excerpt"}, true), {"clip"});
    EXPECT_TRUE(c->busy());
    EXPECT_FALSE(compare->isEnabled());
    gate_->setOpen(true);
    // waitUntil polls until the background judgment has returned through the reopened gate.
    ASSERT_TRUE(testing::waitUntil([&] { return !c->busy(); }));
    EXPECT_TRUE(compare->isEnabled());
    EXPECT_EQ(text(*v, "status"), "Oramoで関連順に並べました。履歴本文は変更していません。");
}

TEST_F(IntelligenceViewTest, ThePublicSwitchAnswersOnlyTheUsersClick) {
    NameDictionary dictionary;
    dictionary.entries.push_back(entry("Example Cloud", true, true, 5));
    dictionary.entries.push_back(entry("Veltrane", true, false, 4));
    auto c = controller("a", dictionary);
    library_.controller_ = c.get();
    auto v = view();
    auto* isPublic = child<QCheckBox>(*v, "isPublic");

    // The generation counter shows whether any dictionary command ran; selecting rows must leave
    // it unchanged.
    const auto generation = c->dictionaryGeneration();
    selectRow(*v, 0);
    EXPECT_TRUE(isPublic->isChecked());
    selectRow(*v, 1);
    EXPECT_FALSE(isPublic->isChecked());
    EXPECT_EQ(c->dictionaryGeneration(), generation) << "loading the editor is no command";
    EXPECT_TRUE(find(*c, "Example Cloud").publicTerm);

    // After a new word, the switch only changes the editor.
    child<QPushButton>(*v, "newWord")->click();
    isPublic->click();
    EXPECT_EQ(c->dictionaryGeneration(), generation);
    EXPECT_EQ(v->selected(), std::nullopt);
}

// Takes what the desktop would open in a browser.
class PageCatcher : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.push_back(url); }
};

// The documentation link opens the page set beside the service host; without an https address set
// it is not shown.
TEST_F(IntelligenceViewTest, TheDocumentationLinkShowsAndOpensOnlyTheSetPage) {
    PageCatcher catcher;
    // All three schemes are caught so that any page opened, allowed or not, shows up in opened.
    // Handlers are process-wide and are removed at the end.
    for (const char* scheme : {"https", "http", "file"}) QDesktopServices::setUrlHandler(scheme, &catcher, "open");
    auto c = controller("a", NameDictionary());
    library_.controller_ = c.get();
    // Only an https address opens, with surrounding blanks trimmed; blank, http, file and
    // scheme-less settings leave the link hidden.
    const struct {
        std::optional<std::string> setting;
        std::optional<QUrl> page;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {"  ", std::nullopt},
        {"http://docs.example.com/oramo", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"docs.example.com/oramo", std::nullopt},
        {" https://docs.example.com/oramo?lang=ja ", QUrl("https://docs.example.com/oramo?lang=ja")},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.setting.value_or("(unset)"));
        if (k.setting) {
            defaults_->set(IntelligenceController::documentationDefault, *k.setting);
        } else {
            defaults_->remove(IntelligenceController::documentationDefault);
        }
        catcher.opened.clear();
        auto v = view();
        auto* link = child<QPushButton>(*v, "documentation");
        // Tab 3 holds the link; it can only be visible once that tab is current.
        child<QTabWidget>(*v, "tabs")->setCurrentIndex(3);
        EXPECT_EQ(link->isVisible(), k.page.has_value());
        // The click runs in every case, so a hidden link must also open nothing when clicked.
        link->click();
        EXPECT_EQ(catcher.opened, k.page ? std::vector<QUrl>{*k.page} : std::vector<QUrl>{});
    }
    for (const char* scheme : {"https", "http", "file"}) QDesktopServices::unsetUrlHandler(scheme);
}

TEST_F(IntelligenceViewTest, AlertShowsTheErrorAndClosingItClearsIt) {
    auto c = controller("a", NameDictionary());
    library_.controller_ = c.get();
    auto v = view();
    EXPECT_EQ(v->findChild<QMessageBox*>("alert"), nullptr);
    c->reportError("<b>保存</b>できません");
    auto* alert = child<QMessageBox>(*v, "alert");
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->windowTitle(), "辞書と検索");
    EXPECT_EQ(alert->informativeText(), "<b>保存</b>できません");
    // Plain-text format means the markup in the message is shown literally, not rendered.
    EXPECT_EQ(alert->textFormat(), Qt::PlainText);
    ASSERT_EQ(alert->buttons().size(), 1);
    EXPECT_EQ(alert->buttons()[0]->text(), "閉じる");
    // The single close button also clears the controller's error.
    alert->buttons()[0]->click();
    EXPECT_EQ(c->error(), std::nullopt);
    // Events are served so the closed box is dealt with before the next error raises a new alert,
    // which is then awaited.
    testing::serveEvents(50);
    c->reportError("another");
    ASSERT_TRUE(testing::waitUntil([&] {
        auto* next = v->findChild<QMessageBox*>("alert");
        return next != nullptr && next->isVisible() && next->informativeText() == "another";
    }));
}

TEST_F(IntelligenceViewTest, ReviewedNameJudgmentShowsTruncatedPercentages) {
    struct Case {
        double value;
        const char* shown;
    };
    // Percentages are truncated: 0.999 shows 99% and 0.875 shows 87%, while 1.0 shows 100%.
    for (const Case& k : {Case{0.999, "99%"}, Case{1.0, "100%"}, Case{0.875, "87%"}, Case{0.29, "29%"}}) {
        SCOPED_TRACE(k.shown);
        NameDictionary dictionary;
        dictionary.entries.push_back(entry("Example Cloud", true, true, 5));
        dictionary.entries.push_back(entry("エグザンプル", false, true, 3));
        // Each case uses a folder named after its shown text, e.g. "99%", so every case starts
        // with its own store.
        auto c = controller(k.shown, dictionary);
        library_.controller_ = c.get();
        storeKey();
        auto v = view();
        selectRow(*v, 1);
        child<QPushButton>(*v, "compare")->click();
        ASSERT_TRUE(v->reviewing());
        // The only other entry, "Example Cloud", is the comparison candidate.
        EXPECT_EQ(v->pendingIDs(), std::vector<std::string>{idOf(*c, "Example Cloud")});
        const QString review = child<QPlainTextEdit>(*v, "review")->toPlainText();
        EXPECT_EQ(review.toStdString(), v->pending()->encoded()) << "the exact JSON is shown";
        EXPECT_TRUE(child<QPlainTextEdit>(*v, "review")->isReadOnly());
        auto* send = child<QPushButton>(*v, "send");
        EXPECT_FALSE(send->isEnabled());
        const std::size_t sentBefore = http_->count();
        // Running before the "reviewed" box is checked must send nothing; the request count stays
        // at its earlier value.
        v->run();
        testing::serveEvents(20);
        EXPECT_EQ(http_->count(), sentBefore) << "nothing leaves before the confirmation";
        child<QCheckBox>(*v, "reviewed")->setChecked(true);
        ASSERT_TRUE(send->isEnabled());

        // A probability of 0.5 or more answers with candidate c0, below that with "none"; the
        // status line follows the choice.
        const std::string choice = k.value >= 0.5 ? "c0" : "none";
        const Json::Value answer = {{"type", "choice"}, {"choice", choice}, {"confidence", 0.9},
                                    {"probabilities", {{"none", 1.0 - k.value}, {"c0", k.value}}}};
        // The answer is keyed "name", the key the name comparison reads.
        http_->answer(200, Json::dump(Json::Value{{"model", "oramo-1.13.0"}, {"answers", {{"name", answer}}}}));
        const std::size_t before = http_->count();
        send->click();
        EXPECT_FALSE(v->reviewing());
        ASSERT_TRUE(testing::waitUntil([&] { return !c->busy(); }));
        EXPECT_EQ(http_->count(), before + 1);
        auto* row = v->findChild<QPushButton*>("suggestion");
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->text(), QStringLiteral("Example Cloud · 候補確率 ") + k.shown);
        EXPECT_EQ(c->status(), choice == "none" ? "同一候補なし／情報不足。自動では名寄せしません。"
                                                : "候補を比較しました。採用する正式表記を選び、保存してください。");

        // Adopting the suggestion fills the editor; the list selection stays.
        row->click();
        EXPECT_EQ(child<QLineEdit>(*v, "canonical")->text(), "Example Cloud");
        EXPECT_EQ(child<QPlainTextEdit>(*v, "aliases")->toPlainText(), "エグザンプル");
        EXPECT_EQ(v->editedEntryID(), idOf(*c, "Example Cloud"));
        EXPECT_EQ(v->selected(), idOf(*c, "エグザンプル"));
        // Cleared before this iteration's controller is destroyed, so the library never points at
        // a deleted controller.
        library_.controller_ = nullptr;
    }
}

TEST_F(IntelligenceViewTest, RebindsToTheControllerOfANewProfile) {
    NameDictionary first;
    first.entries.push_back(entry("First", true, false, 1));
    NameDictionary second;
    second.entries.push_back(entry("Second", true, false, 1));
    auto a = controller("a", first);
    auto b = controller("b", second);
    library_.controller_ = a.get();
    auto v = view();
    EXPECT_EQ(child<QListView>(*v, "entryList")->model()->index(0, 0).data().toString(), "First");

    a->suspendAutomatic();
    library_.controller_ = b.get();
    // The view keeps its old controller until told the library changed; afterwards the list,
    // commands and error watching all follow b.
    v->libraryChanged();
    EXPECT_EQ(v->controller(), b.get());
    EXPECT_EQ(child<QListView>(*v, "entryList")->model()->index(0, 0).data().toString(), "Second");

    child<QLineEdit>(*v, "canonical")->setText("Third");
    child<QPushButton>(*v, "save")->click();
    EXPECT_EQ(b->dictionary().entries.size(), 2u) << "the command reaches the new profile";
    EXPECT_EQ(a->dictionary().entries.size(), 1u);
    // An error on the old controller must raise no alert in this view.
    a->reportError("old profile");
    EXPECT_EQ(v->findChild<QMessageBox*>("alert"), nullptr) << "the old controller is no longer watched";
}

TEST_F(IntelligenceViewTest, CredentialLookingRuleIsListedMaskedAndCanBeStopped) {
    NameDictionary dictionary;
    const std::string token = "ghp_" + std::string(36, 'x');
    // Three rules: a credential-looking replacement, an ordinary one, and "けす" with an empty
    // replacement, which is listed as a deletion.
    const std::string csv = "置換前,置換後\nトークン," + token + "\nクオーベル,Quorvel\nけす,\n";
    dictionary.importCSV(Bytes(csv.begin(), csv.end()), clock_);
    auto c = controller("a", dictionary);
    library_.controller_ = c.get();
    auto v = view();
    auto* list = child<QTableView>(*v, "ruleList");
    auto* model = list->model();
    ASSERT_EQ(model->rowCount(), 3);
    // Both sides of the credential rule, columns 0 and 2, show the mask text, and its action
    // column offers "停止".
    EXPECT_EQ(model->index(0, 0).data().toString(), QString::fromUtf8(RuleListModel::masked.data()));
    EXPECT_EQ(model->index(0, 2).data().toString(), QString::fromUtf8(RuleListModel::masked.data()));
    EXPECT_EQ(model->index(0, 3).data().toString(), "停止");
    EXPECT_EQ(model->index(2, 2).data().toString(), "（削除）");

    // The search never reaches the hidden sides.
    auto* query = child<QLineEdit>(*v, "ruleQuery");
    // The hidden token text is not searchable, while "quorvel" finds its rule regardless of case.
    query->setText("ghp_");
    EXPECT_EQ(model->rowCount(), 0);
    query->setText("quorvel");
    EXPECT_EQ(model->rowCount(), 1);
    // The query with a trailing blank still finds exactly the deletion rule.
    query->setText("けす ");
    EXPECT_EQ(model->rowCount(), 1);
    query->clear();

    // Its stop button takes it out of force.
    EXPECT_EQ(c->dictionary().preview("トークン").converted, token);
    auto* buttons = qobject_cast<ButtonDelegate*>(list->itemDelegateForColumn(3));
    ASSERT_NE(buttons, nullptr);
    // Emitting pressed on the column-3 delegate stands in for a click on the row's button. The
    // label then reads "再開" and the preview leaves the text unconverted.
    Q_EMIT buttons->pressed(model->index(0, 3));
    EXPECT_EQ(model->index(0, 3).data().toString(), "再開");
    EXPECT_EQ(c->dictionary().preview("トークン").converted, "トークン");
}

TEST_F(IntelligenceViewTest, CopyChecksThatTheClipboardHoldsTheConvertedText) {
    NameDictionary dictionary;
    NameEntry cloud = entry("Example Cloud", false, false, 1);
    dictionary.entries.push_back(cloud);
    // Confirming adds "エグザンプル" as an alias, so the preview replaces it with "Example Cloud".
    dictionary.confirm(cloud.id, "Example Cloud", {"エグザンプル"}, false, clock_);
    auto c = controller("a", dictionary);
    library_.controller_ = c.get();
    auto v = view();
    auto* copy = child<QPushButton>(*v, "copy");
    // Copy stays off and zero replacements are counted until there is text to convert.
    EXPECT_FALSE(copy->isEnabled());
    EXPECT_EQ(text(*v, "replacedCount"), "0か所を変換");
    child<QPlainTextEdit>(*v, "original")->setPlainText("エグザンプルを使う");
    EXPECT_EQ(child<QPlainTextEdit>(*v, "converted")->toPlainText(), "Example Cloudを使う");
    EXPECT_EQ(text(*v, "replacedCount"), "1か所を変換");

    QString held;
    struct Case {
        const char* name;
        bool clipboardTakesIt;
    };
    for (const Case k : {Case{"held", true}, Case{"refused", false}}) {
        SCOPED_TRACE(k.name);
        held = "something else";
        // The view writes through the first function and reads back through the second. In the
        // refused case the write is ignored, the read-back still returns "something else", and the
        // mismatch is reported as an error.
        v->setClipboard({[&](const QString& t) {
                             if (k.clipboardTakesIt) held = t;
                         },
                         [&] { return held; }});
        copy->click();
        if (k.clipboardTakesIt) {
            EXPECT_EQ(held, "Example Cloudを使う");
            EXPECT_EQ(c->error(), std::nullopt);
        } else {
            EXPECT_EQ(c->error(), "変換結果をコピーできませんでした。");
        }
    }
}

TEST_F(IntelligenceViewTest, AConfirmedReviewWaitsWhileAnotherJudgmentRuns) {
    NameDictionary dictionary;
    dictionary.entries.push_back(entry("Example Cloud", true, true, 5));
    dictionary.entries.push_back(entry("エグザンプル", false, true, 3));
    auto c = controller("a", dictionary);
    library_.controller_ = c.get();
    storeKey();
    auto v = view();
    selectRow(*v, 1);
    // The name review sheet is opened and confirmed before another judgment starts.
    v->prepareName();
    ASSERT_TRUE(v->reviewing());
    child<QCheckBox>(*v, "reviewed")->setChecked(true);

    http_->answer(200, R"({"model":"oramo-1.13.0","answers":{"r0":{"type":"score","score":1,"confidence":0.5,)"
                       R"("probabilities":{"0":0,"1":1,"2":0,"3":0}}}})");
    // With the gate closed the ranking request stays in flight, keeping the controller busy so the
    // confirmed review cannot be sent.
    gate_->setOpen(false);
    c->runReviewed(OramoJudgment::ranking("query", {"excerpt"}, true), {"clip"});
    EXPECT_FALSE(child<QPushButton>(*v, "send")->isEnabled());
    // Running while busy sends nothing and keeps the sheet open for a later attempt.
    v->run();
    EXPECT_TRUE(v->reviewing()) << "nothing was sent; the sheet stays";
    gate_->setOpen(true);
    ASSERT_TRUE(testing::waitUntil([&] { return !c->busy(); }));
    // Only the ranking request went out, so no name suggestions were produced.
    EXPECT_EQ(http_->count(), 1u);
    EXPECT_TRUE(c->suggestions().empty());
}

}  // namespace
}  // namespace quorvel

#include "intelligence_view_test.moc"
