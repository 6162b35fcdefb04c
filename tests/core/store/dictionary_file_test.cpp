/*
 * Tests how the store keeps the name dictionary as one sealed file in the library folder. The
 * cases cover a missing file, a round trip through the cipher, skipping rewrites when nothing
 * changed, owner-only permissions, refusing unreadable or invalid content without touching the
 * file, and merging shared rule records from sync, including from a second thread. The fixture
 * exposes the file's path, bytes and mode, and can backdate its modification time. A test can then
 * spot a rewrite either as changed bytes or as a store stamp that no longer equals the aged time.
 */
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <thread>

#include "core/crypto/cipher.h"
#include "core/crypto/contexts.h"
#include "core/names/name_printers.h"
#include "core/store/store_fixture.h"
#include "core/util/files.h"
#include "support/thrown.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

// Records stamped kNow or kNow + 1 fall within the receiver's clock-lead limit, while kNow +
// 300001 is used to go just past it.
constexpr std::int64_t kNow = 1'700'000'000'000;  // the fixture's clock
const ReplacementRule kRule("abc", "X");
const ReplacementRule kPeerRule("peer", "P");

// The revision always has counter 0 and node "PEER-NODE", so the tests order records by wall time
// alone. The reason defaults to "manual"; passing "guessed" builds a value the store refuses.
SharedReplacement record(const ReplacementRule& rule, bool enabled, std::int64_t wall, std::string reason = "manual") {
    return SharedReplacement{rule, enabled, SyncVersion{wall, 0, "PEER-NODE"}, std::move(reason)};
}

// Linear search by rule id; returns null when no record matches. The pointer points into
// shared.rules, so it is valid only while that SharedDictionary lives, which for a temporary means
// to the end of the full expression.
const SharedReplacement* recordFor(const SharedDictionary& shared, const ReplacementRule& rule) {
    for (const auto& r : shared.rules) {
        if (r.id() == rule.id()) return &r;
    }
    return nullptr;
}

// A dictionary with one observed name and the CSV rule kRule.
NameDictionary sampleDictionary(const Clock& clock) {
    NameDictionary d;
    // Observing two names for one clip yields the two entries the round-trip test counts.
    d.observe({"ミズホ", "New Name"}, "clip-1");
    // The first CSV row is the header and the second gives the rule equal to kRule.
    d.importCSV(asBytes(std::string("置換前,置換後\nabc,X")), clock);
    return d;
}

class DictionaryFileTest : public StoreTest {
protected:
    fs::path dictionaryFile() const { return dir_ / "name-dictionary.enc"; }
    // A missing file reads as empty bytes, so byte comparisons never throw.
    Bytes fileBytes() const { return Files::read(dictionaryFile()).value_or(Bytes{}); }
    // The 07777 mask keeps the setuid, setgid and sticky bits as well, so a 0600 check also
    // catches any of them.
    unsigned fileMode() const {
        struct stat info{};
        // EXPECT_EQ does not stop the test; on failure info stays zeroed and the mode reads 0.
        EXPECT_EQ(::stat(dictionaryFile().c_str(), &info), 0);
        return info.st_mode & 07777;
    }
    // Puts the file's modification time an hour back, so that any rewrite shows without waiting.
    fs::file_time_type ageFile() const {
        // Returns the backdated time; a later stamp still equal to it proves no save or merge
        // wrote the file.
        const auto aged = fs::last_write_time(dictionaryFile()) - std::chrono::hours(1);
        fs::last_write_time(dictionaryFile(), aged);
        return aged;
    }
    void writeSealed(const Json::Value& json) const {
        // Seals with the library key under the dictionary file's context, as the store does, so a
        // test can plant content the store will open, such as an older layout.
        Files::writeAtomic(dictionaryFile(), Cipher::seal(Json::dumpBytes(json), key_, CipherContext::kDictionaryFile));
    }
};

