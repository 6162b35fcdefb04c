/*
 * Learns replacement rules for the name dictionary in two ways: from a user's edit, reduced by
 * correction() to one whole-word change, and from an outside judgment that an unconfirmed entry
 * names a confirmed one, gated by allowOramo(). learnCorrection counts distinct hashed sources per
 * rule before activating it, while learnOramo adds a rule and shares it in one step. Every
 * learning change pushes the rule state into the shared records through setShared and then runs
 * quarantineAmbiguousLearning, so the learned list and the shared records change together.
 */
#include "core/names/dictionary_learning.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>

#include "core/clip/secret_detector.h"
#include "core/names/name_dictionary.h"
#include "core/names/name_text.h"
#include "core/sync/sync_security.h"
#include "core/util/text.h"

namespace quorvel {
namespace {

constexpr std::string_view kRepeatedCorrection = "repeated-correction";
constexpr std::string_view kOramo = "oramo";

template <typename Test>
bool everyScalar(std::string_view text, Test test) {
    // Decodes UTF-8 one scalar at a time; an ill-formed sequence reads as a negative value and is
    // tested as U+FFFD, so a broken byte never counts as a letter or digit. Empty text passes
    // every test.
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (!test(c < 0 ? 0xFFFD : c)) return false;
    }
    return true;
}

bool isDigit(UChar32 c) { return u_charType(c) == U_DECIMAL_DIGIT_NUMBER; }

// Letters (L and M), decimal digits and the hyphen-minus make up words.
bool isWordCharacter(std::string_view character) {
    return !character.empty() && everyScalar(character, [](UChar32 c) {
        return c == '-' || isDigit(c) || (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
    });
}

using Characters = std::vector<std::string_view>;

// The characters from `begin` to `end`, widened on both sides to whole words.
std::string widened(const Characters& chars, std::size_t begin, std::size_t end) {
    while (begin > 0 && isWordCharacter(chars[begin - 1])) --begin;
    while (end < chars.size() && isWordCharacter(chars[end])) ++end;
    std::string out;
    for (std::size_t i = begin; i < end; ++i) out.append(chars[i]);
    return out;
}

bool acceptableSide(std::string_view side) {
    // Each side must be 3 to 40 characters long, on one line, free of colons and free of any
    // decimal digit.
    const std::size_t count = Text::characterCount(side);
    return count >= DictionaryLearning::minCorrectionCharacters && count <= DictionaryLearning::maxCorrectionCharacters &&
           side.find_first_of("\n:") == std::string_view::npos && everyScalar(side, [](UChar32 c) { return !isDigit(c); });
}

bool looksSecret(std::string_view text) { return SecretDetector::detect(text).has_value(); }

LearnedReplacement* findLearned(std::vector<LearnedReplacement>& learned, std::string_view id) {
    auto it = std::find_if(learned.begin(), learned.end(), [&](const LearnedReplacement& r) { return r.id() == id; });
    return it == learned.end() ? nullptr : &*it;
}

const NameEntry* findEntry(const std::vector<NameEntry>& entries, std::string_view id) {
    auto it = std::find_if(entries.begin(), entries.end(), [&](const NameEntry& e) { return e.id == id; });
    return it == entries.end() ? nullptr : &*it;
}

}  // namespace

std::optional<ReplacementRule> DictionaryLearning::correction(std::string_view before, std::string_view after) {
    if (NameText::same(before, after)) return std::nullopt;
    if (looksSecret(before) || looksSecret(after)) return std::nullopt;
    const Characters a = Text::characters(before);
    const Characters b = Text::characters(after);
    const std::size_t shorter = std::min(a.size(), b.size());
    std::size_t prefix = 0;
    while (prefix < shorter && NameText::same(a[prefix], b[prefix])) ++prefix;
    // The suffix may only use what the prefix left of each text, so the two never overlap and the
    // subtractions below cannot wrap.
    const std::size_t suffixLimit = std::min(a.size() - prefix, b.size() - prefix);
    std::size_t suffix = 0;
    while (suffix < suffixLimit && NameText::same(a[a.size() - 1 - suffix], b[b.size() - 1 - suffix])) ++suffix;

    // Example: "the Quorvle app" to "the Quorvel app" shares the prefix "the Quorv" and the suffix
    // " app", leaving "le" and "el"; widening to whole words gives Quorvle to Quorvel. A pure
    // insertion leaves an empty side, which survives only if widening reaches three characters.
    std::string oldText = widened(a, prefix, a.size() - suffix);
    std::string newText = widened(b, prefix, b.size() - suffix);
    if (!acceptableSide(oldText) || !acceptableSide(newText) || NameText::same(oldText, newText)) return std::nullopt;
    return ReplacementRule(std::move(oldText), std::move(newText));
}

bool DictionaryLearning::allowOramo(double probability, double runnerUp, int observations) {
    // Example: probability 0.99 with runner-up 0.40 passes (margin 0.59), with runner-up 0.60 it
    // fails (margin 0.39); NaN or infinity in either fails, as do fewer than three observations.
    return std::isfinite(probability) && std::isfinite(runnerUp) && observations >= minOramoObservations &&
           probability >= minOramoProbability && probability - runnerUp >= minOramoMargin;
}

void NameDictionary::learnCorrection(const ReplacementRule& rule, std::string_view sourceID, const Clock& clock) {
    if (rule.original().empty() || rule.replacement().empty()) return;
    if (looksSecret(rule.original() + " " + rule.replacement())) return;
    // Sources are kept only as hashes, and a repeated source adds nothing, so activation needs
    // three distinct sources.
    const std::string source = SyncSecurity::hash(sourceID);
    if (LearnedReplacement* existing = findLearned(learned, rule.id())) {
        if (std::find(existing->sources.begin(), existing->sources.end(), source) == existing->sources.end()) {
            existing->sources.push_back(source);
        }
        // A rule activates on the call that brings its third source; a stopped rule keeps
        // gathering sources but stays inactive. A new rule starts with one source, so it never
        // activates on its first call.
        if (!existing->stopped && existing->sources.size() >= DictionaryLearning::sourcesToActivate && !existing->active) {
            existing->active = true;
            setShared(existing->rule, true, true, clock);
        }
    } else {
        learned.push_back(LearnedReplacement{rule, {source}, false, false, std::string(kRepeatedCorrection), std::nullopt, std::nullopt});
    }
    quarantineAmbiguousLearning();
}

bool NameDictionary::learnOramo(std::string_view observedID, std::string_view targetID, double probability, double runnerUp,
                                std::string_view model, const Clock& clock) {
    if (model != DictionaryLearning::oramoModel) return false;
    const NameEntry* observed = findEntry(entries, observedID);
    // The observed entry must be a public, still unconfirmed spelling and the target a confirmed
    // public entry; a missing id on either side returns false.
    if (observed == nullptr || !observed->publicTerm || observed->confirmed) return false;
    const NameEntry* target = findEntry(entries, targetID);
    if (target == nullptr || !target->confirmed || !target->publicTerm) return false;
    const std::string observedKey = key(observed->canonical);
    const auto& rejected = target->rejectedAliases;
    if (std::any_of(rejected.begin(), rejected.end(), [&](const std::string& k) { return NameText::same(k, observedKey); })) {
        return false;
    }
    // The observation count is clamped to 2^30 before the cast, so a huge list cannot overflow
    // int.
    if (!DictionaryLearning::allowOramo(probability, runnerUp, static_cast<int>(std::min<std::size_t>(observed->observations.size(), 1u << 30)))) {
        return false;
    }
    ReplacementRule rule(observed->canonical, target->canonical);
    // An existing learned rule with the same id, even a stopped one, blocks the judgment, so a
    // stop is not undone this way.
    if (findLearned(learned, rule.id()) != nullptr) return false;
    learned.push_back(LearnedReplacement{rule, observed->observations, true, false, std::string(kOramo), std::string(model), probability});
    setShared(rule, true, true, clock);
    quarantineAmbiguousLearning();
    // Looked up afresh after the quarantine; the result reports whether the rule is active at that
    // point.
    const LearnedReplacement* added = findLearned(learned, rule.id());
    return added != nullptr && added->active;
}

void NameDictionary::setLearningStopped(std::string_view ruleID, bool stopped, const Clock& clock) {
    LearnedReplacement* rule = findLearned(learned, ruleID);
    if (rule == nullptr) return;
    rule->stopped = stopped;
    // Clearing a stop reactivates only a rule with three sources; a judged rule qualifies because
    // its sources are the three or more observations allowOramo required. An unknown id changes
    // nothing.
    rule->active = !stopped && rule->sources.size() >= DictionaryLearning::sourcesToActivate;
    const ReplacementRule copy = rule->rule;
    const bool active = rule->active;
    setShared(copy, active, false, clock);
    quarantineAmbiguousLearning();
}

}  // namespace quorvel
