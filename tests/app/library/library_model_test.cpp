/*
 * Tests LibraryModel against a real ClipStore in a temporary directory, with an in-memory
 * keychain, in-memory defaults and a recording HTTP client. The sync role is a FakeSync built
 * through services.makeSync. The fixture keeps a raw pointer to it, so tests can play the sync
 * side by calling the onSearch, onChange and onStoreChange callbacks the model installs. Helpers
 * insert text and image clips with timestamps at fixed offsets, so newest-first ordering is
 * predictable. The tests cover when a reload publishes, thumbnail caching and retry, repair of the
 * selection, search folding and dictionary aliases, filters and remote matches, profile switches,
 * the status and error text of operations, bounded movement, card text, relative time labels, and
 * the choice of the original image format.
 */
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QSignalSpy>

#include <atomic>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/intel/intelligence_controller.h"
#include "app/library/library_model.h"
#include "app/library/thumbnail_cache.h"
#include "core/names/name_dictionary.h"
#include "core/store/clip_store.h"
#include "core/util/error.h"
#include "core/vault/keychain_vault.h"
#include "support/image_samples.h"
#include "support/memory_keychain.h"
#include "support/recording_http_client.h"
#include "support/scripted_authenticator.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// The sync role as the model sees it: records what the model asks of it.
class FakeSync final : public SyncControllerInterface {
public:
    // Records each query the model sends and, when the model has set onSearch, answers at once
    // with no remote matches.
    void search(const std::string& query) override {
        searches.push_back(query);
        if (onSearch) onSearch({});
    }
    bool isClient() const override { return true; }
    std::string status() const override { return statusText; }
    std::optional<std::string> error() const override { return std::nullopt; }
    void start() override { ++starts; }
    QCoro::Task<void> prepareBody(ClipMetadata) override { co_return; }
    void setError(std::string) override {}

    // Tests read these to see what the model asked of the sync role: the queries it sent, the
    // status it mirrors and how often it started sync.
    std::vector<std::string> searches;
    std::string statusText;
    int starts = 0;
};

// Maps clips to their ids in order, so ordering can be compared with EXPECT_EQ.
std::vector<std::string> ids(const std::vector<SharedClip>& clips) {
    std::vector<std::string> out;
    for (const auto& clip : clips) out.emplace_back(clip->id);
    return out;
}

// Builds one clipboard part from (type, bytes) pairs; a repeated type keeps its first bytes, since
// map::emplace does not overwrite.
ClipboardPart part(std::initializer_list<std::pair<std::string_view, Bytes>> entries) {
    std::map<std::string, Bytes> data;
    for (const auto& [type, bytes] : entries) data.emplace(std::string(type), bytes);
    return ClipboardPart(std::move(data));
}

class LibraryModelTest : public ::testing::Test {
protected:
    // The main store is opened before any test body runs, so add() and make() can be used straight
    // away.
    LibraryModelTest() {
        keychain_ = std::make_shared<testing::MemoryKeychain>(std::make_shared<testing::ScriptedAuthenticator>());
        vault_ = std::make_shared<KeychainVault>(keychain_);
        defaults_ = std::make_shared<MemoryDefaults>();
        http_ = std::make_shared<testing::RecordingHttpClient>();
        store_ = openStore("main");
    }

    // Each name gets its own directory under the temporary root; a different key opens the same
    // file but cannot read what the other key wrote.
    std::shared_ptr<ClipStore> openStore(const std::string& name, Bytes key = Bytes(32, 7)) {
        return std::make_shared<ClipStore>(dir_ / name / "library.sqlite", std::move(key), vault_, clock_);
    }

    // Each call builds a fresh model over store_; sync_ is repointed to the FakeSync of the newest
    // model, which owns it through the returned unique_ptr, so sync_ is valid only while that
    // model lives.
    std::unique_ptr<LibraryModel> make(bool demo = false, ThumbnailCache::Decoder decoder = {}) {
        LibraryModel::Services services;
        services.thumbnailDecoder = std::move(decoder);
        services.defaults = defaults_;
        services.http = http_;
        services.clock = &clock_;
        services.vault = vault_;
        services.arguments = {"quorvel-test"};
        services.makeSync = [this](std::shared_ptr<ClipStore>, bool) {
            auto sync = std::make_unique<FakeSync>();
            sync_ = sync.get();
            return sync;
        };
        return std::make_unique<LibraryModel>(store_, demo, std::move(services));
    }

