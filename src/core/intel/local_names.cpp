/*
 * Finds candidate names in clip text and redacts text before it leaves the device. extract
 * collects names from an optional tagger and from namePattern. redact first uses ICU to replace
 * detail patterns with detailMarker, then masks dictionary spellings, matched after folding case
 * and width, with privateMarker. redactedExcerpt redacts a doubled window and cuts it without
 * splitting a marker. Both regex sets are function-local statics compiled on first use.
 */
#include "core/intel/local_names.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "core/clip/secret_detector.h"
#include "core/names/text_fold.h"
#include "core/util/regex.h"
#include "core/util/text.h"

namespace quorvel::LocalNames {
namespace {

// If namePattern fails to compile, the pointer stays null for the life of the process, and extract
// then relies on the tagger alone.
const Regex* namesRegex() {
    static const std::unique_ptr<Regex> compiled = []() -> std::unique_ptr<Regex> {
        try {
            return std::make_unique<Regex>(namePattern);
        } catch (const Regex::Error&) {
            return nullptr;
        }
    }();
    return compiled.get();
}

// The detail patterns in the order they are applied. Compiled once; every call makes its own matcher.
const std::vector<std::unique_ptr<icu::RegexPattern>>& detailPatterns() {
    // If a pattern fails to compile, the first call throws logic_error. Because the static was
    // never initialised, the next call tries again.
    static const auto patterns = [] {
        const char* sources[] = {
            "https?://[^\\s]+",
            "[\\w.+-]+@[\\w.-]+\\.[A-Za-z]{2,}",
            "(?:\\+?\\d[\\d ()-]{7,}\\d)",
            "[¥￥$€]\\s*[\\d,.]+|[\\d,.]+\\s*(?:円|万円|ドル)",
        };
        std::vector<std::unique_ptr<icu::RegexPattern>> compiled;
        for (const char* source : sources) {
            UParseError parse;
            UErrorCode status = U_ZERO_ERROR;
            std::unique_ptr<icu::RegexPattern> pattern(
                icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(source), 0, parse, status));
            if (U_FAILURE(status) || !pattern) throw std::logic_error("detail pattern does not compile");
            compiled.push_back(std::move(pattern));
        }
        return compiled;
    }();
    return patterns;
}

// The text is converted to UTF-16 once, and each pattern runs on the output of the one before it.
// Web addresses go first, so the later mail, phone and money patterns see the marker instead of
// the address's digits or @.
std::string replaceDetails(std::string_view text) {
    // ICU takes the length as a 32-bit signed count.
    icu::UnicodeString current = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    const icu::UnicodeString marker = icu::UnicodeString::fromUTF8(icu::StringPiece(detailMarker.data(), static_cast<std::int32_t>(detailMarker.size())));
    for (const auto& pattern : detailPatterns()) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(current, status));
        if (U_FAILURE(status)) throw std::runtime_error("regular expression failed");
        icu::UnicodeString next = matcher->replaceAll(marker, status);
        if (U_FAILURE(status)) throw std::runtime_error("regular expression failed");
        current = std::move(next);
    }
    std::string out;
    current.toUTF8String(out);
    return out;
}

// The folded spelling is what gets searched. The original character count orders spellings longest
// first.
struct Spelling {
    std::string folded;
    std::size_t characters;
};

}  // namespace

std::vector<std::string> extract(std::string_view text, const NameTagger* tagger) {
    // The whole text is checked, not just the scanned prefix: one credential anywhere yields no
    // names.
    if (SecretDetector::detect(text)) return {};
    const std::string prefix = Text::prefixCharacters(text, maxScannedCharacters);

    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    auto add = [&](std::string name) {
        // The first occurrence is kept and collection stops at 40 names. Tagger names are added
        // before regex matches, so they win when the cap is reached.
        if (names.size() < maxNames && seen.insert(name).second) names.push_back(std::move(name));
    };
    if (tagger) {
        for (TaggedName& name : tagger->names(prefix)) add(std::move(name.text));
    }
    if (const Regex* regex = namesRegex()) {
        for (std::string& match : regex->findAll(prefix)) add(std::move(match));
    }
    return names;
}

