/*
 * Tests IntelligenceController over a real ClipStore in a temporary folder, with an in-memory
 * keychain, memory defaults and an HTTP client that records requests and answers as told. The
 * fixture builds controllers with scripted file dialogs and seeds dictionaries through the store,
 * as an earlier session would. It waits on the scanFinished signal for scans. The tests cover
 * loading and reloading the dictionary file and the read-only state after an unreadable file. They
 * also cover scans of whole and added clip lists, the dictionary commands and their sentences, the
 * service key, CSV import and export, and the service call through evaluate.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QSignalSpy>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/intel/intelligence_controller.h"
#include "core/names/replacement_csv.h"
#include "core/util/error.h"
#include "support/memory_keychain.h"
#include "support/qt_app.h"
#include "support/recording_http_client.h"
#include "support/scripted_authenticator.h"
#include "support/temp_dir.h"
#include "support/thrown.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::thrownStorageText;

// The window tests of this folder need widgets: one QApplication for the whole executable.
QCoreApplication& application() { return testing::qtApplication(); }

// Holds every name search until the test opens it, so a test can act while a scan runs.
class GateTagger final : public NameTagger {
public:
    // Blocks the calling thread on the shared future until open() is called, then reports no names
    // of its own.
    std::vector<TaggedName> names(std::string_view) const override {
        gate_.wait();
        return {};
    }
    // Sets the promise and releases every waiting and later call; a promise can be set only once,
    // so open() is called once per tagger.
    void open() { opener_.set_value(); }

private:
    std::promise<void> opener_;
    // gate_ is made from opener_, so opener_ has to be declared before it.
    std::shared_future<void> gate_ = opener_.get_future().share();
};

ClipMetadata clip(std::string id, std::string title, std::string text = {}) {
    ClipMetadata item;
    item.id = std::move(id);
    item.title = std::move(title);
    item.text = std::move(text);
    return item;
}

NameEntry entry(std::string canonical, bool confirmed = false, bool publicTerm = false) {
    NameEntry e(std::move(canonical));
    e.confirmed = confirmed;
    e.publicTerm = publicTerm;
    return e;
}

class IntelligenceControllerTest : public ::testing::Test {
protected:
    IntelligenceControllerTest() {
        application();
        keychain_ = std::make_shared<testing::MemoryKeychain>(std::make_shared<testing::ScriptedAuthenticator>());
        vault_ = std::make_shared<KeychainVault>(keychain_);
        defaults_ = std::make_shared<MemoryDefaults>();
        http_ = std::make_shared<testing::RecordingHttpClient>();
        store_ = openStore();
    }

    // Each call opens another store over the same file with the same key and clock, so a test can
    // write as a second writer would.
    std::shared_ptr<ClipStore> openStore() {
        return std::make_shared<ClipStore>(dir_ / "library.sqlite", Bytes(32, 7), vault_, clock_);
    }
    fs::path dictionaryFile() const { return dir_ / "name-dictionary.enc"; }

    std::unique_ptr<IntelligenceController> make(bool demo = false, std::shared_ptr<const NameTagger> tagger = nullptr) {
        auto controller =
            std::make_unique<IntelligenceController>(store_, demo, vault_, defaults_, http_, std::move(tagger), clock_);
        // The open dialog answers openChoice_; the save dialog records the suggested name and
        // answers saveChoice_. A test steers both by setting these fields, with nullopt acting as
        // a cancel.
        controller->setFileDialogs({[this] { return openChoice_; }, [this](const QString& suggested) {
                                        suggested_ = suggested.toStdString();
                                        return saveChoice_;
                                    }});
        return controller;
    }

    // Saves a dictionary with these entries through the store, as an earlier session would have.
    std::vector<NameEntry> seed(std::vector<NameEntry> entries) {
        // The entries are returned as seeded, so a test can use their ids.
        NameDictionary dictionary;
        dictionary.entries = entries;
        store_->saveNameDictionary(dictionary);
        return entries;
    }

    void scanAndWait(IntelligenceController& controller, const std::vector<ClipMetadata>& items) {
        // The spy exists before scan is called, so the finish cannot be missed; scan has to report
        // scanning at once.
        QSignalSpy finished(&controller, &IntelligenceController::scanFinished);
        controller.scan(items);
        ASSERT_TRUE(controller.scanning());
        ASSERT_TRUE(finished.wait(10000));
    }

    // Lets queued calls run and tells whether a scan started.
    static bool scanStarts(IntelligenceController& controller, const std::vector<ClipMetadata>& items) {
        // Returns false without waiting when scan declined to start, so a test can assert that
        // nothing was scanned again.
        controller.scan(items);
        const bool started = controller.scanning();
        if (started) {
            QSignalSpy finished(&controller, &IntelligenceController::scanFinished);
            EXPECT_TRUE(finished.wait(10000));
        }
        return started;
    }

    static bool has(const NameDictionary& dictionary, std::string_view canonical) {
        for (const NameEntry& e : dictionary.entries) {
            if (e.canonical == canonical) return true;
        }
        return false;
    }

    testing::TempDir dir_;
    ManualClock clock_{1'772'668'800'000};  // 2026-03-05 00:00 UTC
    std::shared_ptr<testing::MemoryKeychain> keychain_;
    std::shared_ptr<KeychainVault> vault_;
    std::shared_ptr<MemoryDefaults> defaults_;
    std::shared_ptr<testing::RecordingHttpClient> http_;
    std::shared_ptr<ClipStore> store_;
    std::optional<fs::path> openChoice_;
    std::optional<fs::path> saveChoice_;
    std::string suggested_;
};

// ---- Loading and reloading ----

TEST_F(IntelligenceControllerTest, LoadsAndReloadsOnlyWhenTheFileChanged) {
    auto empty = make();
    // A controller with no file starts at generation 1; refreshing finds no file and keeps that
    // generation.
    EXPECT_EQ(empty->dictionaryGeneration(), 1u);
    empty->refreshIfNeeded();
    EXPECT_EQ(empty->dictionaryGeneration(), 1u) << "no file, nothing to reload";
    EXPECT_EQ(empty->status(), "固有名詞の候補はこのPCの中で記録します。");

    seed({entry("Quorvel")});
    auto controller = make();
    EXPECT_TRUE(has(controller->dictionary(), "Quorvel"));
    controller->refreshIfNeeded();
    EXPECT_EQ(controller->dictionaryGeneration(), 2u) << "the first refresh loads once more";
    controller->refreshIfNeeded();
    EXPECT_EQ(controller->dictionaryGeneration(), 2u);

    // Another writer replaces the file and puts its time back to the old one to the nanosecond:
    // size and identity still tell the versions apart.
    const auto before = fs::last_write_time(dictionaryFile());
    // The copy gains one entry, so the rewritten file differs in size as well as content.
    NameDictionary other = controller->dictionary();
    other.entries.push_back(entry("Veltrane Labs"));
    openStore()->saveNameDictionary(other);
    fs::last_write_time(dictionaryFile(), before);
    controller->refreshIfNeeded();
    EXPECT_TRUE(has(controller->dictionary(), "Veltrane Labs"));
    // Each load of a new version raises the generation by one.
    EXPECT_EQ(controller->dictionaryGeneration(), 3u);
}

TEST_F(IntelligenceControllerTest, UnreadableDictionaryMakesTheControllerReadOnly) {
    seed({entry("Quorvel")});
    // The sealed bytes are kept, to be put back near the end.
    const auto stored = *Files::read(dictionaryFile());
    {
        std::ofstream broken(dictionaryFile(), std::ios::binary | std::ios::trunc);
        broken << "not a sealed dictionary";
    }
    auto controller = make();
    // With an unreadable file at start, the controller is read-only and stays at generation 0,
    // with no dictionary loaded.
    EXPECT_FALSE(controller->writable());
    EXPECT_EQ(controller->error(), "辞書を読み込めませんでした。既存ファイルは保持しています。");
    EXPECT_EQ(controller->dictionaryGeneration(), 0u);

    // A refresh over the same bad file gives a different sentence from the one at start.
    controller->refreshIfNeeded();
    EXPECT_EQ(controller->error(), "更新された辞書を読み込めませんでした。");
    EXPECT_EQ(controller->dictionaryGeneration(), 0u);

    const std::string brokenBytes = "not a sealed dictionary";
    const std::string entryID = "x";
    // Every write is refused while read-only, so nothing can replace the stored file.
    controller->clearError();
    // Each command below targets a made-up entry or rule id; all are refused without setting an
    // error, as the checks after them show.
    controller->confirm(entryID, "Quorvel", "", true);
    controller->setPublic(entryID, true);
    controller->markPublic(entryID);
    controller->setRuleEnabled(std::string(64, 'a'), false);
    controller->setLearningStopped(std::string(64, 'a'), true);
    controller->learnCorrection("I use Qorvel daily", "I use Quorvel daily", "clip-1");
    bool asked = false;
    // The open dialog would set asked, so the check shows that importCSV stops before asking for a
    // file.
    controller->setFileDialogs({[&] {
                                    asked = true;
                                    return std::optional<fs::path>();
                                },
                                {}});
    controller->importCSV();
    EXPECT_FALSE(asked);
    EXPECT_FALSE(scanStarts(*controller, {clip("1", "Quorvel Paste")}));
    EXPECT_EQ(controller->error(), std::nullopt);
    const auto after = Files::read(dictionaryFile());
    // The broken bytes are still on disk, unchanged.
    EXPECT_EQ(std::string(after->begin(), after->end()), brokenBytes);

    // A later good file is shown, but the controller stays read-only.
    Files::writeAtomic(dictionaryFile(), stored);
    controller->refreshIfNeeded();
    EXPECT_TRUE(has(controller->dictionary(), "Quorvel"));
    // The good file loads, but writable stays false.
    EXPECT_FALSE(controller->writable());
}

// ---- Scan ----

TEST_F(IntelligenceControllerTest, ScanCollectsNamesFromNewAndChangedOrdinaryClips) {
    auto controller = make();
    ClipMetadata secret = clip("s", "Secret Project");
    secret.isSecret = true;
    ClipMetadata remote = clip("m", "Remote Name");
    remote.missingPayload = true;
    // The secret clip and the clip with a missing payload are skipped; the other two give names
    // from a title and from a text.
    std::vector<ClipMetadata> items = {clip("1", "Quorvel Paste", "notes"), clip("2", "plain", "ヴェルトレイン"), secret, remote};

    scanAndWait(*controller, items);
    EXPECT_TRUE(has(controller->dictionary(), "Quorvel Paste"));
    EXPECT_TRUE(has(controller->dictionary(), "ヴェルトレイン"));
    EXPECT_FALSE(has(controller->dictionary(), "Secret Project"));
    EXPECT_FALSE(has(controller->dictionary(), "Remote Name"));
    // The status counts the two names collected.
    EXPECT_EQ(controller->status(), "固有名詞候補 2件 · 自動収集済み");
    EXPECT_TRUE(has(store_->loadNameDictionary(), "Quorvel Paste")) << "the result is saved";

    EXPECT_FALSE(scanStarts(*controller, items)) << "nothing new";
    // Canonically equivalent text is no change.
    items[1].text = "ウ\u3099ェルトレイン";
    // U+3099 is the combining voiced sound mark, so ウ followed by it is the decomposed form of ヴ,
    // and the scan treats it as the same text.
    EXPECT_FALSE(scanStarts(*controller, items));
    items[0].title = "Quorvel Desk";
    EXPECT_TRUE(scanStarts(*controller, items)) << "a changed title is scanned again";
    EXPECT_TRUE(has(controller->dictionary(), "Quorvel Desk"));
}

// Clips named by the change log: only those are looked at, and those met while a scan runs are
// scanned when it ends, not dropped.
TEST_F(IntelligenceControllerTest, AddedClipsMetDuringAScanAreScannedWhenItEnds) {
    // The gate holds the first scan open until tagger->open().
    auto tagger = std::make_shared<GateTagger>();
    auto controller = make(false, tagger);
    const auto shared = [](const ClipMetadata& item) { return PackedClip::make(item); };
    QSignalSpy finished(controller.get(), &IntelligenceController::scanFinished);
    // scanAdded takes packed clips; this call starts a scan at once.
    controller->scanAdded({shared(clip("1", "Quorvel Paste"))});
    ASSERT_TRUE(controller->scanning());
    ClipMetadata secret = clip("s", "Secret Project");
    secret.isSecret = true;
    // These arrive while the first scan is held; they are kept for a second scan, and the secret
    // clip is still skipped.
    controller->scanAdded({shared(clip("2", "Veltrane Labs")), shared(secret)});
    tagger->open();
    // Waits until two finishes have been seen or one wait runs out.
    while (finished.count() < 2 && finished.wait(10000)) {
    }
    EXPECT_FALSE(controller->scanning());
    EXPECT_TRUE(has(controller->dictionary(), "Quorvel Paste"));
    EXPECT_TRUE(has(controller->dictionary(), "Veltrane Labs"));
    EXPECT_FALSE(has(controller->dictionary(), "Secret Project"));
    EXPECT_EQ(finished.count(), 2);

    // Clip 2 unchanged is not scanned again, so no finish comes within 300 ms; a new title for the
    // same id is scanned.
    controller->scanAdded({shared(clip("2", "Veltrane Labs"))});
    EXPECT_FALSE(finished.wait(300)) << "seen as it stands";
    controller->scanAdded({shared(clip("2", "Veltrane Desk"))});
    ASSERT_TRUE(finished.wait(10000)) << "changed since";
    EXPECT_TRUE(has(controller->dictionary(), "Veltrane Desk"));
}

TEST_F(IntelligenceControllerTest, ClipsThatLeftTheLibraryAreForgotten) {
    auto controller = make();
    const std::vector<ClipMetadata> both = {clip("1", "Quorvel Paste"), clip("2", "Veltrane Labs")};
    scanAndWait(*controller, both);
    // Scanning without clip 2 starts nothing and forgets clip 2, so bringing it back counts it as
    // new.
    EXPECT_FALSE(scanStarts(*controller, {both[0]}));  // clip 2 left the library
    EXPECT_TRUE(scanStarts(*controller, both)) << "a clip that comes back is new again";
}

TEST_F(IntelligenceControllerTest, ChangesDuringAScanSurviveAndASecondScanIsNotQueued) {
    seed({entry("Acme")});
    auto tagger = std::make_shared<GateTagger>();
    auto controller = make(false, tagger);
    // The seeded entry's id is read from the loaded dictionary.
    const std::string acmeID = controller->dictionary().entries[0].id;

    QSignalSpy finished(controller.get(), &IntelligenceController::scanFinished);
    controller->scan({clip("1", "Quorvel Paste")});
    ASSERT_TRUE(controller->scanning());
    controller->scan({clip("2", "Veltrane Labs")});  // ignored while the first runs
    // A command run while the scan is held takes effect at once, with its status, and has to
    // survive the scan's result being merged in.
    controller->confirm(acmeID, "Acme", "アクメ\r\nAcme Inc", true);
    EXPECT_EQ(controller->status(), "正式表記と別表記を保存しました。");
    tagger->open();
    ASSERT_TRUE(finished.wait(10000));

    const NameDictionary& dictionary = controller->dictionary();
    ASSERT_TRUE(has(dictionary, "Quorvel Paste"));
    EXPECT_FALSE(has(dictionary, "Veltrane Labs"));
    const auto acme = std::find_if(dictionary.entries.begin(), dictionary.entries.end(),
                                   [&](const NameEntry& e) { return e.id == acmeID; });
    ASSERT_NE(acme, dictionary.entries.end());
    EXPECT_TRUE(acme->confirmed);
    // The alias text is split on its CRLF break, and the aliases come back with Acme Inc first,
    // not in the order typed.
    EXPECT_EQ(acme->aliases, (std::vector<std::string>{"Acme Inc", "アクメ"}));
    // What is on disk equals the dictionary in memory: the scan's names and the confirmation
    // together.
    EXPECT_EQ(store_->loadNameDictionary(), dictionary);

    // The ignored second scan left clip 2 unseen, so a later scan of both clips picks it up.
    EXPECT_TRUE(scanStarts(*controller, {clip("1", "Quorvel Paste"), clip("2", "Veltrane Labs")}));
    EXPECT_TRUE(has(controller->dictionary(), "Veltrane Labs"));
}

TEST_F(IntelligenceControllerTest, ScanThatCannotSaveKeepsTheClipsForNextTime) {
    auto controller = make();
    // A folder where the file should be makes every save fail.
    fs::create_directory(dictionaryFile());
    scanAndWait(*controller, {clip("1", "Quorvel Paste")});
    EXPECT_EQ(controller->error(), "辞書を保存できませんでした。");
    // A failed save leaves the scan's names out of memory as well as off disk, and the status
    // keeps its opening sentence.
    EXPECT_FALSE(has(controller->dictionary(), "Quorvel Paste"));
    EXPECT_EQ(controller->status(), "固有名詞の候補はこのPCの中で記録します。");
    fs::remove(dictionaryFile());
    // The clip was not marked as seen, so once the folder is gone the same list is scanned again.
    EXPECT_TRUE(scanStarts(*controller, {clip("1", "Quorvel Paste")}));
    EXPECT_TRUE(has(controller->dictionary(), "Quorvel Paste"));
}

TEST_F(IntelligenceControllerTest, SearchPredicateFollowsTheDictionary) {
    auto controller = make();
    // searchPredicate gives a matcher for a query; before any rule exists, クオーベル does not match
    // Quorvel.
    EXPECT_FALSE(controller->searchPredicate("Quorvel")("クオーベル"));
    // The header names the before and after columns; the one rule maps クオーベル to Quorvel.
    const std::string csv = "置換前,置換後\nクオーベル,Quorvel\n";
    openChoice_ = dir_ / "rules.csv";
    Files::writeAtomic(*openChoice_, Bytes(csv.begin(), csv.end()));
    const auto generation = controller->dictionaryGeneration();
    controller->importCSV();
    // Import raises the generation, and a predicate built afterwards matches through the imported
    // rule.
    EXPECT_GT(controller->dictionaryGeneration(), generation);
    EXPECT_TRUE(controller->searchPredicate("Quorvel")("クオーベル"));
}

// ---- Commands ----

TEST_F(IntelligenceControllerTest, DictionaryCommandsAndTheirSentences) {
    const auto seeded = seed({entry("Acme"), entry("Veltrane", true, true)});
    auto controller = make();
    const std::string acme = seeded[0].id;
    // Reads what the store holds on disk, to check that each command saves.
    auto saved = [&] { return store_->loadNameDictionary(); };

    controller->setPublic(acme, true);
    EXPECT_EQ(controller->status(), "公開語の指定を保存しました。自動判定の対象になります。");
    EXPECT_TRUE(saved().entries[0].publicTerm);

    // The same mark again changes nothing.
    const auto generation = controller->dictionaryGeneration();
    controller->setPublic(acme, true);
    EXPECT_EQ(controller->dictionaryGeneration(), generation);

    controller->setPublic(acme, false);
    EXPECT_EQ(controller->status(), "公開語の指定を解除しました。手元の辞書は保持します。");
    EXPECT_FALSE(saved().entries[0].publicTerm);

    // Aliases separated by a plain LF break are accepted too.
    controller->confirm(acme, "Acme", "ACME\nAcme Inc", false);
    EXPECT_EQ(controller->status(), "正式表記と別表記を保存しました。");
    EXPECT_TRUE(saved().entries[0].confirmed);

    // A refusal of the dictionary ends in error and changes nothing.
    controller->confirm(acme, std::string(101, 'A'), "", false);
    // A canonical of 101 characters is over the 100-character limit the error names; the entry
    // keeps its old name.
    EXPECT_EQ(controller->error(),
              "保存エラー: 正式表記と別表記は100文字以内で入力してください。認証情報は辞書に登録できません。");
    EXPECT_EQ(controller->dictionary().entries[0].canonical, "Acme");
    controller->clearError();

    // Corrections: three sources activate a rule; a correction without a rule does nothing.
    std::string before = controller->status();
    // Identical before and after texts make no correction and leave the status as it was.
    controller->learnCorrection("same text", "same text", "clip-0");
    EXPECT_EQ(controller->status(), before);
    // The same correction from three different clip ids makes one learned rule, active at once.
    for (const char* source : {"clip-1", "clip-2", "clip-3"}) {
        controller->learnCorrection("I use Qorvel daily", "I use Quorvel daily", source);
    }
    EXPECT_EQ(controller->status(), "訂正を記録しました。異なる履歴で同じ訂正が繰り返されると辞書へ自動登録します。");
    ASSERT_EQ(controller->dictionary().learned.size(), 1u);
    EXPECT_TRUE(controller->dictionary().learned[0].active);
    const std::string ruleID = controller->dictionary().learned[0].rule.id();

    before = controller->status();
    // Stopping learning clears the rule's active flag and resuming sets it again, each saved.
    controller->setLearningStopped(ruleID, true);
    EXPECT_FALSE(saved().learned[0].active);
    controller->setLearningStopped(ruleID, false);
    EXPECT_TRUE(saved().learned[0].active);
    // Disabling the rule stops the search predicate from matching the misspelling; enabling it
    // brings the match back.
    controller->setRuleEnabled(ruleID, false);
    EXPECT_FALSE(controller->searchPredicate("Quorvel")("Qorvel"));
    controller->setRuleEnabled(ruleID, true);
    EXPECT_TRUE(controller->searchPredicate("Quorvel")("Qorvel"));
    EXPECT_EQ(controller->status(), before) << "rule switches set no sentence";
    EXPECT_EQ(controller->error(), std::nullopt);
}

TEST_F(IntelligenceControllerTest, FailedCorrectionSaveHasItsOwnText) {
    auto controller = make();
    // The directory at the file path makes the learning save fail, and the correction is not kept
    // in memory.
    fs::create_directory(dictionaryFile());
    controller->learnCorrection("I use Qorvel daily", "I use Quorvel daily", "clip-1");
    EXPECT_EQ(controller->error(), "訂正の学習を保存できませんでした。本文の保存は完了しています。");
    EXPECT_TRUE(controller->dictionary().learned.empty());
}

// ---- Service key ----

TEST_F(IntelligenceControllerTest, SavingAKeyReplacesTheOldItem) {
    auto controller = make();
    // A key of only whitespace is refused with a storage error before the keychain is touched.
    EXPECT_EQ(thrownStorageText([&] { controller->saveKey(" \n "); }), "Oramo APIキーを入力してください。");
    EXPECT_EQ(keychain_->size(), 0u);
    EXPECT_FALSE(controller->automaticOramo());

    // Surrounding whitespace is trimmed before storing, and a new id of the prefix plus 36
    // characters goes to defaults; saving a key also switches automatic judgment on.
    controller->saveKey("  first-key\n");
    const std::string firstID = *defaults_->text("oramoKeyID");
    EXPECT_TRUE(firstID.starts_with("oramo-config-"));
    EXPECT_EQ(firstID.size(), std::string("oramo-config-").size() + 36);
    EXPECT_EQ(keychain_->storedData(vault_->service(), firstID), Bytes({'f', 'i', 'r', 's', 't', '-', 'k', 'e', 'y'}));
    EXPECT_TRUE(controller->automaticOramo());
    EXPECT_EQ(defaults_->boolean("oramoAutomaticEnabled"), true);
    EXPECT_EQ(controller->status(), "Oramoの自動処理用キーを、このPCのキーリングへ保存しました。");

    // A second save gets a fresh id and deletes the first key's item.
    controller->saveKey("second-key");
    const std::string secondID = *defaults_->text("oramoKeyID");
    EXPECT_NE(secondID, firstID);
    EXPECT_EQ(keychain_->size(), 1u) << "the replaced key is deleted";
    EXPECT_EQ(keychain_->storedData(vault_->service(), firstID), std::nullopt);
    EXPECT_TRUE(keychain_->storedData(vault_->service(), secondID).has_value());

    // A refused key leaves everything as it was.
    keychain_->failNextAdd(KeychainStatus::interactionNotAllowed);
    // The keychain's refusal surfaces as its status, and a 4,097-character key is refused as an
    // integrity error; neither changes the stored id or the item count.
    EXPECT_EQ(testing::thrownKeychainStatus([&] { controller->saveKey("third-key"); }),
              KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(testing::thrownKind([&] { controller->saveKey(std::string(4097, 'k')); }), PasteError::Kind::integrity);
    EXPECT_EQ(*defaults_->text("oramoKeyID"), secondID);
    EXPECT_EQ(keychain_->size(), 1u);
}

TEST_F(IntelligenceControllerTest, DemoModeStoresNoKeyAndIgnoresTheAutomaticSetting) {
    // The stored setting turns automatic judgment on for an ordinary controller, but a demo
    // controller reports it off.
    defaults_->set("oramoAutomaticEnabled", true);
    EXPECT_TRUE(make()->automaticOramo());
    auto demo = make(true);
    EXPECT_FALSE(demo->automaticOramo());
    // In demo mode, saveKey refuses with the same sentence as for an empty key and stores nothing.
    EXPECT_EQ(thrownStorageText([&] { demo->saveKey("key"); }), "Oramo APIキーを入力してください。");
    EXPECT_EQ(keychain_->size(), 0u);
}

TEST_F(IntelligenceControllerTest, AutomaticSwitches) {
    auto controller = make();
    // Without a key id in defaults, enabling fails with an error and the switch stays off.
    controller->enableAutomatic();
    EXPECT_EQ(controller->error(), "Oramo設定で、自動処理用のAPIキーを保存してください。");
    EXPECT_FALSE(controller->automaticOramo());

    // Only the id is set, with no keychain item behind it, and enabling still succeeds.
    defaults_->set("oramoKeyID", std::string("oramo-config-") + std::string(36, 'A'));
    controller->enableAutomatic();
    EXPECT_TRUE(controller->automaticOramo());
    EXPECT_EQ(controller->status(), "公開語の自動判定が有効です。1日20件まで判定します。");
    // Suspending switches off in memory only; stopping also writes false.
    controller->suspendAutomatic();
    EXPECT_FALSE(controller->automaticOramo());
    EXPECT_EQ(defaults_->boolean("oramoAutomaticEnabled"), true) << "a suspension is not persisted";
    controller->stopAutomatic();
    EXPECT_EQ(defaults_->boolean("oramoAutomaticEnabled"), false);
}

// ---- CSV ----

TEST_F(IntelligenceControllerTest, ImportAndExportThroughTheDialogs) {
    auto controller = make();
    // Four data rows, two of them with the same before text and different after texts.
    const std::string csv = "置換前,置換後\nクオーベル,Quorvel\nベルトレーン,Veltrane\nベルトレーン,Veltrane Labs\n";
    openChoice_ = dir_ / "rules.csv";
    Files::writeAtomic(*openChoice_, Bytes(csv.begin(), csv.end()));
    controller->importCSV();
    // The status reports 3 rules and one pair with more than one replacement, kept and held back;
    // three rules are saved.
    EXPECT_EQ(controller->status(), "CSV 3件 · 置換先が複数ある 1組は保持して保留");
    EXPECT_EQ(store_->loadNameDictionary().csvRules.size(), 3u);
    // setPublic on an unknown id sets a sentence of its own, so the next status proves that the
    // second import wrote its sentence again.
    controller->setPublic("no such entry", true);  // sets its own sentence
    controller->importCSV();
    EXPECT_EQ(controller->status(), "CSV 3件 · 置換先が複数ある 1組は保持して保留") << "the same counts again";

    // Cancelling asks nothing more.
    openChoice_.reset();
    controller->setPublic("no such entry", true);
    const std::string before = controller->status();
    // A cancelled open dialog leaves the status untouched.
    controller->importCSV();
    EXPECT_EQ(controller->status(), before);

    // A file over the CSV limit is not read whole: the read stops at the limit.
    openChoice_ = dir_ / "huge.csv";
    {
        // The header plus maxBytes more bytes puts the file over the limit.
        std::ofstream huge(*openChoice_, std::ios::binary);
        huge << "置換前,置換後\n";
        huge << std::string(ReplacementCSV::maxBytes, 'a');
    }
    const auto rules = controller->dictionary().csvRules.size();
    // The import ends in an error, and the rule count stays as it was.
    controller->importCSV();
    EXPECT_TRUE(controller->error().has_value());
    EXPECT_EQ(controller->dictionary().csvRules.size(), rules);
    controller->clearError();

    saveChoice_ = dir_ / "out" / "export.csv";
    // The parent folder is created so the export can be written.
    fs::create_directories(saveChoice_->parent_path());
    controller->exportCSV();
    // The suggested file name carries the clock's date in local time.
    EXPECT_EQ(suggested_, "dictionary_export_" + QDateTime::fromMSecsSinceEpoch(clock_.nowMillis())
                                                      .toLocalTime()
                                                      .toString("yyyy-MM-dd")
                                                      .toStdString() +
                              ".csv");
    EXPECT_EQ(controller->status(), "置換前・置換後の2列でCSVを書き出しました。");
    const auto written = Files::read(*saveChoice_);
    ASSERT_TRUE(written.has_value());
    const std::string text(written->begin(), written->end());
    EXPECT_TRUE(text.starts_with("置換前,置換後\n"));
    EXPECT_NE(text.find("クオーベル,Quorvel"), std::string::npos);

    // A destination that cannot be written.
    saveChoice_ = dir_ / "missing" / "export.csv";
    // The parent folder does not exist, so the export ends in an error and no file appears.
    controller->exportCSV();
    EXPECT_TRUE(controller->error().has_value());
    EXPECT_FALSE(fs::exists(*saveChoice_));
}

// ---- The service call ----

// Runs the task to its end on this thread's event loop. (QCoro::waitFor never returns for a task
// that finishes before its loop starts, as a refusal before the first suspension does.)
template <typename T>
T settle(QCoro::Task<T> task) {
    std::optional<T> result;
    std::exception_ptr failure;
    bool done = false;
    // The runner stores the result or the exception and then sets done; the loop below processes
    // events until it has.
    auto runner = [&]() -> QCoro::Task<> {
        try {
            result = co_await std::move(task);
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
    };
    // running keeps the coroutine alive while the loop spins.
    QCoro::Task<> running = runner();
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // A captured exception is rethrown on the caller's side, so thrownStorageText and EXPECT_THROW
    // see it.
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
}

// One score answer under r0, with score 3 and all the probability on 3.
const std::string kAnswer =
    R"({"model":"oramo-1.13.0","answers":{"r0":{"type":"score","score":3,"confidence":0.8,)"
    R"("probabilities":{"0":0,"1":0,"2":0,"3":1}}}})";

TEST_F(IntelligenceControllerTest, EvaluateSendsWithTheStoredKey) {
    // The host that the request URL is built from.
    defaults_->set("oramoHost", std::string("api.example.test"));
    const OramoInput input = OramoJudgment::ranking("query", {"excerpt"}, true);
    auto controller = make();

    // No key yet.
    EXPECT_EQ(thrownStorageText([&] { (void)settle(controller->evaluate(input)); }),
              "先にOramo APIキーを設定してください。デモでは外部送信しません。");

    // With a key saved, the next answer queued on the recording client is a 200 with kAnswer.
    controller->saveKey("secret-key");
    http_->answer(200, kAnswer);
    bool hookRan = false;
    // The hook passed to evaluate runs before the request goes out, as the count checked inside it
    // shows.
    const OramoResult result = settle(controller->evaluate(input, [&] {
        hookRan = true;
        EXPECT_EQ(http_->count(), 0u) << "the hook runs before sending";
    }));
    EXPECT_TRUE(hookRan);
    EXPECT_EQ(result.answers.at("r0").score, 3.0);
    ASSERT_EQ(http_->count(), 1u);
    const HttpRequest sent = http_->requests()[0];
    // The URL is the stored host under https with the /v1/plinthos path, and the second header
    // carries the key as a bearer token.
    EXPECT_EQ(sent.url, "https://api.example.test/v1/plinthos");
    EXPECT_EQ(sent.headers[1], (std::pair<std::string, std::string>("Authorization", "Bearer secret-key")));

    // A hook that refuses stops the call before anything is sent.
    EXPECT_EQ(thrownStorageText([&] {
                  (void)settle(controller->evaluate(input, [] { throw PasteError::storage("limit"); }));
              }),
              "limit");
    // A hook that throws stops evaluate with its own error, and nothing more is sent.
    EXPECT_EQ(http_->count(), 1u);

    // Cancelled before the hook: nothing sent.
    CancellationToken cancelled;
    cancelled.cancel();
    // A token that is already cancelled gives an HttpError without reaching the hook or the
    // client.
    EXPECT_THROW((void)settle(controller->evaluate(input, {}, cancelled)), HttpError);
    EXPECT_EQ(http_->count(), 1u);

    // The key item went missing: the keychain's error.
    keychain_->failNextRead(KeychainStatus::itemNotFound);
    // A keychain read failure surfaces as its status, and nothing is sent.
    EXPECT_EQ(testing::thrownKeychainStatus([&] { (void)settle(controller->evaluate(input)); }),
              KeychainStatus::itemNotFound);
    EXPECT_EQ(http_->count(), 1u);
}

TEST_F(IntelligenceControllerTest, DemoModeNeverReadsTheKey) {
    defaults_->set("oramoHost", std::string("api.example.test"));
    // An ordinary controller saves a key, so the keychain holds one item.
    make()->saveKey("secret-key");
    auto demo = make(true);
    keychain_->failNextRead(KeychainStatus::authFailed);  // would surface if the demo read the keychain
    EXPECT_EQ(thrownStorageText([&] {
                  (void)settle(demo->evaluate(OramoJudgment::ranking("query", {"excerpt"}, true)));
              }),
              "先にOramo APIキーを設定してください。デモでは外部送信しません。");
    // The demo refuses with its no-key sentence and sends nothing.
    EXPECT_EQ(http_->count(), 0u);
    auto normal = make();
    // The armed read failure is still pending for the ordinary controller, which shows that the
    // demo never read the keychain.
    EXPECT_EQ(testing::thrownKeychainStatus([&] {
                  (void)settle(normal->evaluate(OramoJudgment::ranking("query", {"excerpt"}, true)));
              }),
              KeychainStatus::authFailed);
}

TEST_F(IntelligenceControllerTest, ServiceHostTakesOnlyAHostAndPort) {
    auto controller = make();
    struct Case {
        const char* typed;
        const char* stored;  // nullptr: the setting is absent
        bool refused;
    };
    // The cases run in order over one controller. A trimmed host:port is stored, a scheme or a
    // path is refused and leaves the earlier value, and empty text removes the setting.
    const std::vector<Case> cases{
        {" api.example.test:8443 ", "api.example.test:8443", false},
        {"https://api.example.test", "api.example.test:8443", true},
        {"api.example.test/v1", "api.example.test:8443", true},
        {"", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        controller->clearError();
        controller->setServiceHost(c.typed);
        EXPECT_EQ(controller->error().has_value(), c.refused);
        EXPECT_EQ(defaults_->text("oramoHost"), c.stored ? std::optional<std::string>(c.stored) : std::nullopt);
    }
}

}  // namespace
}  // namespace quorvel
