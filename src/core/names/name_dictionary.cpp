/*
 * Converts name entries and the whole dictionary to and from JSON, compares them, and derives the
 * rules in force. An entry must carry all seven keys, while a stored dictionary needs only its
 * entries. activeRules gathers four rule sources and filters all of them by the enabled flags of
 * the shared records.
 */
#include "core/names/name_dictionary.h"

#include <unordered_map>

#include "core/names/name_text.h"
#include "core/names/record_lists.h"
#include "core/util/uuid.h"

namespace quorvel {
// Each new entry gets a fresh random id, so two entries with the same spelling stay distinct.
NameEntry::NameEntry(std::string canonical) : id(Uuid::random()), canonical(std::move(canonical)) {}

Json::Value NameEntry::toJson() const {
    return {{"id", id},
            {"canonical", canonical},
            {"aliases", aliases},
            {"confirmed", confirmed},
            {"publicTerm", publicTerm},
            {"observations", observations},
            {"rejectedAliases", rejectedAliases}};
}

NameEntry NameEntry::fromJson(const Json::Value& json) {
    NameEntry entry;
    entry.id = Json::required<std::string>(json, "id");
    entry.canonical = Json::required<std::string>(json, "canonical");
    entry.aliases = Json::required<std::vector<std::string>>(json, "aliases");
    entry.confirmed = Json::required<bool>(json, "confirmed");
    entry.publicTerm = Json::required<bool>(json, "publicTerm");
    entry.observations = Json::required<std::vector<std::string>>(json, "observations");
    entry.rejectedAliases = Json::required<std::vector<std::string>>(json, "rejectedAliases");
    return entry;
}

bool operator==(const NameEntry& a, const NameEntry& b) {
    // Texts and text lists are compared with NameText::same rather than byte for byte, so equality
    // follows that notion of sameness.
    return NameText::same(a.id, b.id) && NameText::same(a.canonical, b.canonical) && NameText::same(a.aliases, b.aliases) &&
           a.confirmed == b.confirmed && a.publicTerm == b.publicTerm && NameText::same(a.observations, b.observations) &&
           NameText::same(a.rejectedAliases, b.rejectedAliases);
}

NameDictionary::NameDictionary() : origin_(Uuid::random()) {}

Json::Value NameDictionary::toJson() const {
    return {{"version", version},
            {"entries", RecordLists::toJson(entries)},
            {"csvRules", RecordLists::toJson(csvRules)},
            {"learned", RecordLists::toJson(learned)},
            {"shared", RecordLists::toJson(shared_)},
            {"origin", origin_}};
}

NameDictionary NameDictionary::fromJson(const Json::Value& json) {
    if (!json.is_object()) throw Json::Error("JSON value is not an object");
    NameDictionary dictionary;
    // A missing version reads as 1 and the rule lists may be absent; without an origin the new
    // random node name from the constructor stays.
    dictionary.version = Json::optionalInt64(json, "version").value_or(1);
    dictionary.entries = RecordLists::required<NameEntry>(json, "entries");
    dictionary.csvRules = RecordLists::optional<ReplacementRule>(json, "csvRules");
    dictionary.learned = RecordLists::optional<LearnedReplacement>(json, "learned");
    dictionary.shared_ = RecordLists::optional<SharedReplacement>(json, "shared");
    if (auto origin = Json::optional<std::string>(json, "origin")) dictionary.origin_ = std::move(*origin);
    return dictionary;
}

bool operator==(const NameDictionary& a, const NameDictionary& b) {
    return a.version == b.version && a.entries == b.entries && a.csvRules == b.csvRules && a.learned == b.learned &&
           a.shared_ == b.shared_ && NameText::same(a.origin_, b.origin_);
}

std::vector<ReplacementRule> NameDictionary::activeRules() const {
    // A rule id is out of force as soon as one of its records is disabled.
    std::unordered_map<std::string, bool> state;
    for (const auto& record : shared_) {
        // Example: two records for one id, one enabled and one disabled, give false, and that id
        // is then dropped from every source below, CSV rules and aliases included; ids with no
        // shared record pass.
        auto [it, added] = state.emplace(record.id(), record.enabled);
        if (!added) it->second = it->second && record.enabled;
    }
    std::vector<ReplacementRule> rules;
    auto add = [&](const ReplacementRule& rule) {
        auto it = state.find(rule.id());
        if (it == state.end() || it->second) rules.push_back(rule);
    };
    // Order: CSV rules, then aliases of confirmed entries mapped to their canonical spelling, then
    // learned rules that are active and not stopped, then enabled shared records; a rule reached
    // twice is returned twice.
    for (const auto& rule : csvRules) add(rule);
    for (const auto& entry : entries) {
        if (!entry.confirmed) continue;
        for (const auto& alias : entry.aliases) add(ReplacementRule(alias, entry.canonical));
    }
    for (const auto& rule : learned) {
        if (rule.active && !rule.stopped) add(rule.rule);
    }
    for (const auto& record : shared_) {
        if (record.enabled) add(record.rule);
    }
    return rules;
}

}  // namespace quorvel
