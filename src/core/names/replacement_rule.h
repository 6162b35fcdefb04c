#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/sync_version.h"
#include "core/util/clock.h"
#include "core/util/json.h"

// The rule values of the name dictionary and the records that carry rules between machines.
namespace quorvel {

// One replacement of `original` by `replacement`. Its id, the same on every machine, is the hex
// SHA-256 of original, NUL and replacement, and follows every change of either text.
class ReplacementRule {
public:
    ReplacementRule() : ReplacementRule("", "") {}
    ReplacementRule(std::string original, std::string replacement);

    static std::string identifier(std::string_view original, std::string_view replacement);

    const std::string& original() const { return original_; }
    const std::string& replacement() const { return replacement_; }
    const std::string& id() const { return id_; }
    void setOriginal(std::string original);
    void setReplacement(std::string replacement);

    // {"original", "replacement"}; an "id" read is ignored and never written.
    Json::Value toJson() const;
    static ReplacementRule fromJson(const Json::Value& json);

    // Both texts canonically equivalent.
    friend bool operator==(const ReplacementRule& a, const ReplacementRule& b);

private:
    std::string original_;
    std::string replacement_;
    std::string id_;
};

// A rule learned from repeated corrections ("repeated-correction") or from an outside judgment ("oramo").
struct LearnedReplacement {
    ReplacementRule rule;
    std::vector<std::string> sources;  // hashed clip ids backing the rule
    bool active = false;
    bool stopped = false;
    std::string method;
    std::optional<std::string> model;
    std::optional<double> probability;

    const std::string& id() const { return rule.id(); }

    Json::Value toJson() const;
    static LearnedReplacement fromJson(const Json::Value& json);
    friend bool operator==(const LearnedReplacement& a, const LearnedReplacement& b);
};

// The synced enabled state of one rule. `reason` is "manual", "automatic", or absent for a record that
// a snapshot made up for a rule without one.
struct SharedReplacement {
    ReplacementRule rule;
    bool enabled = false;
    SyncVersion revision;
    std::optional<std::string> reason;

    const std::string& id() const { return rule.id(); }

    Json::Value toJson() const;
    static SharedReplacement fromJson(const Json::Value& json);
    friend bool operator==(const SharedReplacement& a, const SharedReplacement& b);
};

// The part of a dictionary that travels between machines.
struct SharedDictionary {
    std::vector<SharedReplacement> rules;
    std::vector<LearnedReplacement> learned;

    // Who produced the value: another machine, or this library's own stored file.
    enum class Origin { received, ownStore };

    // Bounds a value before it is merged; throws PasteError::invalidImport at the first breach. A
    // value from this library's own file is accepted whatever its counts (it was accepted when it was
    // written), but everything else is checked, the clock rule included.
    void validate(const Clock& clock = Clock::system(), Origin origin = Origin::received) const;

    Json::Value toJson() const;
    static SharedDictionary fromJson(const Json::Value& json);
    friend bool operator==(const SharedDictionary& a, const SharedDictionary& b);
};

namespace SharedLimits {
inline constexpr std::size_t maxRules = 20000;
inline constexpr std::size_t maxLearned = 20000;
inline constexpr std::size_t maxTextCharacters = 1000;
inline constexpr std::int64_t maxClockLeadMillis = 300000;
inline constexpr std::int64_t maxCounter = 999999;
inline constexpr std::size_t maxNodeCharacters = 160;
inline constexpr std::size_t maxSources = 100000;
}  // namespace SharedLimits

}  // namespace quorvel
