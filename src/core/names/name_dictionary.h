#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/names/name_preview.h"
#include "core/names/name_search_index.h"
#include "core/names/replacement_rule.h"
#include "core/util/bytes.h"
#include "core/util/clock.h"
#include "core/util/json.h"

namespace quorvel {

// One proper noun: how it is officially written, the other spellings that stand for it, and the
// (hashed) clips it was seen in.
struct NameEntry {
    std::string id;
    std::string canonical;
    std::vector<std::string> aliases;
    bool confirmed = false;
    bool publicTerm = false;
    std::vector<std::string> observations;     // SyncSecurity::hash of clip ids, each once
    std::vector<std::string> rejectedAliases;  // keys of texts the user rejected as aliases

    NameEntry() = default;
    // A new, unconfirmed entry with a fresh id.
    explicit NameEntry(std::string canonical);

    // All seven keys, all required on reading.
    Json::Value toJson() const;
    static NameEntry fromJson(const Json::Value& json);
    friend bool operator==(const NameEntry& a, const NameEntry& b);
};

// The names found in one clip.
struct ObservationBatch {
    std::vector<std::string> names;
    std::string sourceID;
};

// The whole name dictionary of one library, as one value. It has no thread, lock or storage of its
// own: holders change their own copy and the store serialises the file. Operations that stamp shared
// revisions read the time from `clock`.
class NameDictionary {
public:
    std::int64_t version = 1;
    std::vector<NameEntry> entries;
    std::vector<ReplacementRule> csvRules;
    std::vector<LearnedReplacement> learned;

    // Version 1, no entries or rules, a new node name.
    NameDictionary();

    // The records that carry rule states to other machines, and this dictionary's node name; changed
    // only by the dictionary's own operations.
    const std::vector<SharedReplacement>& shared() const { return shared_; }
    const std::string& origin() const { return origin_; }

    // The spelling key under which two ways of writing a name compare equal: trimmed, folded for case
    // and width (accents kept), hiragana as katakana. Memoised process-wide; safe from any thread.
    static std::string key(std::string_view text);

    // The rules in force, in source order, not de-duplicated.
    std::vector<ReplacementRule> activeRules() const;

    Json::Value toJson() const;
    static NameDictionary fromJson(const Json::Value& json);
    friend bool operator==(const NameDictionary& a, const NameDictionary& b);

    // Observation, confirmation and rejection of names.
    void observe(const std::vector<ObservationBatch>& batches);
    void observe(const std::vector<std::string>& names, std::string_view sourceID);
    // Throws PasteError::storage with the limit or conflict message, changing nothing.
    void confirm(std::string_view id, std::string_view canonical, const std::vector<std::string>& aliases,
                 bool publicTerm, const Clock& clock = Clock::system());
    void reject(std::string_view alias, std::string_view entryID, const Clock& clock = Clock::system());
    void setPublicTerm(std::string_view entryID, bool publicTerm);

    // Learning from corrections and judgments.
    void learnCorrection(const ReplacementRule& rule, std::string_view sourceID, const Clock& clock = Clock::system());
    // True when a new learned rule was added and is still active.
    bool learnOramo(std::string_view observedID, std::string_view targetID, double probability, double runnerUp,
                    std::string_view model, const Clock& clock = Clock::system());
    void setLearningStopped(std::string_view ruleID, bool stopped, const Clock& clock = Clock::system());

    // The shared part.
    void setRuleEnabled(std::string_view ruleID, bool enabled, const Clock& clock = Clock::system());
    SharedDictionary sharingSnapshot() const;
    // The rule records of sharingSnapshot() in the same order, before records that look like
    // credentials are left out.
    std::vector<SharedReplacement> ruleRecords() const;
    // Whether the credential detector recognises the rule's two sides joined by a blank.
    static bool ruleLooksSecret(const ReplacementRule& rule);
    // Merges a value received from another machine; throws PasteError::invalidImport before changing
    // anything when it breaks a limit.
    void mergeShared(const SharedDictionary& received, const Clock& clock = Clock::system());
    // Merges the snapshot of this library's own stored dictionary back in: the same merge, but the
    // count limits, meant for other machines, do not apply to the library's own state.
    void mergeStoredSnapshot(const SharedDictionary& stored, const Clock& clock = Clock::system());

    // Replacement preview and search.
    NamePreview preview(std::string_view text) const;
    NameSearchIndex searchIndex() const;
    std::vector<std::string> expandedTerms(std::string_view query) const;
    std::function<bool(std::string_view)> searchPredicate(std::string_view query) const;
    bool matches(std::string_view query, std::string_view text) const;

    // Replacement CSV. Import throws what decoding throws and then changes nothing.
    void importCSV(std::span<const std::uint8_t> data, const Clock& clock = Clock::system());
    Bytes exportCSV() const;

private:
    // First position of each rule id in shared_, for callers that change many records at once.
    using SharedIndex = std::unordered_map<std::string, std::size_t>;
    SharedIndex sharedIndex() const;
    // `index`, when given, must be sharedIndex() of the current records; it is kept up to date.
    void setShared(const ReplacementRule& rule, bool enabled, bool automatic, const Clock& clock,
                   SharedIndex* index = nullptr);
    void merge(const SharedDictionary& incoming, SharedDictionary::Origin origin, const Clock& clock);
    void quarantineAmbiguousLearning();

    std::vector<SharedReplacement> shared_;
    std::string origin_;
};

}  // namespace quorvel