    // A text clip stored with its body; `seconds` after a fixed instant.
    ClipMetadata add(const std::string& title, const std::string& text, double seconds,
                     std::optional<std::string> board = std::nullopt, std::int64_t boardOrder = 0,
                     std::shared_ptr<ClipStore> store = nullptr) {
        ClipMetadata clip;
        clip.title = title;
        clip.text = text;
        // Offsets in seconds from a fixed instant: a larger `seconds` is a newer clip and lists
        // earlier.
        clip.timestamp = 1'700'000'000 + seconds;
        clip.boardID = std::move(board);
        clip.boardOrder = boardOrder;
        // Inserting into the given store fills clip.id, which the returned copy carries and tests
        // use.
        EXPECT_TRUE((store ? store : store_)->insert(clip, ClipPayload::fromText(text)));
        return clip;
    }

    // Returns the stored item as the store lists it, so fields the store fills on insert are
    // present; if it is not listed, the inserted metadata is returned.
    ClipMetadata addImage(std::vector<ClipboardPart> parts, bool secret = false) {
        ClipMetadata clip;
        clip.title = "image";
        clip.kind = "image";
        clip.timestamp = 1'700'000'500;
        EXPECT_TRUE(store_->insert(clip, ClipPayload(std::move(parts)), secret));
        for (const auto& item : store_->list(false)) {
            if (item.id == clip.id) return item;
        }
        return clip;
    }

    testing::TempDir dir_;
    // The clock counts milliseconds, while model->clock() and relativeLabel work in seconds.
    ManualClock clock_{1'772'668'800'000};
    std::shared_ptr<testing::MemoryKeychain> keychain_;
    std::shared_ptr<KeychainVault> vault_;
    std::shared_ptr<MemoryDefaults> defaults_;
    std::shared_ptr<testing::RecordingHttpClient> http_;
    std::shared_ptr<ClipStore> store_;
    FakeSync* sync_ = nullptr;
};

// ---- Reload ----

TEST_F(LibraryModelTest, ReloadPublishesOnlyWhatTheStoreChanged) {
    const auto a = add("a", "alpha", 1);
    auto model = make();
    EXPECT_EQ(ids(model->items()), (std::vector<std::string>{a.id}));
    EXPECT_EQ(model->storeSequence(), store_->changeSequence());
    const auto generation = model->itemsGeneration();

    QSignalSpy items(model.get(), &LibraryModel::itemsChanged);
    QSignalSpy boards(model.get(), &LibraryModel::boardsChanged);
    // The store sequence has not moved, so the reload publishes nothing: same generation, no
    // signals.
    model->reload();
    EXPECT_EQ(model->itemsGeneration(), generation);
    EXPECT_EQ(items.count(), 0);
    EXPECT_EQ(boards.count(), 0);

    ClipMetadata renamed = a;
    renamed.title = "renamed";
    store_->update(renamed);
    model->reload();
    // One store change yields exactly one generation step and one itemsChanged.
    EXPECT_EQ(model->itemsGeneration(), generation + 1);
    EXPECT_EQ(model->items().front()->title, "renamed");
    EXPECT_EQ(items.count(), 1);
    EXPECT_EQ(model->storeSequence(), store_->changeSequence());

    // A new clip is listed first and found by search at once: the search cache follows the items.
    const auto b = add("b", "bravo", 2);
    model->reload();
    EXPECT_EQ(ids(model->items()), (std::vector<std::string>{b.id, a.id}));
    model->setQuery("bravo");
    EXPECT_EQ(ids(model->visible()), (std::vector<std::string>{b.id}));
}

TEST_F(LibraryModelTest, FailedThumbnailsAreRetriedOnlyWhenTheSequenceMoved) {
    const auto text = add("not an image", "words", 1);
    auto model = make();
    // Nothing failed yet: a moved sequence leaves the epoch.
    add("other", "x", 2);
    model->reload();
    EXPECT_EQ(model->thumbnailEpoch(), 0);

    // A text clip has no image to decode, so this request fails and is remembered as a failure.
    EXPECT_FALSE(QCoro::waitFor(model->thumbnails().image(text.id)).has_value());
    model->reload();  // same sequence: the failure stays
    EXPECT_EQ(model->thumbnailEpoch(), 0);
    add("third", "y", 3);
    model->reload();
    // The sequence moved while a failure was remembered, so the reload bumps the epoch once and
    // retries.
    EXPECT_EQ(model->thumbnailEpoch(), 1);
    // The reload already cleared the failures, so there is nothing left to retry.
    EXPECT_FALSE(model->thumbnails().retryFailed());
}

