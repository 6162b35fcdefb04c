// Names seen in clips, and the user's confirmations and rejections of them.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/clip/secret_detector.h"
#include "core/names/name_dictionary.h"
#include "core/names/name_text.h"
#include "core/sync/sync_security.h"
#include "core/util/error.h"
#include "core/util/text.h"

namespace quorvel {
namespace {

constexpr std::size_t kMinNameCharacters = 2;
constexpr std::size_t kMaxNameCharacters = 100;
constexpr std::size_t kMaxAliases = 100;
constexpr std::string_view kLimitMessage =
    "正式表記と別表記は100文字以内で入力してください。認証情報は辞書に登録できません。";
constexpr std::string_view kConflictMessage = "同じ表記が別の確定語に登録されています。名寄せ先を確認してください。";

bool observable(std::string_view name) {
    return !Text::exceedsCharacters(name, kMaxNameCharacters) && Text::characterCount(name) >= kMinNameCharacters &&
           name.find('@') == std::string_view::npos && name.find("://") == std::string_view::npos &&
           !SecretDetector::detect(name);
}

// Keys of the canonical form come first, followed by one key per alias in alias order. Repeated
// keys are kept, so callers must not count on the list being unique.
std::vector<std::string> keysOf(const NameEntry& entry) {
    std::vector<std::string> keys{NameDictionary::key(entry.canonical)};
    for (const auto& alias : entry.aliases) keys.push_back(NameDictionary::key(alias));
    return keys;
}

bool containsText(const std::vector<std::string>& texts, std::string_view text) {
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return NameText::same(t, text); });
}

// Keys are composed (NFC) text, so byte equality is canonical equivalence.
using KeySet = std::unordered_set<std::string>;

// True as soon as any canonical or alias key of the entry is in the set.
bool sharesKey(const NameEntry& entry, const KeySet& keys) {
    for (const auto& k : keysOf(entry)) {
        if (keys.count(k) != 0) return true;
    }
    return false;
}

}  // namespace

// Treats the names as one batch from a single source.
void NameDictionary::observe(const std::vector<std::string>& names, std::string_view sourceID) {
    observe({ObservationBatch{names, std::string(sourceID)}});
}

// Every key of every existing entry is mapped to that entry's position. emplace keeps the first
// mapping, so when two entries share a key, the earlier entry receives the observations.
void NameDictionary::observe(const std::vector<ObservationBatch>& batches) {
    std::unordered_map<std::string, std::size_t> positionOfKey;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        for (auto& k : keysOf(entries[i])) positionOfKey.emplace(std::move(k), i);
    }
    std::unordered_map<std::size_t, std::unordered_set<std::string>> observationSets;
    // An entry's observation vector is copied into a set only the first time it is touched. Later
    // repeats are then found without scanning the vector, and the set and vector are updated
    // together.
    auto observationsOf = [&](std::size_t position) -> std::unordered_set<std::string>& {
        auto [it, added] = observationSets.try_emplace(position);
        if (added) it->second.insert(entries[position].observations.begin(), entries[position].observations.end());
        return it->second;
    };

    for (const auto& batch : batches) {
        // Only the hash of the source ID is stored in observations.
        const std::string source = SyncSecurity::hash(batch.sourceID);
        std::vector<std::string> names;
        for (const auto& name : batch.names) names.emplace_back(Text::trim(name));
        // Trimming and then deduplicating by canonical equivalence means one batch counts each
        // spelling once.
        NameText::sortUnique(names);
        for (const auto& name : names) {
            if (!observable(name)) continue;
            std::string k = key(name);
            if (auto it = positionOfKey.find(k); it != positionOfKey.end()) {
                // insert(...).second is false for a source already listed, so each source appears
                // at most once per entry.
                if (observationsOf(it->second).insert(source).second) entries[it->second].observations.push_back(source);
                continue;
            }
            NameEntry entry(name);
            entry.observations.push_back(source);
            // The position is entries.size() before push_back, so later names with this key, in
            // this batch or a later one, join the new entry instead of creating another.
            positionOfKey.emplace(std::move(k), entries.size());
            entries.push_back(std::move(entry));
        }
    }
}

