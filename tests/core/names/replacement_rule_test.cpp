#include <gtest/gtest.h>

#include <functional>

#include "name_printers.h"
#include "core/names/replacement_rule.h"
#include "core/util/error.h"

namespace quorvel {
namespace {

constexpr std::int64_t kNow = 1'700'000'000'000;

TEST(ReplacementRuleTest, IdFollowsBothTexts) {
    ReplacementRule rule("ab", "c");
    EXPECT_EQ(rule.id(), "6c032e631d39a14d85aff7e319546af701e26c97b57ca95fbfe9c6ba855f67bf");  // SHA-256 of "ab\0c"
    EXPECT_NE(rule.id(), ReplacementRule("a", "bc").id());
    rule.setOriginal("a");
    rule.setReplacement("bc");
    EXPECT_EQ(rule.id(), ReplacementRule("a", "bc").id());
    EXPECT_EQ(ReplacementRule("e\u0301", "x"), ReplacementRule("é", "x"));  // canonical equality
}

TEST(ReplacementRuleTest, JsonIgnoresAGivenId) {
    const auto rule = ReplacementRule::fromJson(Json::parse(R"({"original":"x","replacement":"y","id":"z"})"));
    EXPECT_EQ(rule.id(), "ce3890a816f5237a17aa7e1436113bbac398dfe216cf965537cd035bdbad900a");  // SHA-256 of "x\0y"
    EXPECT_EQ(Json::dump(rule.toJson()), R"({"original":"x","replacement":"y"})");
    EXPECT_THROW(ReplacementRule::fromJson(Json::parse(R"({"original":"x"})")), Json::Error);
}

TEST(ReplacementRuleTest, LearnedRecordOptionalsAndRequiredKeys) {
    const auto learned = LearnedReplacement::fromJson(Json::parse(
        R"({"rule":{"original":"a","replacement":"b"},"sources":[],"active":true,"stopped":false,"method":"repeated-correction"})"));
    EXPECT_FALSE(learned.model);
    EXPECT_FALSE(learned.probability);
    EXPECT_FALSE(learned.toJson().contains("model"));
    EXPECT_FALSE(learned.toJson().contains("probability"));
    EXPECT_EQ(LearnedReplacement::fromJson(learned.toJson()), learned);

    LearnedReplacement judged = learned;
    judged.model = "oramo-1.13.0";
    judged.probability = 0.99;
    EXPECT_EQ(LearnedReplacement::fromJson(Json::parse(Json::dump(judged.toJson()))), judged);

    for (const char* text : {
             R"({"rule":{"original":"a","replacement":"b"},"active":true,"stopped":false,"method":"m"})",
             R"({"rule":{"original":"a","replacement":"b"},"sources":[],"active":true,"stopped":false})",
             R"({"rule":{"original":"a","replacement":"b"},"sources":[],"active":1,"stopped":false,"method":"m"})",
             R"({"rule":{"original":"a","replacement":"b"},"sources":[],"active":true,"stopped":false,"method":"m","probability":true})",
         }) {
        EXPECT_THROW(LearnedReplacement::fromJson(Json::parse(text)), Json::Error) << text;
    }
}

TEST(ReplacementRuleTest, SharedRecordReasonIsOptionalRevisionIsNot) {
    const auto record = SharedReplacement::fromJson(Json::parse(
        R"({"rule":{"original":"a","replacement":"b"},"enabled":true,"revision":{"wall":5,"counter":1,"node":"n"}})"));
    EXPECT_FALSE(record.reason);
    EXPECT_FALSE(record.toJson().contains("reason"));
    EXPECT_EQ(record.revision, (SyncVersion{5, 1, "n"}));
    EXPECT_THROW(SharedReplacement::fromJson(Json::parse(R"({"rule":{"original":"a","replacement":"b"},"enabled":true})")),
                 Json::Error);
    EXPECT_THROW(SharedDictionary::fromJson(Json::parse(R"({"rules":[]})")), Json::Error);
}

TEST(ReplacementRuleTest, RevisionsOrderByWallCounterNode) {
    EXPECT_LT((SyncVersion{5, 0, "b"}), (SyncVersion{5, 1, "a"}));
    EXPECT_LT((SyncVersion{5, 1, "a"}), (SyncVersion{5, 1, "b"}));
    EXPECT_LT((SyncVersion{0, 0, "legacy"}), (SyncVersion{kNow, 0, "A"}));
}

SharedReplacement record(std::string original, std::string replacement = "r") {
    return SharedReplacement{ReplacementRule(std::move(original), std::move(replacement)), true, SyncVersion{kNow, 0, "n"}, "manual"};
}

LearnedReplacement learnedWith(std::vector<std::string> sources) {
    return LearnedReplacement{ReplacementRule("a", "b"), std::move(sources), false, false, "repeated-correction", {}, {}};
}

// Each case changes one thing of a valid value; `accepted` says whether validation passes.
TEST(ReplacementRuleTest, ValidateBoundaries) {
    const ManualClock clock(kNow);
    const std::string hex(64, 'a');
    struct Case {
        const char* name;
        std::function<void(SharedDictionary&)> change;
        bool accepted;
    };
    const Case cases[] = {
        {"20000 records", [](SharedDictionary& d) { d.rules.assign(20000, record("x")); }, true},
        {"20001 records", [](SharedDictionary& d) { d.rules.assign(20001, record("x")); }, false},
        {"20001 learned", [&](SharedDictionary& d) { d.learned.assign(20001, learnedWith({})); }, false},
        {"empty original", [](SharedDictionary& d) { d.rules.push_back(record("")); }, false},
        {"1000-character texts", [](SharedDictionary& d) { d.rules.push_back(record(std::string(1000, 'o'), std::string(1000, 'r'))); }, true},
        {"1001-character original", [](SharedDictionary& d) { d.rules.push_back(record(std::string(1001, 'o'))); }, false},
        {"1001-character replacement", [](SharedDictionary& d) { d.rules.push_back(record("o", std::string(1001, 'r'))); }, false},
        {"credential", [](SharedDictionary& d) { d.rules.push_back(record("key", "AKIAABCDEFGHIJKLMNOP")); }, false},
        {"negative wall", [](SharedDictionary& d) { d.rules.push_back(record("o")); d.rules.back().revision.wall = -1; }, false},
        {"wall 300000 ahead", [](SharedDictionary& d) { d.rules.push_back(record("o")); d.rules.back().revision.wall = kNow + 300000; }, true},
        {"wall 300001 ahead", [](SharedDictionary& d) { d.rules.push_back(record("o")); d.rules.back().revision.wall = kNow + 300001; }, false},
        {"counter 999999", [](SharedDictionary& d) { d.rules.push_back(record("o")); d.rules.back().revision.counter = 999999; }, true},
        {"counter 1000000", [](SharedDictionary& d) { d.rules.push_back(record("o")); d.rules.back().revision.counter = 1000000; }, false},
        {"negative counter", [](SharedDictionary& d) { d.rules.push_back(record("o")); d.rules.back().revision.counter = -1; }, false},
        {"160-character node", [](SharedDictionary& d) { d.rules.push_back(record("o")); d.rules.back().revision.node = std::string(160, 'n'); }, true},
        {"161-character node", [](SharedDictionary& d) { d.rules.push_back(record("o")); d.rules.back().revision.node = std::string(161, 'n'); }, false},
        {"no reason", [](SharedDictionary& d) { d.rules.push_back(record("o")); d.rules.back().reason.reset(); }, true},
        {"other reason", [](SharedDictionary& d) { d.rules.push_back(record("o")); d.rules.back().reason = "sync"; }, false},
        {"100000 sources", [&](SharedDictionary& d) { d.learned.push_back(learnedWith(std::vector<std::string>(100000, hex))); }, true},
        {"100001 sources", [&](SharedDictionary& d) { d.learned.push_back(learnedWith(std::vector<std::string>(100001, hex))); }, false},
        {"upper-case source", [&](SharedDictionary& d) { d.learned.push_back(learnedWith({std::string(64, 'A')})); }, false},
        {"63-digit source", [&](SharedDictionary& d) { d.learned.push_back(learnedWith({std::string(63, 'a')})); }, false},
        {"learned credential", [](SharedDictionary& d) {
             d.learned.push_back(learnedWith({}));
             d.learned.back().rule.setReplacement("AKIAABCDEFGHIJKLMNOP");
         }, false},
    };
    for (const auto& c : cases) {
        SharedDictionary value;
        c.change(value);
        if (c.accepted) {
            EXPECT_NO_THROW(value.validate(clock)) << c.name;
        } else {
            try {
                value.validate(clock);
                ADD_FAILURE() << c.name << " was accepted";
            } catch (const PasteError& e) {
                EXPECT_EQ(e.kind(), PasteError::Kind::invalidImport) << c.name;
            }
        }
    }
}

TEST(ReplacementRuleTest, OwnStoreSkipsOnlyTheCountLimits) {
    const ManualClock clock(kNow);
    SharedDictionary many;
    many.rules.assign(20001, record("x"));
    many.learned.push_back(learnedWith(std::vector<std::string>(100001, std::string(64, 'a'))));
    EXPECT_THROW(many.validate(clock), PasteError);
    EXPECT_NO_THROW(many.validate(clock, SharedDictionary::Origin::ownStore));

    many.rules.back().revision.wall = kNow + 300001;  // the clock rule still holds
    EXPECT_THROW(many.validate(clock, SharedDictionary::Origin::ownStore), PasteError);
}

}  // namespace
}  // namespace quorvel