TEST_F(LibraryModelTest, ThumbnailsReadTheCurrentStoreOnceForConcurrentCards) {
    const Bytes png = testing::encodedImage(testing::quarterImage(1200, 900), "PNG");
    const auto image = addImage({part({{"public.png", png}})});
    std::atomic<int> decodes = 0;
    // The decoder counts its calls, which shows whether the two requests below shared one read and
    // decode.
    auto model = make(false, [&decodes](std::span<const std::uint8_t> bytes) {
        ++decodes;
        return ThumbnailCache::thumbnail(bytes);
    });
    auto first = model->thumbnails().image(image.id);
    auto second = model->thumbnails().image(image.id);
    const auto one = QCoro::waitFor(first);
    const auto two = QCoro::waitFor(second);
    ASSERT_TRUE(one.has_value() && two.has_value());
    EXPECT_EQ(one->width(), 454);  // 1200 × 340 / 900, rounded up: the smallest that covers 440 × 340
    // Both requests were started before either finished, yet the image was decoded once.
    EXPECT_EQ(decodes.load(), 1);

    // After a switch the same id is read from the new library, not served from the old one.
    auto other = openStore("other");
    // After a switch, the cache holds nothing for the old id, and the new store has no clip with
    // that id, so the lookup fails without decoding.
    sync_->onStoreChange(other);
    EXPECT_FALSE(model->thumbnails().cached(image.id).has_value());
    EXPECT_FALSE(QCoro::waitFor(model->thumbnails().image(image.id)).has_value());
    EXPECT_EQ(decodes.load(), 1);
}

TEST_F(LibraryModelTest, ReloadRepairsTheSelectionOverTheVisibleList) {
    const auto a = add("a", "one", 3);
    const auto b = add("b", "two", 2);
    const auto c = add("c", "three", 1);
    auto model = make();
    EXPECT_EQ(model->selectedID(), a.id);  // nothing selected: the first visible item

    model->setSelectedID(b.id);
    model->reload();
    // The selected item still exists and is visible, so the reload keeps it.
    EXPECT_EQ(model->selectedID(), b.id);

    store_->setDeleted(b.id, true);
    model->reload();
    EXPECT_EQ(model->selectedID(), a.id);  // the first visible item, not the neighbour

    model->setQuery("three");
    model->reload();
    // Only c matches, so the selection falls to c, the first visible item.
    EXPECT_EQ(model->selectedID(), c.id);

    model->setQuery("nothing matches this");
    model->reload();
    // Nothing is visible, so no item can be selected.
    EXPECT_EQ(model->selectedID(), std::nullopt);
}

// ---- Search and the visible list ----

TEST_F(LibraryModelTest, SearchFoldsWidthCaseAndDiacritics) {
    const auto fullWidth = add("ＡＢＣ report", "", 1);
    const auto accented = add("café", "menu", 2);
    const auto plain = add("other", "text", 3);
    auto model = make();

    struct Case {
        std::string query;
        std::vector<std::string> expected;
    };
    // Empty and whitespace-only queries match everything newest first; width, case and accents are
    // folded both in the query and in the clip text.
    const std::vector<Case> cases = {
        {"", {plain.id, accented.id, fullWidth.id}},
        {"   ", {plain.id, accented.id, fullWidth.id}},
        {"abc", {fullWidth.id}},
        {"ＡＢＣ", {fullWidth.id}},
        {"cafe", {accented.id}},
        {"CAFÉ", {accented.id}},
        {"menu cafe", {accented.id}},  // each word somewhere in title, text or source
        {"nowhere", {}},
    };
    for (const auto& c : cases) {
        model->setQuery(c.query);
        EXPECT_EQ(ids(model->visible()), c.expected) << c.query;
    }
}

// The imported rule ties the kana and kanji spellings, so either query finds both clips, newest
// first (kana at 2, kanji at 1).
TEST_F(LibraryModelTest, SearchFindsEverySpellingTheDictionaryTies) {
    NameDictionary dictionary;
    const std::string csv = "置換前,置換後\nみずほ,瑞穂\n";
    dictionary.importCSV(std::span(reinterpret_cast<const std::uint8_t*>(csv.data()), csv.size()), clock_);
    store_->saveNameDictionary(dictionary);
    const auto kanji = add("瑞穂さんへ", "", 1);
    const auto kana = add("みずほ", "", 2);
    add("unrelated", "", 3);
    auto model = make();

    model->setQuery("みずほ");
    EXPECT_EQ(ids(model->visible()), (std::vector<std::string>{kana.id, kanji.id}));
    model->setQuery("瑞穂");
    EXPECT_EQ(ids(model->visible()), (std::vector<std::string>{kana.id, kanji.id}));
}