TEST_F(DictionaryFileTest, MissingFileLoadsEmptyAndIsNotCreated) {
    const NameDictionary first = store().loadNameDictionary();
    const NameDictionary second = store().loadNameDictionary();
    // An empty dictionary still reports version 1.
    EXPECT_EQ(first.version, 1);
    EXPECT_TRUE(first.entries.empty() && first.csvRules.empty() && first.learned.empty() && first.shared().empty());
    EXPECT_NE(first.origin(), second.origin());  // nothing stored, so nothing fixes the node name
    // Loading never creates the file, and without a file there is no stamp.
    EXPECT_FALSE(fs::exists(dictionaryFile()));
    EXPECT_EQ(store().nameDictionaryStamp(), std::nullopt);
}

TEST_F(DictionaryFileTest, RoundTripThroughTheSealedFile) {
    const NameDictionary saved = store().saveNameDictionary(sampleDictionary(clock_));
    ASSERT_TRUE(fs::exists(dictionaryFile()));
    EXPECT_EQ(fileMode(), 0600u);
    // The store's stamp is the file's modification time, taken from the file system.
    EXPECT_EQ(store().nameDictionaryStamp(), fs::last_write_time(dictionaryFile()));

    // The file is the sorted-key JSON sealed with the library key under the dictionary file's context.
    const Bytes opened = Cipher::open(fileBytes(), key_, CipherContext::kDictionaryFile);
    EXPECT_EQ(opened, Json::dumpBytes(saved.toJson()));
    // Opening under another file's context fails authentication, so a sealed file cannot be passed
    // off as a different one.
    EXPECT_THROW((void)Cipher::open(fileBytes(), key_, CipherContext::kReplicaStateFile), Cipher::AuthenticationError);

    // A fresh store instance, so the next load must come from disk.
    reopen();
    const NameDictionary loaded = store().loadNameDictionary();
    EXPECT_EQ(loaded, saved);
    // The origin is stored in the file, unlike the missing-file case where every load drew a new
    // one.
    EXPECT_EQ(loaded.origin(), saved.origin());
    ASSERT_EQ(loaded.entries.size(), 2u);
    ASSERT_EQ(loaded.csvRules.size(), 1u);
    EXPECT_EQ(loaded.csvRules[0], kRule);
}

TEST_F(DictionaryFileTest, OnlyAChangedSaveRewritesTheFile) {
    const NameDictionary saved = store().saveNameDictionary(sampleDictionary(clock_));
    const auto aged = ageFile();
    const Bytes before = fileBytes();

    // Both an identical value and a freshly loaded copy come back unchanged without writing.
    EXPECT_EQ(store().saveNameDictionary(saved), saved);
    EXPECT_EQ(store().saveNameDictionary(store().loadNameDictionary()), saved);
    EXPECT_EQ(fileBytes(), before);  // a rewrite would draw a new nonce
    // The stamp still equals the backdated time, so nothing was written.
    EXPECT_EQ(store().nameDictionaryStamp(), aged);

    NameDictionary changed = saved;
    changed.observe({"Other Name"}, "clip-2");
    const NameDictionary result = store().saveNameDictionary(changed);
    EXPECT_EQ(result, changed);
    // A real change writes, and the new time no longer matches the aged one.
    EXPECT_NE(store().nameDictionaryStamp(), aged);
    EXPECT_EQ(store().loadNameDictionary(), changed);
}

// A file written before rules had shared records: the first save adds them (and writes), the next
// save of the returned value writes nothing.
TEST_F(DictionaryFileTest, FirstSaveAddsMissingSharedRecordsOnce) {
    // No shared section in the JSON, only entries, one CSV rule and a fixed origin.
    writeSealed(Json::Value{{"entries", Json::Value::array()},
                            {"csvRules", Json::Value::array({kRule.toJson()})},
                            {"origin", "0F5A3C1E-0000-4000-8000-000000000001"}});
    const auto aged = ageFile();

    const NameDictionary first = store().saveNameDictionary(store().loadNameDictionary());
    const SharedDictionary snapshot = first.sharingSnapshot();
    const SharedReplacement* made = recordFor(snapshot, kRule);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(first.shared().size(), 1u);
    // The added record carries the fixed legacy revision rather than a clock time, and starts
    // enabled.
    EXPECT_EQ(made->revision, (SyncVersion{0, 0, "legacy"}));
    EXPECT_TRUE(made->enabled);
    // Adding the missing record counts as a change, so this first save writes.
    EXPECT_NE(store().nameDictionaryStamp(), aged);

    const auto written = ageFile();
    // Saving the returned value finds nothing missing and leaves the file alone.
    EXPECT_EQ(store().saveNameDictionary(first), first);
    EXPECT_EQ(store().nameDictionaryStamp(), written);
}

