#include <gtest/gtest.h>

#include "name_printers.h"
#include "core/names/name_dictionary.h"
#include "core/util/error.h"

namespace quorvel {
namespace {

constexpr std::int64_t kNow = 1'700'000'000'000;
// Every revision the tests stamp or check is read from here, never from the system clock.
const ManualClock kClock(kNow);
const ReplacementRule kRule("abc", "X");

SharedReplacement record(bool enabled, SyncVersion revision, std::optional<std::string> reason, ReplacementRule rule = kRule) {
    return SharedReplacement{std::move(rule), enabled, std::move(revision), std::move(reason)};
}

SharedDictionary only(SharedReplacement r) { return SharedDictionary{{std::move(r)}, {}}; }

const SharedReplacement* recordFor(const NameDictionary& d, const ReplacementRule& rule = kRule) {
    for (const auto& r : d.shared()) {
        if (r.id() == rule.id()) return &r;
    }
    return nullptr;
}

// A dictionary whose one record for kRule is the given one.
NameDictionary holding(const SharedReplacement& local) {
    NameDictionary d;
    d.mergeShared(only(local), kClock);
    return d;
}

TEST(SharedDictionaryTest, MergePrecedence) {
    const SyncVersion older{kNow - 10, 0, "a"};
    const SyncVersion newer{kNow, 0, "b"};
    const SyncVersion legacy{0, 0, "legacy"};
    struct Case {
        const char* name;
        SharedReplacement local;
        SharedReplacement incoming;
        bool enabled;
        SyncVersion revision;
    };
    const Case cases[] = {
        {"automatic enable never re-enables", record(false, older, "manual"), record(true, newer, "automatic"), false, older},
        {"manual enable, newer, does", record(false, older, "manual"), record(true, newer, "manual"), true, newer},
        {"disable beats automatic enable", record(true, newer, "automatic"), record(false, older, "manual"), false, older},
        {"newer disable wins", record(true, older, "manual"), record(false, newer, "manual"), false, newer},
        {"older disable loses to manual enable", record(true, newer, "manual"), record(false, older, "manual"), true, newer},
        {"equal revisions: and of the flags", record(true, newer, "manual"), record(false, newer, "automatic"), false, newer},
        {"equal revisions: both enabled", record(true, newer, "manual"), record(true, newer, "automatic"), true, newer},
        {"equal revisions: a local disable stands", record(false, newer, "manual"), record(true, newer, "manual"), false, newer},
        {"legacy never replaces a real revision", record(false, newer, "manual"), record(true, legacy, std::nullopt), false, newer},
        {"a real revision replaces legacy", record(true, legacy, std::nullopt), record(false, newer, "manual"), false, newer},
    };
    const ManualClock clock(kNow);
    for (const auto& c : cases) {
        NameDictionary d = holding(c.local);
        d.mergeShared(only(c.incoming), clock);
        ASSERT_EQ(d.shared().size(), 1u) << c.name;
        EXPECT_EQ(d.shared()[0].enabled, c.enabled) << c.name;
        EXPECT_EQ(d.shared()[0].revision, c.revision) << c.name;
    }
    // With equal revisions the local reason stays.
    NameDictionary d = holding(record(true, newer, "manual"));
    d.mergeShared(only(record(false, newer, "automatic")), clock);
    EXPECT_EQ(d.shared()[0].reason, "manual");
}

TEST(SharedDictionaryTest, UserDisableTravelsEitherWay) {
    const ManualClock early(kNow - 1000);
    const ManualClock late(kNow);
    NameDictionary a;
    a.csvRules = {kRule};
    a.setRuleEnabled(kRule.id(), true, early);
    NameDictionary b = a;
    b.setRuleEnabled(kRule.id(), false, late);

    NameDictionary aGetsB = a;
    aGetsB.mergeShared(b.sharingSnapshot(), late);
    EXPECT_FALSE(recordFor(aGetsB)->enabled);
    NameDictionary bGetsA = b;
    bGetsA.mergeShared(a.sharingSnapshot(), late);
    EXPECT_FALSE(recordFor(bGetsA)->enabled);
    EXPECT_TRUE(aGetsB.activeRules().empty());
}

TEST(SharedDictionaryTest, UnknownRecordsArriveUnchanged) {
    NameDictionary d;
    const SharedReplacement legacy = record(true, SyncVersion{0, 0, "legacy"}, std::nullopt);
    d.mergeShared(only(legacy), kClock);
    ASSERT_EQ(d.shared().size(), 1u);
    EXPECT_EQ(d.shared()[0], legacy);
    EXPECT_FALSE(d.shared()[0].reason);
}

TEST(SharedDictionaryTest, SnapshotAddsLegacyRecordsAndDropsCredentials) {
    NameDictionary d;
    d.csvRules = {kRule, ReplacementRule("token", "AKIAABCDEFGHIJKLMNOP")};
    d.learned.push_back(LearnedReplacement{ReplacementRule("AKIAABCDEFGHIJKLMNOP", "x"), {}, false, false, "repeated-correction", {}, {}});
    d.learned.push_back(LearnedReplacement{ReplacementRule("teh", "the"), {}, false, false, "repeated-correction", {}, {}});
    NameEntry entry("Y");
    entry.confirmed = true;
    entry.aliases = {"y1"};
    d.entries.push_back(entry);

    const SharedDictionary snapshot = d.sharingSnapshot();
    ASSERT_EQ(snapshot.rules.size(), 2u);
    EXPECT_EQ(snapshot.rules[0], record(true, SyncVersion{0, 0, "legacy"}, std::nullopt));
    EXPECT_EQ(snapshot.rules[1].rule, ReplacementRule("y1", "Y"));
    ASSERT_EQ(snapshot.learned.size(), 1u);
    EXPECT_EQ(snapshot.learned[0].rule.original(), "teh");
    EXPECT_TRUE(d.shared().empty());

    NameDictionary receiver;
    SharedDictionary withSecret = snapshot;
    withSecret.rules.push_back(record(true, SyncVersion{kNow, 0, "n"}, "manual", ReplacementRule("token", "AKIAABCDEFGHIJKLMNOP")));
    const NameDictionary before = receiver;
    EXPECT_THROW(receiver.mergeShared(withSecret, kClock), PasteError);
    EXPECT_EQ(receiver, before);
}

TEST(SharedDictionaryTest, LearnedRulesMerge) {
    const std::string s1(64, '1'), s2(64, '2'), s3(64, '3');
    const ReplacementRule corrected("teh", "the");
    const ReplacementRule judged("ﾐｽﾞﾎ", "Mizuho");
    SharedDictionary incoming;
    incoming.learned = {
        LearnedReplacement{corrected, {s3, s1, s2}, true, false, "repeated-correction", {}, {}},
        LearnedReplacement{judged, {s1}, true, false, "oramo", "oramo-1.13.0", 0.99},
    };
    const ManualClock clock(kNow);
    NameDictionary d;
    d.mergeShared(incoming, clock);
    ASSERT_EQ(d.learned.size(), 2u);
    EXPECT_TRUE(d.learned[0].active);  // a corrected rule with three sources and no record
    EXPECT_EQ(recordFor(d, corrected)->reason, "automatic");
    EXPECT_EQ(recordFor(d, corrected)->revision, (SyncVersion{kNow, 0, d.origin()}));
    EXPECT_FALSE(d.learned[1].active);  // arrives inactive: no record, not a correction
    EXPECT_EQ(recordFor(d, judged), nullptr);

    incoming.rules = {record(true, SyncVersion{kNow, 0, "n"}, "automatic", judged)};
    incoming.learned = {LearnedReplacement{judged, {s3, s1}, false, false, "oramo", {}, {}}};
    d.mergeShared(incoming, clock);
    EXPECT_TRUE(d.learned[1].active);  // its record is enabled now
    EXPECT_EQ(d.learned[1].sources, (std::vector<std::string>{s1, s3}));
    EXPECT_EQ(d.learned[1].model, "oramo-1.13.0");  // nothing else of a known rule changes
}

TEST(SharedDictionaryTest, MergingTwiceEqualsMergingOnce) {
    NameDictionary source;
    source.importCSV(asBytes("置換前,置換後\nabc,X\ndef,Y"), kClock);
    source.setRuleEnabled(ReplacementRule("def", "Y").id(), false, kClock);
    for (const char* clip : {"c1", "c2", "c3"}) source.learnCorrection(ReplacementRule("teh", "the"), clip, kClock);
    source.confirm("e", "Name", {"nm"}, false, kClock);
    const SharedDictionary value = source.sharingSnapshot();

    NameDictionary d;
    d.importCSV(asBytes("置換前,置換後\ndef,Y"), kClock);
    d.mergeShared(value, kClock);
    const NameDictionary once = d;
    d.mergeShared(value, kClock);
    EXPECT_EQ(d, once);
    d.mergeShared(d.sharingSnapshot(), kClock);
    EXPECT_EQ(d, once);
}

TEST(SharedDictionaryTest, RevisionStamping) {
    ManualClock clock(kNow);
    NameDictionary d;
    d.csvRules = {kRule};
    d.setRuleEnabled(kRule.id(), false, clock);
    EXPECT_EQ(recordFor(d)->revision, (SyncVersion{kNow, 0, d.origin()}));
    d.setRuleEnabled(kRule.id(), true, clock);  // within the same millisecond
    EXPECT_EQ(recordFor(d)->revision, (SyncVersion{kNow, 1, d.origin()}));
    clock.set(kNow - 5000);  // the clock went back
    d.setRuleEnabled(kRule.id(), false, clock);
    EXPECT_EQ(recordFor(d)->revision, (SyncVersion{kNow, 2, d.origin()}));
    clock.set(kNow + 1);
    d.setRuleEnabled(kRule.id(), false, clock);
    EXPECT_EQ(recordFor(d)->revision, (SyncVersion{kNow + 1, 0, d.origin()}));
    EXPECT_EQ(recordFor(d)->reason, "manual");
}

TEST(SharedDictionaryTest, SetRuleEnabledReachesLearnedRules) {
    const ReplacementRule rule("teh", "the");
    NameDictionary d;
    d.learnCorrection(rule, "c1", kClock);
    const NameDictionary collecting = d;
    d.setRuleEnabled(rule.id(), true, kClock);  // not in the snapshot yet: nothing changes
    EXPECT_EQ(d, collecting);

    d.learnCorrection(rule, "c2", kClock);
    d.setLearningStopped(rule.id(), true, kClock);
    d.setRuleEnabled(rule.id(), true, kClock);
    EXPECT_TRUE(d.learned[0].active);
    EXPECT_FALSE(d.learned[0].stopped);
    EXPECT_TRUE(recordFor(d, rule)->enabled);
    EXPECT_EQ(recordFor(d, rule)->reason, "manual");
}

// The library's own stored snapshot is merged back at every save; its counts were accepted when it was
// written and must not lock the library out of saving.
TEST(SharedDictionaryTest, OwnStoredSnapshotIsNotCountLimited) {
    const ManualClock clock(kNow);
    NameDictionary big;
    std::string csv = "置換前,置換後";
    for (int i = 0; i < 20001; ++i) csv += "\nw" + std::to_string(i) + ",v";
    big.importCSV(asBytes(csv), clock);
    const SharedDictionary own = big.sharingSnapshot();
    ASSERT_GT(own.rules.size(), 20000u);

    NameDictionary copy = big;
    copy.mergeStoredSnapshot(own, clock);
    EXPECT_EQ(copy, big);
    EXPECT_THROW(copy.mergeShared(own, clock), PasteError);  // from another machine the limit holds

    const ManualClock setBack(kNow - 300001);  // the clock rule holds for the own snapshot too
    EXPECT_THROW(copy.mergeStoredSnapshot(own, setBack), PasteError);
}

}  // namespace
}  // namespace quorvel