TEST_F(LibraryModelTest, FiltersBoardOrderAndRemoteMatches) {
    const auto late = add("late", "x", 1, "board", 3000);
    const auto early = add("early", "x", 2, "board", 1000);
    const auto tieOld = add("tie old", "x", 3, "board", 2000);
    const auto tieNew = add("tie new", "x", 4, "board", 2000);
    const auto loose = add("loose", "x", 5);
    auto model = make();

    model->setSelectedBoard("board");
    // Oldest placement first; equal placements keep the newest-first order.
    EXPECT_EQ(ids(model->visible()), (std::vector<std::string>{early.id, tieNew.id, tieOld.id, late.id}));

    // A remote match passes the search test only: still hidden on another board or of another kind.
    model->setQuery("zzz");
    // Early is reported twice, so the remote set collapses to two ids; within the board, early
    // alone survives.
    sync_->onSearch({loose.id, early.id, early.id});
    EXPECT_EQ(model->remoteSearchIDs().size(), 2u);
    EXPECT_EQ(ids(model->visible()), (std::vector<std::string>{early.id}));
    model->setSelectedBoard(std::nullopt);
    // Without the board filter, both remote matches show, newest first (loose at 5, early at 2).
    EXPECT_EQ(ids(model->visible()), (std::vector<std::string>{loose.id, early.id}));
    model->setFilter("image");
    // Remote matches are text clips, so the image filter hides them.
    EXPECT_TRUE(model->visible().empty());

    // A new query clears the remote matches before any other search runs.
    model->setFilter("all");
    model->setQuery("loose");
    EXPECT_TRUE(model->remoteSearchIDs().empty());
    EXPECT_EQ(ids(model->visible()), (std::vector<std::string>{loose.id}));
}

TEST_F(LibraryModelTest, KindFilterAndSelectedItem) {
    const auto text = add("text", "x", 1);
    ClipMetadata secret;
    secret.title = "key";
    secret.text = "hidden";
    secret.timestamp = 1'700'000'010;
    ASSERT_TRUE(store_->insert(secret, ClipPayload::fromText("hidden"), true));
    auto model = make();

    model->setFilter("secret");
    // Only the clip inserted as secret passes the secret filter; no color clip exists, so that
    // filter shows nothing.
    EXPECT_EQ(ids(model->visible()), (std::vector<std::string>{secret.id}));
    model->setFilter("color");
    EXPECT_TRUE(model->visible().empty());

    model->setFilter("all");
    model->setSelectedID(text.id);
    ASSERT_NE(model->selected(), nullptr);
    EXPECT_EQ(model->selected()->id, text.id);
    model->setQuery("key");
    // selected() returns only a visible item, while selectedID() keeps the choice.
    EXPECT_EQ(model->selected(), nullptr);  // hidden by the search though still selected
    EXPECT_EQ(model->selectedID(), text.id);
}

TEST_F(LibraryModelTest, TheMemoFollowsTheDictionaryAndTheRemoteSet) {
    const auto kanji = add("瑞穂", "", 1);
    const auto other = add("other", "", 2);
    auto model = make();
    model->setQuery("みずほ");
    EXPECT_TRUE(model->visible().empty());

    // The same remote ids in another order are the same key: the remembered list is handed out.
    sync_->onSearch({other.id, kanji.id});
    // The buffer address is kept to show that an equal remote set hands back the same vector
    // instead of a rebuilt one.
    const auto* remembered = model->visible().data();
    EXPECT_EQ(ids(model->visible()), (std::vector<std::string>{other.id, kanji.id}));
    sync_->onSearch({kanji.id, other.id});
    EXPECT_EQ(model->visible().data(), remembered);
    sync_->onSearch({});

    // The dictionary changes under the same items and query: the list is computed again.
    NameDictionary dictionary = store_->loadNameDictionary();
    const std::string csv = "置換前,置換後\nみずほ,瑞穂\n";
    dictionary.importCSV(std::span(reinterpret_cast<const std::uint8_t*>(csv.data()), csv.size()), clock_);
    store_->saveNameDictionary(dictionary);
    // The saved dictionary reaches the model only through the intelligence refresh; after it, the
    // kana query finds the kanji clip by the dictionary alone.
    model->intelligence().refreshIfNeeded();
    EXPECT_EQ(ids(model->visible()), (std::vector<std::string>{kanji.id}));

    // Back to an earlier query after another one: computed again, not taken from an older memo.
    model->setQuery("other");
    EXPECT_EQ(ids(model->visible()), (std::vector<std::string>{other.id}));
    // Returning to an earlier query recomputes the list, so the dictionary result above still
    // shows.
    model->setQuery("みずほ");
    EXPECT_EQ(ids(model->visible()), (std::vector<std::string>{kanji.id}));
}

TEST_F(LibraryModelTest, AQueryHoldingACredentialNeverLeavesTheMachine) {
    auto model = make();
    const std::string token = "ghp_" + std::string(36, 'a');
    struct Case {
        std::string query;
        std::string sent;
    };
    // A plain query is sent as typed; a query holding a credential-shaped token is sent as empty;
    // an empty query is also sent as empty.
    for (const Case& c : std::vector<Case>{{"invoice", "invoice"}, {"token " + token, ""}, {"", ""}}) {
        model->setQuery(c.query);
        ASSERT_FALSE(sync_->searches.empty());
        EXPECT_EQ(sync_->searches.back(), c.sent);
        EXPECT_EQ(model->query(), c.query);  // the local search still runs on the text as typed
    }
}

