/*
 * Implements the rule and record types of the name dictionary. A rule's id is rebuilt from both
 * texts on every change. Each record type round-trips through JSON, and equality compares texts
 * with NameText::same rather than byte for byte. SharedDictionary::validate is the gate before a
 * merge: it applies the count limits only to received values, then checks each shared and learned
 * record. The checks cover non-empty, bounded texts that do not look like credentials, revisions
 * not ahead of the clock allowance, and well-formed source hashes.
 */
#include "core/names/replacement_rule.h"

#include <algorithm>

#include "core/clip/secret_detector.h"
#include "core/names/name_text.h"
#include "core/names/record_lists.h"
#include "core/sync/sync_security.h"
#include "core/util/error.h"
#include "core/util/text.h"

namespace quorvel {
namespace {

// Both absent counts as equal, and one absent with one present never does. Two present values are
// compared with NameText::same.
bool sameOptional(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return a.has_value() == b.has_value() && (!a || NameText::same(*a, *b));
}

// A source must be exactly 64 characters, each a digit or a lowercase a to f. Uppercase hex or any
// other length is refused.
bool isSource(std::string_view source) {
    return source.size() == 64 &&
           std::all_of(source.begin(), source.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Every failed check here throws the same PasteError::invalidImport, so a caller learns that a
// value was refused but not which check refused it.
void require(bool condition) {
    if (!condition) throw PasteError::invalidImport();
}

void validateRule(const ReplacementRule& rule) {
    require(!rule.original().empty());
    require(!Text::exceedsCharacters(rule.original(), SharedLimits::maxTextCharacters));
    require(!Text::exceedsCharacters(rule.replacement(), SharedLimits::maxTextCharacters));
    // The texts are joined with a space so the detector sees the whole rule. A rule is refused if
    // the joined text looks like a credential.
    require(!SecretDetector::detect(rule.original() + " " + rule.replacement()));
}

}  // namespace

// id_ is declared after both texts, so it is built from the moved-into members and not from the
// parameters, which may be empty after the move.
ReplacementRule::ReplacementRule(std::string original, std::string replacement)
    : original_(std::move(original)), replacement_(std::move(replacement)), id_(identifier(original_, replacement_)) {}

// The NUL keeps apart pairs that would otherwise join to the same text. ("ab", "c") hashes "ab\0c"
// and ("a", "bc") hashes "a\0bc", so their ids differ.
std::string ReplacementRule::identifier(std::string_view original, std::string_view replacement) {
    std::string joined;
    joined.reserve(original.size() + 1 + replacement.size());
    joined.append(original);
    joined.push_back('\0');
    joined.append(replacement);
    return SyncSecurity::hash(joined);
}

// Each setter recomputes id_ at once, so id() always matches the current texts.
void ReplacementRule::setOriginal(std::string original) {
    original_ = std::move(original);
    id_ = identifier(original_, replacement_);
}

void ReplacementRule::setReplacement(std::string replacement) {
    replacement_ = std::move(replacement);
    id_ = identifier(original_, replacement_);
}

Json::Value ReplacementRule::toJson() const { return {{"original", original_}, {"replacement", replacement_}}; }

// Only the two texts are read; the constructor derives the id from them.
ReplacementRule ReplacementRule::fromJson(const Json::Value& json) {
    return ReplacementRule(Json::required<std::string>(json, "original"), Json::required<std::string>(json, "replacement"));
}

bool operator==(const ReplacementRule& a, const ReplacementRule& b) {
    return NameText::same(a.original_, b.original_) && NameText::same(a.replacement_, b.replacement_);
}

Json::Value LearnedReplacement::toJson() const {
    Json::Value json = {{"rule", rule.toJson()}, {"sources", sources}, {"active", active}, {"stopped", stopped}, {"method", method}};
    Json::setOptional(json, "model", model);
    Json::setOptional(json, "probability", probability);
    return json;
}

LearnedReplacement LearnedReplacement::fromJson(const Json::Value& json) {
    LearnedReplacement learned;
    learned.rule = ReplacementRule::fromJson(Json::field(json, "rule"));
    learned.sources = Json::required<std::vector<std::string>>(json, "sources");
    learned.active = Json::required<bool>(json, "active");
    learned.stopped = Json::required<bool>(json, "stopped");
    learned.method = Json::required<std::string>(json, "method");
    learned.model = Json::optional<std::string>(json, "model");
    // Presence is tested first, so an absent "probability" leaves the field empty, and a present
    // one is read through Json::requiredDouble.
    if (Json::optional<Json::Value>(json, "probability")) learned.probability = Json::requiredDouble(json, "probability");
    return learned;
}

bool operator==(const LearnedReplacement& a, const LearnedReplacement& b) {
    // probability is compared with plain ==, while every text member goes through NameText::same.
    return a.rule == b.rule && NameText::same(a.sources, b.sources) && a.active == b.active && a.stopped == b.stopped &&
           NameText::same(a.method, b.method) && sameOptional(a.model, b.model) && a.probability == b.probability;
}

Json::Value SharedReplacement::toJson() const {
    Json::Value json = {{"rule", rule.toJson()}, {"enabled", enabled}, {"revision", revision.toJson()}};
    Json::setOptional(json, "reason", reason);
    return json;
}

SharedReplacement SharedReplacement::fromJson(const Json::Value& json) {
    SharedReplacement record;
    record.rule = ReplacementRule::fromJson(Json::field(json, "rule"));
    record.enabled = Json::required<bool>(json, "enabled");
    record.revision = SyncVersion::fromJson(Json::field(json, "revision"));
    record.reason = Json::optional<std::string>(json, "reason");
    return record;
}

bool operator==(const SharedReplacement& a, const SharedReplacement& b) {
    return a.rule == b.rule && a.enabled == b.enabled && a.revision == b.revision && sameOptional(a.reason, b.reason);
}

void SharedDictionary::validate(const Clock& clock, Origin origin) const {
    // Count limits apply to received values only. The per-record checks below run for both
    // origins.
    const bool countLimits = origin == Origin::received;
    require(!countLimits || rules.size() <= SharedLimits::maxRules);
    require(!countLimits || learned.size() <= SharedLimits::maxLearned);
    // Worked example: with the clock at 1,000,000 ms, revisions stamped up to 1,300,000 pass and
    // one at 1,300,001 is refused, so a sender's clock may lead by up to five minutes.
    const std::int64_t latestWall = clock.nowMillis() + SharedLimits::maxClockLeadMillis;
    for (const auto& record : rules) {
        validateRule(record.rule);
        require(record.revision.wall >= 0 && record.revision.wall <= latestWall);
        require(record.revision.counter >= 0 && record.revision.counter <= SharedLimits::maxCounter);
        require(!Text::exceedsCharacters(record.revision.node, SharedLimits::maxNodeCharacters));
        // A reason may be absent, but a present one must be exactly one of these two strings.
        require(!record.reason || *record.reason == "manual" || *record.reason == "automatic");
    }
    for (const auto& rule : learned) {
        validateRule(rule.rule);
        // The number of sources is bounded only for received values. The format of each source is
        // checked for both origins.
        require(!countLimits || rule.sources.size() <= SharedLimits::maxSources);
        require(std::all_of(rule.sources.begin(), rule.sources.end(), [](const std::string& s) { return isSource(s); }));
    }
}

Json::Value SharedDictionary::toJson() const { return {{"rules", RecordLists::toJson(rules)}, {"learned", RecordLists::toJson(learned)}}; }

SharedDictionary SharedDictionary::fromJson(const Json::Value& json) {
    return SharedDictionary{RecordLists::required<SharedReplacement>(json, "rules"), RecordLists::required<LearnedReplacement>(json, "learned")};
}

bool operator==(const SharedDictionary& a, const SharedDictionary& b) { return a.rules == b.rules && a.learned == b.learned; }

}  // namespace quorvel