std::string redact(std::string_view text, const NameDictionary& dictionary) {
    std::string detailed = replaceDetails(text);

    std::vector<Spelling> spellings;
    for (const NameEntry& entry : dictionary.entries) {
        if (entry.publicTerm) continue;
        auto addSpelling = [&](const std::string& name) {
            // exceedsCharacters(name, 1) is true only for two or more characters, so empty and
            // single-character spellings are skipped.
            if (!Text::exceedsCharacters(name, minRedactedCharacters - 1)) return;
            spellings.push_back({TextFold::fold(name, TextFold::Mode::caseAndWidth), Text::characterCount(name)});
        };
        addSpelling(entry.canonical);
        for (const std::string& alias : entry.aliases) addSpelling(alias);
    }
    // Without spellings to mask, the text with only its details replaced is returned.
    if (spellings.empty()) return detailed;
    // The stable sort puts longer spellings first and keeps dictionary order among spellings of
    // equal length.
    std::stable_sort(spellings.begin(), spellings.end(),
                     [](const Spelling& a, const Spelling& b) { return a.characters > b.characters; });

    // MappedText holds the folded copy and maps folded offsets back to UTF-8 byte ranges of
    // detailed.
    const TextFold::MappedText mapped(detailed, TextFold::Mode::caseAndWidth);
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // UTF-8 ranges of the text
    for (const Spelling& spelling : spellings) {
        if (spelling.folded.empty()) continue;
        // Each search restarts at at + 1, so overlapping occurrences of the same spelling are all
        // found.
        for (std::size_t at = mapped.find(spelling.folded, 0); at != std::string::npos;
             at = mapped.find(spelling.folded, at + 1)) {
            const auto span = mapped.original(at, at + spelling.folded.size());
            spans.emplace_back(span.utf8Begin, span.utf8End);
        }
    }
    if (spans.empty()) return detailed;
    std::sort(spans.begin(), spans.end());

    std::string out;
    out.reserve(detailed.size());
    std::size_t copied = 0;
    for (std::size_t i = 0; i < spans.size();) {
        std::size_t begin = spans[i].first;
        std::size_t end = spans[i].second;
        // Any span that starts before the current end is merged into it. Spans (0,6), (3,9) and
        // (12,15) become two markers, over 0–9 and 12–15. Spans that only touch (end equals the
        // next begin) each get their own marker.
        for (++i; i < spans.size() && spans[i].first < end; ++i) end = std::max(end, spans[i].second);
        out.append(detailed, copied, begin - copied);
        out += privateMarker;
        copied = end;
    }
    // Copies the tail after the last span, or the whole text if copied is still 0.
    out.append(detailed, copied, std::string::npos);
    return out;
}

std::string redactedExcerpt(std::string_view text, const NameDictionary& dictionary, std::size_t limit) {
    // The window is twice the limit, e.g. the first 200 characters for a limit of 100.
    std::string redacted = redact(Text::prefixCharacters(text, limit * 2), dictionary);
    const std::vector<std::string_view> characters = Text::characters(redacted);
    if (characters.size() <= limit) return redacted;
    // cut is the byte offset of character number limit, the first character past the limit.
    std::size_t cut = static_cast<std::size_t>(characters[limit].data() - redacted.data());
    for (const std::string_view marker : {privateMarker, detailMarker}) {
        // The search starts at most marker.size() - 1 bytes before the cut, so it finds only a
        // marker that could straddle the cut, and the cut then moves back to that marker's start.
        // privateMarker is checked first; a cut moved by it is then checked against detailMarker.
        std::size_t from = cut >= marker.size() ? cut - marker.size() + 1 : 0;
        const std::size_t found = redacted.find(marker, from);
        if (found != std::string::npos && found < cut && found + marker.size() > cut) cut = found;
    }
    redacted.resize(cut);
    return redacted;
}

}  // namespace quorvel::LocalNames