// ---- Reactions to the sync role ----

TEST_F(LibraryModelTest, SyncChangesReloadAndMirrorTheStatusOnlyWhenItDiffers) {
    auto model = make();
    QSignalSpy status(model.get(), &LibraryModel::statusChanged);
    sync_->onChange();
    EXPECT_EQ(status.count(), 0);  // both empty

    sync_->statusText = "同期しました";
    const auto a = add("a", "new", 1);
    // The new clip is loaded on the same change that brings the new status.
    sync_->onChange();
    EXPECT_EQ(model->status(), "同期しました");
    EXPECT_EQ(ids(model->items()), (std::vector<std::string>{a.id}));
    sync_->onChange();
    // The second change carries the same status, so statusChanged fired once in all.
    EXPECT_EQ(status.count(), 1);
}

// Pages of a pull reach the model one after another while a search is on: the model that followed
// them by its change log shows what a model built afterwards from the whole library shows.
TEST_F(LibraryModelTest, AModelThatFollowedAPullEqualsOneBuiltAfterIt) {
    const auto kept = add("kept", "alpha notes", 1);
    const auto edited = add("edited", "alpha draft", 2);
    const auto trashed = add("trashed", "bravo", 3);
    auto model = make();
    model->setQuery("alpha");
    ASSERT_EQ(model->visible().size(), 2u);
    std::int64_t wall = 1'772'668'800'000;
    // Every record gets a newer wall time than the last, so each incoming version is later than
    // what the store holds.
    const auto record = [&](ClipMetadata metadata, bool deleted = false) {
        SyncRecord incoming;
        incoming.metadata = std::move(metadata);
        incoming.version = SyncVersion{++wall, 0, "mothership"};
        incoming.deleted = deleted;
        incoming.payload = ClipPayload::fromText(incoming.metadata.text);
        return incoming;
    };
    // One page: the records are applied to the store, and then the model is told of a change, as a
    // sync pull would do.
    const auto page = [&](const std::vector<SyncRecord>& records) {
        for (const SyncRecord& incoming : records) store_->applyDesktopRecordWithBase(incoming);
        sync_->onChange();
    };
    std::vector<SyncRecord> first;
    for (int n = 0; n < 30; ++n) {
        ClipMetadata clip;
        clip.title = "pulled " + std::to_string(n);
        // n = 0, 3, …, 27 gives ten full-width ALPHA clips; the other twenty say charlie.
        clip.text = n % 3 == 0 ? "ＡＬＰＨＡ wide" : "charlie";
        clip.timestamp = 1'700'000'100 + n;
        first.push_back(record(clip));
    }
    page(first);
    ClipMetadata changed = edited;
    changed.text = "delta now";  // no longer found by "alpha"
    // first[1] was a charlie clip; it comes back with alpha text, so it newly matches "alpha".
    ClipMetadata revived = first[1].metadata;
    revived.text = "alpha revived";
    page({record(changed), record(trashed, true), record(revived)});
    model->setQuery("");
    const auto local = add("local", "alpha local", 500);
    // first[3] is one of the ten wide clips; deleting it leaves nine.
    page({record(first[3].metadata, true)});
    model->setQuery("delta");
    (void)model->visible();
    store_->setDeleted(kept.id, true);
    page({});

    // A model built from scratch over the same store is the reference each query is compared
    // against.
    auto fresh = make();
    for (const char* query : {"", "alpha", "ALPHA", "delta", "charlie", "bravo", "pulled 1", "local", "notes"}) {
        SCOPED_TRACE(query);
        model->setQuery(query);
        fresh->setQuery(query);
        EXPECT_EQ(ids(model->visible()), ids(fresh->visible()));
    }
    model->setQuery("alpha");
    // Nine wide ones (one of the ten trashed), the revived one and the local one.
    EXPECT_EQ(model->visible().size(), 11u);
    // The local clip's timestamp (offset 500) is newer than every pulled one (offsets 100 to 129),
    // so it is listed first.
    EXPECT_EQ(model->visible().front()->id, local.id);
}

