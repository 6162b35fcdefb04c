#include <gtest/gtest.h>

#include "name_printers.h"
#include "core/names/name_dictionary.h"
#include "core/sync/sync_security.h"
#include "core/util/error.h"

namespace quorvel {
namespace {

// Every revision the tests stamp or check is read from here, never from the system clock.
const ManualClock kClock(1'700'000'000'000);

const std::string kLimit = "正式表記と別表記は100文字以内で入力してください。認証情報は辞書に登録できません。";
const std::string kConflict = "同じ表記が別の確定語に登録されています。名寄せ先を確認してください。";

std::string storageError(const std::function<void()>& action) {
    try {
        action();
        return "ok";
    } catch (const PasteError& e) {
        return e.text();
    }
}

const SharedReplacement* recordFor(const NameDictionary& d, const std::string& original, const std::string& replacement) {
    for (const auto& record : d.shared()) {
        if (record.id() == ReplacementRule::identifier(original, replacement)) return &record;
    }
    return nullptr;
}

TEST(NameObservationTest, OneNameInSeveralSpellingsIsOneEntry) {
    NameDictionary d;
    d.observe({"ミズホ", "  ミズホ ", "みずほ"}, "clip-1");
    ASSERT_EQ(d.entries.size(), 1u);
    EXPECT_TRUE(d.entries[0].canonical == "ミズホ" || d.entries[0].canonical == "みずほ");
    EXPECT_FALSE(d.entries[0].confirmed);
    EXPECT_EQ(d.entries[0].observations, std::vector<std::string>{SyncSecurity::hash("clip-1")});

    d.observe({"ミズホ"}, "clip-1");
    EXPECT_EQ(d.entries[0].observations.size(), 1u);
    d.observe({ObservationBatch{{"ﾐｽﾞﾎ"}, "clip-2"}, ObservationBatch{{"New Name"}, "clip-2"}});
    EXPECT_EQ(d.entries[0].observations.size(), 2u);
    EXPECT_EQ(d.entries.size(), 2u);
}

TEST(NameObservationTest, SkipsNamesThatCannotBeNames) {
    const std::pair<std::string, bool> cases[] = {
        {"x", false},
        {"xy", true},
        {std::string(100, 'n'), true},
        {std::string(101, 'n'), false},
        {"me@example", false},
        {"https://x", false},
        {"AKIAABCDEFGHIJKLMNOP", false},
    };
    for (const auto& [name, kept] : cases) {
        NameDictionary d;
        d.observe({name}, "clip");
        EXPECT_EQ(d.entries.size(), kept ? 1u : 0u) << name;
    }
}

TEST(NameObservationTest, AliasOfAConfirmedEntryCountsForIt) {
    NameDictionary d;
    d.confirm("id-1", "Mizuho", {"みずほ"}, false, kClock);
    d.reject("ミズオ", "id-1", kClock);
    d.observe({"ミズホ", "ミズオ"}, "clip");
    ASSERT_EQ(d.entries.size(), 2u);  // a rejected key is no key of the entry
    EXPECT_EQ(d.entries[0].observations.size(), 1u);
    EXPECT_EQ(d.entries[1].canonical, "ミズオ");
}

TEST(NameObservationTest, ConfirmationLimits) {
    std::vector<std::string> hundred;
    for (int i = 0; i < 100; ++i) hundred.push_back("alias" + std::to_string(i));
    std::vector<std::string> hundredOne = hundred;
    hundredOne.push_back("alias-extra");
    struct Case {
        std::string canonical;
        std::vector<std::string> aliases;
        std::string result;
    };
    const Case cases[] = {
        {"   ", {}, kLimit},
        {std::string(101, 'c'), {}, kLimit},
        {std::string(100, 'c'), {}, "ok"},
        {"Name", {"AKIAABCDEFGHIJKLMNOP"}, kLimit},
        {"AKIAABCDEFGHIJKLMNOP", {}, kLimit},
        {"Name", {std::string(101, 'a')}, kLimit},
        {"Name", hundred, "ok"},
        {"Name", hundredOne, kLimit},
        // repeats, blanks and spellings of the canonical text do not count
        {"Name", [&] { auto a = hundred; a.insert(a.end(), {"alias0", " ", "ＮＡＭＥ", "name"}); return a; }(), "ok"},
    };
    for (const auto& c : cases) {
        NameDictionary d;
        const NameDictionary before = d;
        EXPECT_EQ(storageError([&] { d.confirm("id", c.canonical, c.aliases, false, kClock); }), c.result) << c.canonical;
        if (c.result != "ok") {
            EXPECT_EQ(d, before);
        }
    }
}

TEST(NameObservationTest, ConfirmationSortsAliasesAndAbsorbsCandidates) {
    NameDictionary d;
    d.observe({"みずほ"}, "clip-b");
    d.observe({"MIZUHO"}, "clip-a");
    d.observe({"Other"}, "clip-c");
    d.confirm("new-id", " ミズホ ", {"mizuho", "Mizuho", "ｍｉｚｕｈｏ", "みずほ", "Mizuho"}, true, kClock);
    ASSERT_EQ(d.entries.size(), 2u);
    const NameEntry& entry = d.entries[1];
    EXPECT_EQ(d.entries[0].canonical, "Other");
    EXPECT_EQ(entry.id, "new-id");
    EXPECT_EQ(entry.canonical, "ミズホ");
    EXPECT_EQ(entry.aliases, (std::vector<std::string>{"Mizuho", "mizuho", "ｍｉｚｕｈｏ"}));
    EXPECT_TRUE(entry.confirmed && entry.publicTerm);
    std::vector<std::string> sources{SyncSecurity::hash("clip-a"), SyncSecurity::hash("clip-b")};
    std::sort(sources.begin(), sources.end());
    EXPECT_EQ(entry.observations, sources);
    ASSERT_NE(recordFor(d, "Mizuho", "ミズホ"), nullptr);
    EXPECT_TRUE(recordFor(d, "Mizuho", "ミズホ")->enabled);
    EXPECT_EQ(recordFor(d, "Mizuho", "ミズホ")->reason, "manual");
}

TEST(NameObservationTest, ConflictWithAnotherConfirmedEntryChangesNothing) {
    NameDictionary d;
    d.confirm("a", "Mizuho", {"みずほ"}, false, kClock);
    const NameDictionary before = d;
    EXPECT_EQ(storageError([&] { d.confirm("b", "Bank", {"ﾐｽﾞﾎ"}, false, kClock); }), kConflict);
    EXPECT_EQ(d, before);
    EXPECT_EQ(storageError([&] { d.confirm("a", "Mizuho", {"みずほ", "MIZ"}, false, kClock); }), "ok");  // its own keys are fine
}

TEST(NameObservationTest, ReconfirmingDisablesDroppedAliasRules) {
    NameDictionary d;
    d.confirm("a", "X", {"a1", "a2"}, false, kClock);
    d.confirm("a", "X", {"a1"}, false, kClock);
    EXPECT_TRUE(recordFor(d, "a1", "X")->enabled);
    EXPECT_FALSE(recordFor(d, "a2", "X")->enabled);

    d.confirm("a", "Y", {"a1"}, false, kClock);
    EXPECT_FALSE(recordFor(d, "a1", "X")->enabled);
    EXPECT_TRUE(recordFor(d, "a1", "Y")->enabled);
    // once from the entry and once from its enabled record
    EXPECT_EQ(d.activeRules(), (std::vector<ReplacementRule>{ReplacementRule("a1", "Y"), ReplacementRule("a1", "Y")}));
}

TEST(NameObservationTest, ConfirmationClearsRejectionsOfItsOwnKeys) {
    NameDictionary d;
    d.confirm("a", "X", {"x1"}, false, kClock);
    d.reject("Ｘ1", "a", kClock);
    d.reject("zz", "a", kClock);
    d.confirm("a", "X", {"x1"}, false, kClock);
    EXPECT_EQ(d.entries[0].rejectedAliases, std::vector<std::string>{"zz"});
}

TEST(NameObservationTest, RejectionRemovesAliasAndDisablesOnlyItsRule) {
    NameDictionary d;
    d.confirm("a", "X", {"abc", "def"}, false, kClock);
    d.confirm("b", "Other", {"q"}, false, kClock);
    d.importCSV(asBytes("置換前,置換後\nabc,Other"), kClock);
    d.reject("ＡＢＣ", "a", kClock);
    d.reject("abc", "a", kClock);
    EXPECT_EQ(d.entries[0].aliases, std::vector<std::string>{"def"});
    EXPECT_EQ(d.entries[0].rejectedAliases, std::vector<std::string>{"abc"});
    EXPECT_FALSE(recordFor(d, "abc", "X")->enabled);
    EXPECT_TRUE(recordFor(d, "abc", "Other")->enabled);

    const NameDictionary before = d;
    d.reject("abc", "missing", kClock);
    d.setPublicTerm("missing", true);
    EXPECT_EQ(d, before);
    d.setPublicTerm("a", true);
    EXPECT_TRUE(d.entries[0].publicTerm);
}

}  // namespace
}  // namespace quorvel
