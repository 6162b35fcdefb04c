// The dictionary's shared part: revision stamping, the snapshot that travels, the merge, and the
// quarantine of ambiguous learned rules.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/clip/secret_detector.h"
#include "core/names/name_dictionary.h"
#include "core/names/name_text.h"
#include "core/names/replacement_csv.h"

namespace quorvel {
namespace {

// These spellings must match the reasons SharedDictionary::validate accepts, or records written
// here would be refused when read back.
constexpr std::string_view kManual = "manual";
constexpr std::string_view kAutomatic = "automatic";
// merge activates a learned rule by itself only if its method equals this string.
constexpr std::string_view kRepeatedCorrection = "repeated-correction";

// Any hit from the detector, whatever it reports, keeps the rule from being shared.
bool ruleLooksSecret(const ReplacementRule& rule) {
    return SecretDetector::detect(rule.original() + " " + rule.replacement()).has_value();
}

// Maps each id to the index of its first occurrence. emplace keeps the earlier index when an id
// repeats, so later duplicates are never reached through the map.
template <typename T>
std::unordered_map<std::string, std::size_t> firstPositions(const std::vector<T>& items) {
    std::unordered_map<std::string, std::size_t> positions;
    for (std::size_t i = 0; i < items.size(); ++i) positions.emplace(items[i].id(), i);
    return positions;
}

// A record with no reason counts as not automatic.
bool isAutomatic(const SharedReplacement& record) { return record.reason && *record.reason == kAutomatic; }

// Local record `local` against received `incoming`, by the fixed precedence.
void resolve(SharedReplacement& local, const SharedReplacement& incoming) {
    // Local disabled and incoming enabled for an automatic reason: the local record is kept
    // whatever the revisions are. An automatic enable from elsewhere therefore cannot undo a
    // disable made here.
    if (!local.enabled && incoming.enabled && isAutomatic(incoming)) return;  // automatic never re-enables
    // Local enabled for an automatic reason and incoming disabled: the incoming record is taken
    // even if its revision is older.
    if (local.enabled && isAutomatic(local) && !incoming.enabled) {
        local = incoming;  // a disable beats an automatic enable
        return;
    }
    // Otherwise the newer revision wins wholesale, reason included.
    if (local.revision < incoming.revision) {
        local = incoming;
    } else if (local.revision == incoming.revision) {
        local.enabled = local.enabled && incoming.enabled;
    }
}

// Appending and then sorting unique makes the result depend only on the union. {b,a} united with
// {a,c} gives {a,b,c} in either merge order.
void uniteSources(std::vector<std::string>& mine, const std::vector<std::string>& theirs) {
    mine.insert(mine.end(), theirs.begin(), theirs.end());
    NameText::sortUnique(mine);
}

}  // namespace

NameDictionary::SharedIndex NameDictionary::sharedIndex() const { return firstPositions(shared_); }

void NameDictionary::setShared(const ReplacementRule& rule, bool enabled, bool automatic, const Clock& clock,
                               SharedIndex* index) {
    SharedReplacement* record = nullptr;
    // The caller's index, when given, replaces a linear search and must describe shared_ as it is
    // now.
    if (index != nullptr) {
        if (auto it = index->find(rule.id()); it != index->end()) record = &shared_[it->second];
    } else {
        auto it = std::find_if(shared_.begin(), shared_.end(), [&](const SharedReplacement& r) { return r.id() == rule.id(); });
        if (it != shared_.end()) record = &*it;
    }
    const std::string reason(automatic ? kAutomatic : kManual);
    if (record == nullptr) {
        // The new record's position is shared_.size() before the push, which keeps the index right
        // for later lookups in the same pass.
        if (index != nullptr) index->emplace(rule.id(), shared_.size());
        // A new record starts from a zero revision on this machine and is advanced once, so it
        // carries this machine's node and the current time.
        shared_.push_back(SharedReplacement{rule, enabled, SyncVersion{0, 0, origin_}.next(origin_, clock.nowMillis()), reason});
        return;
    }
    // This returns before anything changes, so the revision is not advanced either.
    if (automatic && !record->enabled) return;  // an automatic change never touches a disabled record
    record->enabled = enabled;
    // Every accepted change advances the revision and overwrites the reason, even one that leaves
    // enabled as it was.
    record->revision = record->revision.next(origin_, clock.nowMillis());
    record->reason = reason;
}

void NameDictionary::setRuleEnabled(std::string_view ruleID, bool enabled, const Clock& clock) {
    // Every record, credential-looking ones included: such a rule may be in force, and the user must
    // be able to stop it although it never travels.
    const std::vector<SharedReplacement> records = ruleRecords();
    const SharedReplacement* found = nullptr;
    for (const auto& record : records) {
        if (record.id() == ruleID) {
            found = &record;
            break;
        }
    }
    // An unknown id changes nothing.
    if (found == nullptr) return;
    setShared(found->rule, enabled, false, clock);
    // Only the first learned rule with this id is updated. Stopping makes it stopped and inactive;
    // enabling clears stopped and activates it.
    for (auto& rule : learned) {
        if (rule.id() != ruleID) continue;
        rule.stopped = !enabled;
        rule.active = enabled;
        break;
    }
    // This runs again because re-enabling puts the learned rule back in the ambiguity pool, where
    // it may clash with another rule.
    quarantineAmbiguousLearning();
}

std::vector<SharedReplacement> NameDictionary::ruleRecords() const {
    std::vector<SharedReplacement> records;
    std::unordered_set<std::string> ids;
    for (const auto& record : shared_) {
        ids.insert(record.id());
        records.push_back(record);
    }
    // A legacy rule becomes an enabled record with a zero revision on node "legacy" and no reason.
    // The id set drops any rule that already has a shared record or was added just before.
    auto addLegacy = [&](const ReplacementRule& rule) {
        if (!ids.insert(rule.id()).second) return;
        records.push_back(SharedReplacement{rule, true, SyncVersion{0, 0, "legacy"}, std::nullopt});
    };
    for (const auto& rule : activeRules()) addLegacy(rule);
    for (const auto& entry : entries) {
        if (!entry.confirmed) continue;
        // Only confirmed entries contribute; each alias maps to the entry's canonical text.
        for (const auto& alias : entry.aliases) addLegacy(ReplacementRule(alias, entry.canonical));
    }
    return records;
}

bool NameDictionary::ruleLooksSecret(const ReplacementRule& rule) { return quorvel::ruleLooksSecret(rule); }

// Rules that look like credentials are left out of both lists. The filter works on copies, so this
// dictionary still keeps them.
SharedDictionary NameDictionary::sharingSnapshot() const {
    SharedDictionary snapshot;
    for (auto& record : ruleRecords()) {
        if (!ruleLooksSecret(record.rule)) snapshot.rules.push_back(std::move(record));
    }
    for (const auto& rule : learned) {
        if (!ruleLooksSecret(rule.rule)) snapshot.learned.push_back(rule);
    }
    return snapshot;
}

void NameDictionary::mergeShared(const SharedDictionary& received, const Clock& clock) {
    // The two entry points differ only in origin, which decides whether validate applies the count
    // limits.
    merge(received, SharedDictionary::Origin::received, clock);
}

void NameDictionary::mergeStoredSnapshot(const SharedDictionary& stored, const Clock& clock) {
    merge(stored, SharedDictionary::Origin::ownStore, clock);
}

void NameDictionary::merge(const SharedDictionary& incoming, SharedDictionary::Origin origin, const Clock& clock) {
    // validate runs before any change, so a refused value leaves the dictionary untouched.
    incoming.validate(clock, origin);

    // A single index serves the whole merge, so records added in one pass are found in the later
    // ones.
    SharedIndex recordAt = sharedIndex();
    for (const auto& record : incoming.rules) {
        auto it = recordAt.find(record.id());
        if (it == recordAt.end()) {
            recordAt.emplace(record.id(), shared_.size());
            // An unknown record is taken as received, revision and reason included.
            shared_.push_back(record);
        } else {
            resolve(shared_[it->second], record);
        }
    }

    auto learnedAt = firstPositions(learned);
    for (const auto& rule : incoming.learned) {
        auto it = learnedAt.find(rule.id());
        if (it == learnedAt.end()) {
            learnedAt.emplace(rule.id(), learned.size());
            learned.push_back(rule);
            // A received learned rule never arrives active; the pass below decides its flag again.
            learned.back().active = false;
            // In the order a later merge would give them, so that merging again changes nothing.
            NameText::sortUnique(learned.back().sources);
        } else {
            // A known rule keeps its local flags; only the sources are combined.
            uniteSources(learned[it->second].sources, rule.sources);
        }
    }

    // This pass covers every learned rule, not only the received ones.
    for (auto& rule : learned) {
        if (auto it = recordAt.find(rule.id()); it != recordAt.end()) {
            // A rule with a shared record follows that record. Enabled makes it active and not
            // stopped; disabled makes it inactive and stopped.
            rule.active = shared_[it->second].enabled;
            rule.stopped = !rule.active;
        } else if (rule.method == kRepeatedCorrection && rule.sources.size() >= 3 && !rule.stopped) {
            rule.active = true;
            setShared(rule.rule, true, true, clock, &recordAt);
        }
    }
    // This runs last, after every flag set above, and may turn activations back off.
    quarantineAmbiguousLearning();
}

void NameDictionary::quarantineAmbiguousLearning() {
    // The pool is csvRules, then every learned rule that is not stopped (inactive ones included),
    // then each confirmed alias.
    std::vector<ReplacementRule> pool = csvRules;
    for (const auto& rule : learned) {
        if (!rule.stopped) pool.push_back(rule.rule);
    }
    for (const auto& entry : entries) {
        if (!entry.confirmed) continue;
        for (const auto& alias : entry.aliases) pool.emplace_back(alias, entry.canonical);
    }
    const std::set<std::string> ambiguous = ReplacementCSV::ambiguousSources(pool);
    // With nothing ambiguous, no learned rule changes.
    if (ambiguous.empty()) return;
    for (auto& rule : learned) {
        // Only active is cleared. stopped and the shared record stay as they are, so a later merge
        // sets active from the record again and this pass clears it again.
        if (ambiguous.count(key(rule.rule.original())) != 0) rule.active = false;
    }
}

}  // namespace quorvel