TEST_F(LibraryModelTest, AProfileSwitchShowsOnlyTheNewLibrary) {
    add("old", "old text", 1, "board", 10);
    auto model = make();
    model->setQuery("old");
    model->setSelectedBoard("board");
    model->setStatus("同期済み · 変更は両方のPCから反映されます");
    sync_->onSearch({"remote"});

    auto other = openStore("other");
    const auto fresh = add("fresh", "new text", 2, std::nullopt, 0, other);
    QSignalSpy switching(model.get(), &LibraryModel::aboutToSwitchStore);
    IntelligenceController* before = &model->intelligence();
    // The switch resets the query, board, remote matches and status, sends an empty search, and
    // builds a new intelligence controller for the new store.
    sync_->onStoreChange(other);
    EXPECT_EQ(switching.count(), 1);
    EXPECT_EQ(&model->store(), other.get());
    EXPECT_NE(&model->intelligence(), before);
    EXPECT_EQ(model->query(), "");
    EXPECT_EQ(sync_->searches.back(), "");
    EXPECT_EQ(model->selectedBoard(), std::nullopt);
    EXPECT_TRUE(model->remoteSearchIDs().empty());
    EXPECT_EQ(model->status(), "");
    EXPECT_EQ(ids(model->visible()), (std::vector<std::string>{fresh.id}));
    // With nothing selected, the first visible item of the new library is selected.
    EXPECT_EQ(model->selectedID(), fresh.id);
    EXPECT_EQ(model->storeSequence(), other->changeSequence());
}

TEST_F(LibraryModelTest, AFailedReloadAfterASwitchLeavesNothingOfTheOldLibrary) {
    const auto old = add("old", "x", 1);
    auto model = make();
    // The other library cannot be read with this key.
    add("sealed", "y", 2, std::nullopt, 0, openStore("other"));
    // Same file as the store above, opened with a different key, so the model's reload of it
    // fails.
    auto unreadable = openStore("other", Bytes(32, 9));
    sync_->onStoreChange(unreadable);
    EXPECT_TRUE(model->error().has_value());
    EXPECT_TRUE(model->items().empty());
    EXPECT_TRUE(model->visible().empty());
    EXPECT_EQ(model->selectedID(), std::nullopt);
    EXPECT_EQ(model->selected(), nullptr);

    // A failing sync reload keeps the status and fills the error.
    model->setStatus("前の状態");
    model->setError(std::nullopt);
    sync_->statusText = "同期しました";
    // The sync reload reads the unreadable store again: the error is set, and the old status is
    // kept instead of being mirrored.
    sync_->onChange();
    EXPECT_TRUE(model->error().has_value());
    EXPECT_EQ(model->status(), "前の状態");
}

TEST_F(LibraryModelTest, SyncStartsOnlyWhenEnabledOutsideDemoMode) {
    struct Case {
        bool demo;
        std::optional<bool> enabled;
        int starts;
    };
    // Sync starts only when the default is stored as true and the model is not in demo mode; a
    // missing default counts as off.
    for (const Case& c : std::vector<Case>{{false, true, 1}, {false, false, 0}, {false, std::nullopt, 0}, {true, true, 0}}) {
        defaults_->modify([&](DefaultsMap& map) {
            map.erase(std::string(LibraryModel::syncEnabledDefault));
            if (c.enabled) map[std::string(LibraryModel::syncEnabledDefault)] = *c.enabled;
        });
        auto model = make(c.demo);
        EXPECT_EQ(sync_->starts, c.starts) << c.demo;
    }
}

// ---- Operations ----

TEST_F(LibraryModelTest, OperationsReportTheirOutcome) {
    const auto a = add("a", "x", 1);
    auto model = make();

    // The name is trimmed, the new board becomes the selected one, and a status is set.
    model->newBoard("  仕事  ");
    ASSERT_EQ(model->boards().size(), 1u);
    const Pinboard board = model->boards().front();
    EXPECT_EQ(board.name, "仕事");
    EXPECT_EQ(model->selectedBoard(), board.id);
    EXPECT_EQ(model->status(), "ボードを作成しました");

    clock_.set(1'772'668'800'123);
    model->assign(a, board);
    EXPECT_EQ(model->status(), "ボードに保存しました");
    EXPECT_EQ(model->items().front()->boardID, board.id);
    // The board order is the clock's millisecond value at the moment of assignment.
    EXPECT_EQ(model->items().front()->boardOrder, 1'772'668'800'123);

    clock_.advance(5);
    model->assign(model->items().front()->metadata(), std::nullopt);
    EXPECT_EQ(model->status(), "履歴へ戻しました");
    EXPECT_EQ(model->items().front()->boardID, std::nullopt);
    // Moving back to the history restamps the order: 1'772'668'800'123 + 5 = …128.
    EXPECT_EQ(model->items().front()->boardOrder, 1'772'668'800'128);

    model->renameBoard(board, "私用");
    EXPECT_EQ(model->status(), "ボード名を変更しました");
    EXPECT_EQ(model->boards().front().name, "私用");

    model->label(model->items().front()->metadata(), std::string(301, 'x'));
    // Labels are cut to 300 characters.
    EXPECT_EQ(model->items().front()->title, std::string(300, 'x'));

    model->trash(model->items().front()->metadata());
    EXPECT_EQ(model->status(), "ゴミ箱へ移動しました。メニューから復元できます。");
    EXPECT_TRUE(model->items().empty());
}

