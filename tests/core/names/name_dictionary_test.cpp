#include <gtest/gtest.h>

#include "name_printers.h"
#include "core/names/name_dictionary.h"
#include "core/util/text.h"
#include "core/util/uuid.h"

namespace quorvel {
namespace {

// Every revision the tests stamp or check is read from here, never from the system clock.
const ManualClock kClock(1'700'000'000'000);

NameEntry confirmedEntry(std::string canonical, std::vector<std::string> aliases) {
    NameEntry entry(std::move(canonical));
    entry.aliases = std::move(aliases);
    entry.confirmed = true;
    return entry;
}

std::vector<std::pair<std::string, std::string>> pairs(const std::vector<ReplacementRule>& rules) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& rule : rules) out.emplace_back(rule.original(), rule.replacement());
    return out;
}

SharedDictionary sharedOf(std::vector<SharedReplacement> rules) { return SharedDictionary{std::move(rules), {}}; }

SharedReplacement stateOf(const ReplacementRule& rule, bool enabled, std::int64_t wall = 1000) {
    return SharedReplacement{rule, enabled, SyncVersion{wall, 0, "other"}, std::string("manual")};
}

TEST(NameDictionaryTest, NewDictionaryIsEmptyWithAFreshOrigin) {
    const NameDictionary a;
    const NameDictionary b;
    EXPECT_EQ(a.version, 1);
    EXPECT_TRUE(a.entries.empty() && a.csvRules.empty() && a.learned.empty() && a.shared().empty());
    EXPECT_TRUE(Uuid::isCanonical(a.origin()));
    EXPECT_EQ(a.origin(), Text::upper(a.origin()));
    EXPECT_NE(a.origin(), b.origin());
}

TEST(NameDictionaryTest, DecodesWithDefaults) {
    const auto minimal = NameDictionary::fromJson(Json::parse(R"({"entries":[]})"));
    EXPECT_EQ(minimal.version, 1);
    EXPECT_TRUE(minimal.csvRules.empty() && minimal.learned.empty() && minimal.shared().empty());
    EXPECT_TRUE(Uuid::isCanonical(minimal.origin()));

    const auto kept = NameDictionary::fromJson(
        Json::parse(R"({"version":7,"entries":[],"csvRules":null,"origin":"NODE","extra":1})"));
    EXPECT_EQ(kept.version, 7);
    EXPECT_EQ(kept.origin(), "NODE");

    for (const char* text : {R"({})", R"({"entries":null})", R"({"entries":{}})", R"({"entries":[],"version":"1"})",
                             R"({"entries":[{"id":"x","canonical":"c"}]})", R"({"entries":[],"csvRules":[{"original":"a"}]})"}) {
        EXPECT_THROW(NameDictionary::fromJson(Json::parse(text)), Json::Error) << text;
    }
}

TEST(NameDictionaryTest, JsonRoundTripKeepsEverything) {
    NameDictionary dictionary;
    dictionary.entries.push_back(confirmedEntry("Mizuho", {"みずほ"}));
    dictionary.entries.back().observations = {std::string(64, 'a')};
    dictionary.entries.back().rejectedAliases = {"ミズオ"};
    dictionary.csvRules.emplace_back("abc", "X");
    dictionary.learned.push_back(LearnedReplacement{ReplacementRule("teh", "the"), {std::string(64, 'b')}, false, false,
                                                    "repeated-correction", {}, {}});
    dictionary.setRuleEnabled(dictionary.csvRules[0].id(), false, kClock);

    const Json::Value json = dictionary.toJson();
    for (const char* key : {"version", "entries", "csvRules", "learned", "shared", "origin"}) EXPECT_TRUE(json.contains(key)) << key;
    EXPECT_EQ(json["entries"][0].size(), 7u);
    EXPECT_EQ(NameDictionary::fromJson(Json::parse(Json::dump(json))), dictionary);
}

TEST(NameDictionaryTest, ActiveRulesInSourceOrder) {
    NameDictionary dictionary;
    dictionary.csvRules = {ReplacementRule("c1", "C"), ReplacementRule("c2", "C")};
    dictionary.entries.push_back(confirmedEntry("X", {"a", "b"}));
    NameEntry unconfirmed("Y");
    unconfirmed.aliases = {"y"};
    dictionary.entries.push_back(unconfirmed);
    dictionary.learned.push_back(LearnedReplacement{ReplacementRule("l1", "L"), {}, true, false, "oramo", {}, {}});
    dictionary.learned.push_back(LearnedReplacement{ReplacementRule("l2", "L"), {}, true, true, "oramo", {}, {}});   // stopped
    dictionary.learned.push_back(LearnedReplacement{ReplacementRule("l3", "L"), {}, false, false, "oramo", {}, {}});  // collecting
    dictionary.mergeShared(sharedOf({stateOf(ReplacementRule("s1", "S"), true), stateOf(ReplacementRule("s2", "S"), false)}), kClock);

    using P = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(pairs(dictionary.activeRules()), (P{{"c1", "C"}, {"c2", "C"}, {"a", "X"}, {"b", "X"}, {"l1", "L"}, {"s1", "S"}}));

    // A disabled record takes a rule out whatever its source; an enabled one doubles a CSV rule.
    dictionary.mergeShared(sharedOf({stateOf(ReplacementRule("c1", "C"), false), stateOf(ReplacementRule("c2", "C"), true)}), kClock);
    EXPECT_EQ(pairs(dictionary.activeRules()), (P{{"c2", "C"}, {"a", "X"}, {"b", "X"}, {"l1", "L"}, {"s1", "S"}, {"c2", "C"}}));
}

TEST(NameDictionaryTest, OneDisabledRecordOfSeveralKeepsTheRuleOut) {
    // Two records for one id can only come from a file; decode one.
    const ReplacementRule rule("c1", "C");
    Json::Value json = NameDictionary().toJson();
    json["csvRules"] = Json::Value::array({rule.toJson()});
    json["shared"] = Json::Value::array({stateOf(rule, true).toJson(), stateOf(rule, false).toJson()});
    EXPECT_TRUE(NameDictionary::fromJson(json).activeRules().empty());
}

}  // namespace
}  // namespace quorvel