TEST_F(DictionaryFileTest, SavedAndMergedFilesAreOwnerOnly) {
    store().saveNameDictionary(sampleDictionary(clock_));
    // Widens the file to 0644 to see whether a later save narrows it again.
    fs::permissions(dictionaryFile(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                          fs::perms::others_read);
    NameDictionary changed = store().loadNameDictionary();
    changed.observe({"Other Name"}, "clip-2");
    store().saveNameDictionary(changed);
    EXPECT_EQ(fileMode(), 0600u);

    // Adds group read again before a merge, which must also write with 0600.
    fs::permissions(dictionaryFile(), fs::perms::group_read, fs::perm_options::add);
    // The peer rule is new to the file, so the merge reports a change and writes.
    EXPECT_TRUE(store().mergeSharedDictionaryChanges({{record(kPeerRule, true, kNow)}, {}}).changed);
    EXPECT_EQ(fileMode(), 0600u);
}

TEST_F(DictionaryFileTest, UnreadableFileFailsEveryOperationAndStays) {
    // Another library: its own folder and key.
    TempDir otherDir;
    {
        // Another store with a random 32-byte key writes its own sealed file in its own folder.
        ClipStore other(otherDir / "library.sqlite", Digest::randomBytes(32), vault_, clock_);
        other.saveNameDictionary(sampleDictionary(clock_));
    }
    const Bytes foreign = *Files::read(otherDir / "name-dictionary.enc");
    const Bytes json = Json::dumpBytes(sampleDictionary(clock_).toJson());
    Bytes damaged = Cipher::seal(json, key_, CipherContext::kDictionaryFile);
    // Flipping one bit in the middle of the ciphertext makes authentication fail.
    damaged[damaged.size() / 2] ^= 0x01;

    struct Case {
        const char* name;
        Bytes file;
        bool cipherFails;  // else the JSON reader does
    };
    const Case cases[] = {
        {"sealed by another library's key", foreign, true},
        {"sealed under another file's label", Cipher::seal(json, key_, CipherContext::kReplicaStateFile), true},
        {"damaged", damaged, true},
        {"not a dictionary", Cipher::seal(asBytes(std::string(R"({"version":1})")), key_, CipherContext::kDictionaryFile),
         false},
    };
    // Every operation, saves and merges included, first reads and opens the file, so each must
    // fail on these cases.
    const std::pair<const char*, std::function<void()>> operations[] = {
        {"load", [&] { store().loadNameDictionary(); }},
        {"save", [&] { store().saveNameDictionary(sampleDictionary(clock_)); }},
        {"merge", [&] { store().mergeSharedDictionaryChanges({{record(kPeerRule, true, kNow)}, {}}); }},
        {"merge, shared half", [&] { store().mergeSharedDictionary({}); }},
    };
    for (const auto& c : cases) {
        Files::writeAtomic(dictionaryFile(), c.file);
        for (const auto& [operation, run] : operations) {
            if (c.cipherFails) {
                EXPECT_THROW(run(), Cipher::AuthenticationError) << c.name << ", " << operation;
            } else {
                EXPECT_THROW(run(), Json::Error) << c.name << ", " << operation;
            }
            // A failed operation must leave the bytes exactly as they were.
            EXPECT_EQ(fileBytes(), c.file) << c.name << ", " << operation;
        }
    }
    EXPECT_TRUE(store().nameDictionaryStamp().has_value());  // the stamp does not read the content
}

TEST_F(DictionaryFileTest, SharedMergeIntoMissingFileCreatesItOnce) {
    // Even an empty merge into a missing file reports a change and creates the file.
    const auto first = store().mergeSharedDictionaryChanges({});
    EXPECT_TRUE(first.changed);
    ASSERT_TRUE(fs::exists(dictionaryFile()));
    EXPECT_EQ(fileMode(), 0600u);
    const auto aged = ageFile();

    const auto again = store().mergeSharedDictionaryChanges({});
    // The same empty merge again finds the file's shared part already present and writes nothing.
    EXPECT_FALSE(again.changed);
    EXPECT_EQ(again.shared, first.shared);
    EXPECT_EQ(store().nameDictionaryStamp(), aged);
}

// The sync host merges another machine's changes while the application holds an older copy; the
// application's next save must keep them.
TEST_F(DictionaryFileTest, SharedChangesFromAnotherMachineSurviveTheNextSave) {
    NameDictionary app = store().saveNameDictionary(sampleDictionary(clock_));
    // Saving the sample gives kRule an enabled shared record.
    ASSERT_TRUE(recordFor(app.sharingSnapshot(), kRule)->enabled);

    // Disables kRule at a later wall time than the save's record and adds the peer rule.
    const SharedDictionary received{{record(kRule, false, kNow + 1), record(kPeerRule, true, kNow + 1)}, {}};
    const auto changes = store().mergeSharedDictionaryChanges(received);
    EXPECT_TRUE(changes.changed);
    ASSERT_NE(recordFor(changes.shared, kPeerRule), nullptr);
    EXPECT_FALSE(recordFor(changes.shared, kRule)->enabled);
    // The merge result is what a load now finds on disk.
    EXPECT_EQ(changes.shared, store().loadNameDictionary().sharingSnapshot());

    // The same value again changes nothing and leaves the file alone.
    const auto aged = ageFile();
    // mergeSharedDictionary returns the resulting shared part; for an already merged value it does
    // not write.
    EXPECT_EQ(store().mergeSharedDictionary(received), changes.shared);
    EXPECT_EQ(store().nameDictionaryStamp(), aged);

    // app still holds the copy from before the merge, yet its save keeps the merged records,
    // because the store reads the file again.
    app.observe({"Other Name"}, "clip-2");
    const NameDictionary saved = store().saveNameDictionary(app);
    const NameDictionary loaded = store().loadNameDictionary();
    EXPECT_EQ(loaded, saved);
    // Two entries from the sample plus the newly observed name.
    EXPECT_EQ(loaded.entries.size(), 3u);
    EXPECT_EQ(loaded.sharingSnapshot().rules, changes.shared.rules);
}

TEST_F(DictionaryFileTest, RefusedSharedValuesWriteNothing) {
    // A rule with an empty original is one of the refused shapes.
    const ReplacementRule empty("", "X");
    const SharedDictionary cases[] = {
        {{record(empty, true, kNow)}, {}},
        {{record(kPeerRule, true, kNow + 300001)}, {}},  // beyond the receiver's clock
        {{record(kPeerRule, true, kNow, "guessed")}, {}},
    };
    for (const auto& received : cases) {
        // Refused before anything is written, so no file appears even though none existed.
        EXPECT_EQ(thrownKind([&] { store().mergeSharedDictionaryChanges(received); }), PasteError::Kind::invalidImport);
        EXPECT_FALSE(fs::exists(dictionaryFile()));
    }
    store().saveNameDictionary(sampleDictionary(clock_));
    const Bytes before = fileBytes();
    for (const auto& received : cases) {
        EXPECT_EQ(thrownKind([&] { store().mergeSharedDictionary(received); }), PasteError::Kind::invalidImport);
        // With a file present, a refused merge leaves its bytes unchanged.
        EXPECT_EQ(fileBytes(), before);
    }
}

// The file's own shared part keeps the clock rule: after the clock was set back more than five
// minutes behind its newest revision, neither a save nor a merge goes through.
TEST_F(DictionaryFileTest, OwnRevisionsFromTheFutureBlockSaveAndMerge) {
    // Creates the file holding a peer revision stamped kNow.
    store().mergeSharedDictionaryChanges({{record(kPeerRule, true, kNow)}, {}});
    const Bytes before = fileBytes();
    // One millisecond past the limit: the file's newest revision, at kNow, is now
    // maxClockLeadMillis + 1 ahead of the clock.
    clock_.set(kNow - SharedLimits::maxClockLeadMillis - 1);

    // Both save and merge check the file's own shared part against the clock and refuse.
    EXPECT_EQ(thrownKind([&] { store().saveNameDictionary(sampleDictionary(clock_)); }), PasteError::Kind::invalidImport);
    EXPECT_EQ(thrownKind([&] { store().mergeSharedDictionaryChanges({}); }), PasteError::Kind::invalidImport);
    EXPECT_EQ(fileBytes(), before);
    // Loading does not apply the clock rule.
    EXPECT_NO_THROW(store().loadNameDictionary());
}

// The count limits are for values from other machines. A library whose own rules pass them (CSV import
// has no such limit) must still save its later changes, and still refuse such a value from elsewhere.
TEST_F(DictionaryFileTest, LibraryPastTheCountLimitsStillSaves) {
    NameDictionary big;
    std::string csv = "置換前,置換後";
    // The <= bound makes one more rule than maxRules, named w0 up to w plus maxRules.
    for (std::size_t i = 0; i <= SharedLimits::maxRules; ++i) csv += "\nw" + std::to_string(i) + ",v";
    big.importCSV(asBytes(csv), clock_);
    const SharedDictionary bigShared = big.sharingSnapshot();
    ASSERT_GT(bigShared.rules.size(), SharedLimits::maxRules);

    NameDictionary saved = store().saveNameDictionary(big);
    saved.observe({"ミズホ"}, "clip-1");
    // A second save of a library already over the limit still goes through.
    saved = store().saveNameDictionary(saved);
    EXPECT_EQ(saved.entries.size(), 1u);

    const ReplacementRule first("w0", "v");
    // A small change from elsewhere, touching one of the many own rules, is accepted.
    const auto changes = store().mergeSharedDictionaryChanges({{record(first, false, kNow + 1)}, {}});
    EXPECT_TRUE(changes.changed);
    EXPECT_FALSE(recordFor(changes.shared, first)->enabled);

    const Bytes before = fileBytes();
    // The same oversized shared part, arriving as a value from elsewhere, is refused without
    // writing.
    EXPECT_EQ(thrownKind([&] { store().mergeSharedDictionaryChanges(bigShared); }), PasteError::Kind::invalidImport);
    EXPECT_EQ(fileBytes(), before);

    const NameDictionary loaded = store().loadNameDictionary();
    EXPECT_EQ(loaded.entries.size(), 1u);
    // All imported CSV rules survive the saves and the merge.
    EXPECT_EQ(loaded.csvRules.size(), SharedLimits::maxRules + 1);
    EXPECT_EQ(loaded.sharingSnapshot(), changes.shared);
}

// Saves of the application's copy and merges from sync, interleaved from two threads: each reads the
// file again under the dictionary lock, so neither loses the other's changes.
TEST_F(DictionaryFileTest, ConcurrentSavesAndMergesLoseNothing) {
    constexpr int kRounds = 12;
    std::vector<ReplacementRule> peerRules;
    for (int i = 0; i < kRounds; ++i) peerRules.emplace_back("peer" + std::to_string(i), "P");

    // The sync thread merges one new peer rule per round while the main thread saves.
    std::thread sync([&] {
        for (const auto& rule : peerRules) store().mergeSharedDictionary({{record(rule, true, kNow)}, {}});
    });
    NameDictionary app = store().loadNameDictionary();
    for (int i = 0; i < kRounds; ++i) {
        app.observe({"Name" + std::to_string(i)}, "clip-" + std::to_string(i));
        // Each save returns the stored value, so app carries the merged records forward into its
        // next save.
        app = store().saveNameDictionary(app);
    }
    sync.join();

    const NameDictionary loaded = store().loadNameDictionary();
    // Every observed name and every peer rule must be on disk once both threads finish.
    EXPECT_EQ(loaded.entries.size(), static_cast<std::size_t>(kRounds));
    const SharedDictionary shared = loaded.sharingSnapshot();
    for (const auto& rule : peerRules) EXPECT_NE(recordFor(shared, rule), nullptr) << rule.original();
}

}  // namespace
}  // namespace quorvel::testing