TEST_F(LibraryModelTest, RefusalsBecomeTheErrorAndChangeNothingElse) {
    const auto a = add("a", "x", 1);
    auto model = make();
    model->newBoard("first");
    const Pinboard board = model->boards().front();
    model->setStatus("before");
    ClipMetadata unknown = a;
    unknown.id = "missing";

    struct Case {
        std::string name;
        std::function<void()> run;
        std::string error;
    };
    // Each refusal sets only the error: blank names, names over 100 characters, names that trim
    // and fold to the reserved api board, unknown boards and unknown items.
    const std::vector<Case> cases = {
        {"blank board", [&] { model->newBoard("   "); }, "ボード名を入力してください"},
        {"long board", [&] { model->newBoard(std::string(101, 'b')); }, "保存エラー: invalid_import"},
        {"vault board", [&] { model->newBoard(" api "); }, "APIボードは作成・改名できません"},
        {"rename to vault", [&] { model->renameBoard(board, "API"); }, "APIボードは作成・改名できません"},
        {"rename missing", [&] {
             Pinboard gone = board;
             gone.id = "gone";
             model->renameBoard(gone, "x");
         }, "ボードが見つかりません"},
        {"unknown item", [&] { model->assign(unknown, board); }, PasteError::missingPayload().what()},
    };
    for (const auto& c : cases) {
        // The error is cleared before each case, so each expected error comes from that case
        // alone.
        model->setError(std::nullopt);
        c.run();
        EXPECT_EQ(model->error(), c.error) << c.name;
        EXPECT_EQ(model->status(), "before") << c.name;
        EXPECT_EQ(model->selectedBoard(), board.id) << c.name;
    }
}

TEST_F(LibraryModelTest, RestoringTheTrashLeavesLiveItemsUntouched) {
    const auto live = add("live", "x", 1);
    const auto gone = add("gone", "y", 2);
    store_->setDeleted(gone.id, true);
    auto model = make();
    const std::int64_t sequence = store_->changeSequence();

    model->restoreAll();
    EXPECT_EQ(model->status(), "ゴミ箱の項目を復元しました");
    EXPECT_EQ(model->items().size(), 2u);
    const auto changes = store_->changesSince(sequence);
    // Only the trashed item is restored, and the change log holds exactly that one change.
    EXPECT_EQ(changes.ids(ClipChange::Kind::restored), (std::vector<std::string>{gone.id}));
    EXPECT_EQ(changes.changes.size(), 1u);

    // Nothing in the trash: still a success, and nothing written.
    model->setStatus("");
    const std::int64_t after = store_->changeSequence();
    model->restoreAll();
    EXPECT_EQ(model->status(), "ゴミ箱の項目を復元しました");
    // With an empty trash the operation still reports success but writes nothing, so the sequence
    // stays put.
    EXPECT_EQ(store_->changeSequence(), after);
    // live (offset 1) is older than gone (offset 2), so it is listed last.
    EXPECT_EQ(live.id, model->items().back()->id);
}

TEST_F(LibraryModelTest, MovingTheSelectionAndTheBoardStaysInBounds) {
    const auto a = add("a", "x", 3);
    const auto b = add("b", "x", 2);
    const auto c = add("c", "x", 1);
    store_->createBoard("one");
    store_->createBoard("two");
    auto model = make();
    const auto boardIDs = std::vector<std::string>{model->boards()[0].id, model->boards()[1].id};

    struct Move {
        std::optional<std::string> from;
        int delta;
        std::optional<std::string> to;
    };
    // Moves clamp at both ends; no selection or an unknown id counts as the first item, so nothing
    // + 1 gives b and unknown + 2 gives c.
    for (const Move& m : std::vector<Move>{{a.id, -1, a.id}, {c.id, 1, c.id}, {a.id, 1, b.id}, {std::nullopt, 1, b.id},
                                           {std::nullopt, -1, a.id}, {"unknown", 2, c.id}}) {
        model->setSelectedID(m.from);
        model->move(m.delta);
        EXPECT_EQ(model->selectedID(), m.to) << m.from.value_or("none") << " " << m.delta;
    }
    // No board or an unknown board counts as before the first board: −1 stays on no board, +1 goes
    // to the first board; moves clamp at the last board.
    for (const Move& m : std::vector<Move>{{std::nullopt, -1, std::nullopt},
                                           {std::nullopt, 1, boardIDs[0]},
                                           {boardIDs[1], 1, boardIDs[1]},
                                           {boardIDs[1], -1, boardIDs[0]},
                                           {"deleted board", 1, boardIDs[0]}}) {
        model->setSelectedBoard(m.from);
        model->moveBoard(m.delta);
        EXPECT_EQ(model->selectedBoard(), m.to) << m.from.value_or("none") << " " << m.delta;
    }
    model->setSelectedBoard(std::nullopt);
    model->setQuery("nothing");
    model->setSelectedID(a.id);
    model->move(1);  // nothing visible: nothing happens
    EXPECT_EQ(model->selectedID(), a.id);
}

