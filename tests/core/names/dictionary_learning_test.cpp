#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "name_printers.h"
#include "core/names/dictionary_learning.h"
#include "core/names/name_dictionary.h"
#include "core/sync/sync_security.h"

namespace quorvel {
namespace {

constexpr std::int64_t kNow = 1'700'000'000'000;
// Every revision the tests stamp or check is read from here, never from the system clock.
const ManualClock kClock(kNow);

const SharedReplacement* recordFor(const NameDictionary& d, const ReplacementRule& rule) {
    for (const auto& record : d.shared()) {
        if (record.id() == rule.id()) return &record;
    }
    return nullptr;
}

TEST(DictionaryLearningTest, DerivesWordLevelCorrections) {
    using Rule = std::optional<std::pair<std::string, std::string>>;
    const std::tuple<std::string, std::string, Rule> cases[] = {
        {"Helo world", "Hello world", Rule{{"Helo", "Hello"}}},
        {"note: teh plan", "note: the plan", Rule{{"teh", "the"}}},
        {"ab:cd", "ab-cd", std::nullopt},
        {"foo\nbar", "foo bar", std::nullopt},
        {"abc1def", "abc2def", std::nullopt},
        {"ab", "ac", std::nullopt},
        {"teh cta", "the cat", Rule{{"teh cta", "the cat"}}},
        {"みずほ銀行", "ミズホ銀行", Rule{{"みずほ銀行", "ミズホ銀行"}}},
        {"colour", "color", Rule{{"colour", "color"}}},
        {"co-op", "coop", Rule{{"co-op", "coop"}}},
        {"ｖｅｒ１", "ｖｅｒ２", std::nullopt},  // full-width digits are digits
        {"same", "same", std::nullopt},
        {"café", "cafe\u0301", std::nullopt},     // canonically equal texts
        {std::string(41, 'a') + "x", std::string(41, 'a') + "y", std::nullopt},
        {"key AKIAABCDEFGHIJKLMNOP teh", "key AKIAABCDEFGHIJKLMNOP the", std::nullopt},
        {"teh", "AKIAABCDEFGHIJKLMNOP", std::nullopt},
    };
    for (const auto& [before, after, expected] : cases) {
        const auto rule = DictionaryLearning::correction(before, after);
        Rule got;
        if (rule) got = std::make_pair(rule->original(), rule->replacement());
        EXPECT_EQ(got, expected) << before << " -> " << after;
    }
}

TEST(DictionaryLearningTest, AllowOramoBounds) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::tuple<double, double, int, bool> cases[] = {
        {1.0, 0.5, 3, true},   {0.98, 0.48, 3, true}, {0.99, 0.5, 3, false}, {0.97, 0.0, 3, false},
        {1.0, 0.0, 2, false},  {nan, 0.0, 3, false},  {1.0, nan, 3, false},  {inf, 0.0, 3, false},
        {1.0, -inf, 3, false}, {5.0, 0.0, 3, true},   // no upper bound
    };
    for (const auto& [p, runnerUp, observations, allowed] : cases) {
        EXPECT_EQ(DictionaryLearning::allowOramo(p, runnerUp, observations), allowed) << p << " " << runnerUp << " " << observations;
    }
}

TEST(DictionaryLearningTest, ThreeDistinctClipsPutACorrectionInForce) {
    const ManualClock clock(kNow);
    NameDictionary d;
    const ReplacementRule rule("teh", "the");
    for (int i = 0; i < 3; ++i) d.learnCorrection(rule, "clip-1", clock);
    ASSERT_EQ(d.learned.size(), 1u);
    EXPECT_EQ(d.learned[0].sources, std::vector<std::string>{SyncSecurity::hash("clip-1")});
    EXPECT_FALSE(d.learned[0].active);
    EXPECT_EQ(d.learned[0].method, "repeated-correction");
    EXPECT_TRUE(d.shared().empty());

    d.learnCorrection(rule, "clip-2", clock);
    d.learnCorrection(rule, "clip-3", clock);
    EXPECT_TRUE(d.learned[0].active);
    ASSERT_NE(recordFor(d, rule), nullptr);
    EXPECT_TRUE(recordFor(d, rule)->enabled);
    EXPECT_EQ(recordFor(d, rule)->reason, "automatic");
    EXPECT_EQ(recordFor(d, rule)->revision, (SyncVersion{kNow, 0, d.origin()}));
}

TEST(DictionaryLearningTest, CompetingReplacementsHoldLearnedRulesBack) {
    NameDictionary d;
    d.learnCorrection(ReplacementRule("teh", "the"), "c1", kClock);
    d.learnCorrection(ReplacementRule("teh", "the"), "c2", kClock);
    d.learnCorrection(ReplacementRule("teh", "tea"), "c1", kClock);  // still collecting, yet it competes
    d.learnCorrection(ReplacementRule("teh", "the"), "c3", kClock);
    EXPECT_FALSE(d.learned[0].active);
    // Its automatic record was still written before the quarantine took the rule back.
    EXPECT_TRUE(recordFor(d, ReplacementRule("teh", "the"))->enabled);

    NameDictionary csv;
    csv.csvRules = {ReplacementRule("TEH", "THE!")};
    for (const char* clip : {"c1", "c2", "c3"}) csv.learnCorrection(ReplacementRule("teh", "the"), clip, kClock);
    EXPECT_FALSE(csv.learned[0].active);

    // A stopped rule takes no part in the pool but is still held back.
    NameDictionary stopped;
    stopped.learnCorrection(ReplacementRule("teh", "the"), "c1", kClock);
    stopped.setLearningStopped(ReplacementRule("teh", "the").id(), true, kClock);
    stopped.learnCorrection(ReplacementRule("teh", "tea"), "c1", kClock);
    stopped.learnCorrection(ReplacementRule("teh", "tea"), "c2", kClock);
    stopped.learnCorrection(ReplacementRule("teh", "tea"), "c3", kClock);
    EXPECT_TRUE(stopped.learned[1].active);
}

TEST(DictionaryLearningTest, StoppingAndResuming) {
    const ManualClock clock(kNow);
    NameDictionary d;
    const ReplacementRule rule("teh", "the");
    d.learnCorrection(rule, "c1", clock);
    d.learnCorrection(rule, "c2", clock);
    d.setLearningStopped(rule.id(), true, clock);
    EXPECT_TRUE(d.learned[0].stopped);
    EXPECT_FALSE(recordFor(d, rule)->enabled);
    EXPECT_EQ(recordFor(d, rule)->reason, "manual");

    d.setLearningStopped(rule.id(), false, clock);  // two sources: stays out of force
    EXPECT_FALSE(d.learned[0].active);
    EXPECT_FALSE(recordFor(d, rule)->enabled);

    d.learnCorrection(rule, "c3", clock);  // an automatic change leaves the disabled record alone
    EXPECT_TRUE(d.learned[0].active);
    EXPECT_FALSE(recordFor(d, rule)->enabled);
    EXPECT_TRUE(d.activeRules().empty());

    const NameDictionary before = d;
    d.setLearningStopped("no-such-id", true, clock);
    EXPECT_EQ(d, before);
}

class LearnOramoTest : public ::testing::Test {
protected:
    void SetUp() override {
        NameEntry observed("ﾐｽﾞﾎ");
        observed.id = "observed";
        observed.publicTerm = true;
        observed.observations = {std::string(64, '1'), std::string(64, '2'), std::string(64, '3')};
        NameEntry target("Mizuho");
        target.id = "target";
        target.confirmed = true;
        target.publicTerm = true;
        d.entries = {observed, target};
    }
    bool learn(double probability = 0.99, std::string_view model = "oramo-1.13.0") {
        return d.learnOramo("observed", "target", probability, 0.1, model, kClock);
    }
    NameDictionary d;
};

TEST_F(LearnOramoTest, ConfidentJudgmentAddsARuleInForce) {
    EXPECT_TRUE(learn());
    ASSERT_EQ(d.learned.size(), 1u);
    const auto& rule = d.learned[0];
    EXPECT_EQ(rule.rule, ReplacementRule("ﾐｽﾞﾎ", "Mizuho"));
    EXPECT_EQ(rule.sources, d.entries[0].observations);
    EXPECT_TRUE(rule.active);
    EXPECT_EQ(rule.method, "oramo");
    EXPECT_EQ(rule.model, "oramo-1.13.0");
    EXPECT_EQ(rule.probability, 0.99);
    EXPECT_EQ(recordFor(d, rule.rule)->reason, "automatic");
    EXPECT_FALSE(d.entries[0].confirmed);
    EXPECT_FALSE(learn());  // already learned
}

TEST_F(LearnOramoTest, RefusalsChangeNothing) {
    const std::pair<const char*, std::function<void(NameDictionary&)>> cases[] = {
        {"observed confirmed", [](NameDictionary& x) { x.entries[0].confirmed = true; }},
        {"observed not public", [](NameDictionary& x) { x.entries[0].publicTerm = false; }},
        {"target unconfirmed", [](NameDictionary& x) { x.entries[1].confirmed = false; }},
        {"target not public", [](NameDictionary& x) { x.entries[1].publicTerm = false; }},
        {"rejected by target", [](NameDictionary& x) { x.entries[1].rejectedAliases = {"ミズホ"}; }},
        {"too few observations", [](NameDictionary& x) { x.entries[0].observations.pop_back(); }},
    };
    for (const auto& [name, change] : cases) {
        SetUp();
        change(d);
        const NameDictionary before = d;
        EXPECT_FALSE(learn()) << name;
        EXPECT_EQ(d, before) << name;
    }
    SetUp();
    const NameDictionary before = d;
    EXPECT_FALSE(learn(0.99, "oramo-1.13.1"));
    EXPECT_FALSE(learn(0.97));
    EXPECT_EQ(d, before);
}

TEST_F(LearnOramoTest, AmbiguousJudgmentIsRecordedButHeldBack) {
    d.csvRules = {ReplacementRule("ミズホ", "Mizuho Bank")};
    EXPECT_FALSE(learn());
    ASSERT_EQ(d.learned.size(), 1u);
    EXPECT_FALSE(d.learned[0].active);
    EXPECT_TRUE(recordFor(d, d.learned[0].rule)->enabled);
    EXPECT_EQ(recordFor(d, d.learned[0].rule)->reason, "automatic");
}

}  // namespace
}  // namespace quorvel