void NameDictionary::confirm(std::string_view id, std::string_view canonical, const std::vector<std::string>& aliases,
                             bool publicTerm, const Clock& clock) {
    const std::string c(Text::trim(canonical));
    const std::string canonicalKey = key(c);
    std::vector<std::string> a;
    for (const auto& alias : aliases) {
        std::string trimmed(Text::trim(alias));
        // Blank aliases are dropped, as are aliases with the same key as the canonical form, so
        // the canonical never reappears as its own alias.
        if (!trimmed.empty() && key(trimmed) != canonicalKey) a.push_back(std::move(trimmed));
    }
    NameText::sortUnique(a);

    const auto limit = [] { return PasteError::storage(std::string(kLimitMessage)); };
    // Every check throws before anything is modified, so a refused call leaves the dictionary
    // unchanged. The 100-alias limit counts aliases after deduplication.
    if (c.empty() || Text::exceedsCharacters(c, kMaxNameCharacters) || a.size() > kMaxAliases) throw limit();
    if (SecretDetector::detect(c)) throw limit();
    for (const auto& alias : a) {
        if (Text::exceedsCharacters(alias, kMaxNameCharacters) || SecretDetector::detect(alias)) throw limit();
    }

    KeySet keys{canonicalKey};
    for (const auto& alias : a) keys.insert(key(alias));
    for (const auto& entry : entries) {
        // A different confirmed entry that shares any spelling is a conflict. The entry with this
        // id is excluded, so re-confirming it with its own spellings succeeds.
        if (entry.id != id && entry.confirmed && sharesKey(entry, keys)) {
            throw PasteError::storage(std::string(kConflictMessage));
        }
    }

    SharedIndex index = sharedIndex();
    auto old = std::find_if(entries.begin(), entries.end(), [&](const NameEntry& e) { return e.id == id; });
    if (old != entries.end()) {
        // An old alias is passed to setShared with false when the canonical changed or the alias
        // is no longer listed. A kept alias under an unchanged canonical is left as it is.
        for (const auto& alias : old->aliases) {
            if (!NameText::same(c, old->canonical) || !containsText(a, alias)) {
                setShared(ReplacementRule(alias, old->canonical), false, false, clock, &index);
            }
        }
    }
    for (const auto& alias : a) setShared(ReplacementRule(alias, c), true, false, clock, &index);

    // Unconfirmed entries sharing any key are absorbed. Their observations are moved to the
    // confirmed entry and their ids are collected for removal after the write.
    std::vector<std::string> absorbed;
    std::unordered_set<std::string> absorbedIDs;
    for (const auto& entry : entries) {
        if (entry.confirmed || !sharesKey(entry, keys)) continue;
        absorbed.insert(absorbed.end(), entry.observations.begin(), entry.observations.end());
        absorbedIDs.insert(entry.id);
    }

    old = std::find_if(entries.begin(), entries.end(), [&](const NameEntry& e) { return e.id == id; });
    if (old != entries.end()) {
        old->canonical = c;
        old->aliases = a;
        old->confirmed = true;
        old->publicTerm = publicTerm;
        old->observations.insert(old->observations.end(), absorbed.begin(), absorbed.end());
        NameText::sortUnique(old->observations);
        // Stored rejections are NFC-composed before lookup because the key set holds composed
        // keys. Rejections of any spelling just confirmed are withdrawn.
        std::erase_if(old->rejectedAliases, [&](const std::string& k) { return keys.count(Text::nfc(k)) != 0; });
    } else {
        // With no entry under this id, a new confirmed entry is appended carrying the caller's id.
        NameEntry entry(c);
        entry.id = std::string(id);
        entry.aliases = a;
        entry.confirmed = true;
        entry.publicTerm = publicTerm;
        entry.observations = std::move(absorbed);
        NameText::sortUnique(entry.observations);
        entries.push_back(std::move(entry));
    }
    // Removal happens after the write and skips this id. The confirmed entry therefore survives
    // even if it was itself an unconfirmed entry that shared a key.
    std::erase_if(entries, [&](const NameEntry& e) { return e.id != id && absorbedIDs.count(e.id) != 0; });
}

void NameDictionary::reject(std::string_view alias, std::string_view entryID, const Clock& clock) {
    auto entry = std::find_if(entries.begin(), entries.end(), [&](const NameEntry& e) { return e.id == entryID; });
    // An unknown entry id does nothing.
    if (entry == entries.end()) return;
    const std::string k = key(alias);
    if (!containsText(entry->rejectedAliases, k)) entry->rejectedAliases.push_back(k);
    std::erase_if(entry->aliases, [&](const std::string& a) { return key(a) == k; });
    // Matching rules are collected first, so shared_ is not being iterated while setShared runs. A
    // rule matches when its original has the rejected key and its replacement is this entry's
    // canonical.
    std::vector<ReplacementRule> toDisable;
    for (const auto& record : shared_) {
        if (key(record.rule.original()) == k && NameText::same(record.rule.replacement(), entry->canonical)) {
            toDisable.push_back(record.rule);
        }
    }
    for (const auto& rule : toDisable) setShared(rule, false, false, clock);
}

void NameDictionary::setPublicTerm(std::string_view entryID, bool publicTerm) {
    auto entry = std::find_if(entries.begin(), entries.end(), [&](const NameEntry& e) { return e.id == entryID; });
    // An unknown entry id is ignored.
    if (entry != entries.end()) entry->publicTerm = publicTerm;
}

}  // namespace quorvel