TEST_F(LibraryModelTest, CardTextsAreCachedPerText) {
    auto model = make();
    ClipMetadata item;
    item.id = "card";
    // Counting: 4990 + 1 (the half-width voiced kana as one character) + 5 + 3 = 4999; the preview
    // keeps only the first 1200 characters.
    item.text = std::string(4990, 'a') + "ｶﾞ" + "あいうえお" + "imp";  // half-width voiced kana is one character
    auto card = model->cardText(item);
    EXPECT_EQ(card.count, 4999u);
    EXPECT_EQ(card.preview, std::string(1200, 'a'));
    EXPECT_FALSE(card.monospaced);

    struct Case {
        std::string text;
        bool monospaced;
    };
    // Monospacing follows a lowercase keyword standing as a whole word: "import" and "function"
    // count, while "important", "Import" and "functions" do not.
    for (const Case& c : std::vector<Case>{{"import x", true}, {"a function f", true}, {"important", false},
                                           {"Import x", false}, {"functions", false}}) {
        item.text = c.text;
        const auto& replaced = model->cardText(item);
        EXPECT_EQ(replaced.text, c.text);
        EXPECT_EQ(replaced.monospaced, c.monospaced) << c.text;
    }
}

TEST_F(LibraryModelTest, RelativeLabelsCountFromTheModelsClock) {
    auto model = make();
    const double now = model->clock();
    // Under 60 s, or in the future, a time reads as just now; from 60 s it counts minutes, then
    // hours, then days.
    EXPECT_EQ(model->relativeLabel(now - 59), "たった今");
    EXPECT_EQ(model->relativeLabel(now + 500), "たった今");
    EXPECT_EQ(model->relativeLabel(now - 60), "1 分前");
    EXPECT_EQ(model->relativeLabel(now - 3 * 3600 - 5), "3 時間前");
    EXPECT_EQ(model->relativeLabel(now - 2 * 86400), "2 日前");

    QSignalSpy changes(model.get(), &LibraryModel::clockChanged);
    // After 29 s the model keeps its clock; once 30 s have passed, refreshClock takes the new time
    // and emits clockChanged once.
    clock_.advance(29'000);
    model->refreshClock();
    EXPECT_EQ(model->clock(), now);
    clock_.advance(1'000);
    model->refreshClock();
    EXPECT_EQ(model->clock(), now + 30);
    EXPECT_EQ(changes.count(), 1);
}

TEST_F(LibraryModelTest, OriginalImagesComeInTheirOwnOrder) {
    const Bytes png = testing::encodedImage(testing::quarterImage(), "PNG");
    const Bytes jpeg = testing::encodedImage(testing::quarterImage(), "JPEG");
    const Bytes tiff = testing::encodedImage(testing::quarterImage(), "TIFF");
    auto model = make();

    // Empty PNG data is skipped, so the TIFF data is returned.
    const auto tiffOnly = addImage({part({{"public.png", Bytes{}}, {"public.tiff", tiff}})});
    auto image = model->originalImageData(tiffOnly);
    EXPECT_EQ(image.type, "public.tiff");
    EXPECT_EQ(image.data, tiff);

    // PNG is preferred even when it is in the second part.
    const auto pngSecond = addImage({part({{"public.jpeg", jpeg}}), part({{"public.png", png}})});
    EXPECT_EQ(model->originalImageData(pngSecond).type, "public.png");

    // PNG bytes that do not decode are skipped in favour of the JPEG in the same part.
    const auto broken = addImage({part({{"public.png", Bytes{1, 2, 3}}, {"public.jpeg", jpeg}})});
    EXPECT_EQ(model->originalImageData(broken).type, "public.jpeg");

    ClipMetadata notImage = tiffOnly;
    notImage.kind = "text";
    ClipMetadata locked = tiffOnly;
    locked.isSecret = true;
    ClipMetadata nothingStored = tiffOnly;
    nothingStored.id = "unknown";
    const auto unreadable = addImage({part({{"public.png", Bytes{1, 2, 3}}})});
    // A non-image kind, a secret item, an unknown id, and an image with only undecodable data each
    // throw PasteError.
    for (const ClipMetadata& item : {notImage, locked, nothingStored, unreadable}) {
        EXPECT_THROW(model->originalImageData(item), PasteError) << item.id;
    }
}

}  // namespace
}  // namespace quorvel
