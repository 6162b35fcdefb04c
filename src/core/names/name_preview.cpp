/*
 * Works out what the active rules would make of a text without changing anything. Protected spans
 * (fenced and inline code, web and mail addresses) are found with an ICU regex in UTF-16 offsets.
 * Each rule's original is searched in a case-and-width-folded copy, whose matches map back to
 * byte, UTF-16 and code-point positions in the original. Matches become candidates sorted by
 * start, longest first, and are applied left to right, skipping any that overlap one already
 * applied. Texts flagged by the secret detector, and rules whose source key has conflicting
 * replacements, produce no change.
 */
#include "core/names/name_preview.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "core/clip/secret_detector.h"
#include "core/names/name_dictionary.h"
#include "core/names/name_text.h"
#include "core/names/replacement_csv.h"
#include "core/names/text_fold.h"

namespace quorvel {
namespace {

// Code, web addresses and mail addresses are never rewritten.
constexpr char kProtectedPattern[] =
    "(?s)```.*?```|`[^`\\n]*`|https?://[^\\s]+|[\\w.+-]+@[\\w.-]+\\.[A-Za-z]{2,}";

struct Range {
    std::size_t begin;
    std::size_t end;
};

const icu::RegexPattern& protectedPattern() {
    // The pattern is compiled once and then reused by every call. A compile failure throws from
    // the call that tried it.
    static const icu::RegexPattern* pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError error;
        icu::RegexPattern* p = icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(kProtectedPattern), 0, error, status);
        if (U_FAILURE(status)) throw std::runtime_error("protected-span pattern does not compile");
        return p;
    }();
    return *pattern;
}

// UTF-16 ranges of the protected spans, in text order.
std::vector<Range> protectedSpans(std::string_view text) {
    const icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(protectedPattern().matcher(source, status));
    std::vector<Range> spans;
    // If no matcher can be made, the list is empty and no span is protected.
    if (U_FAILURE(status)) return spans;
    while (matcher->find(status) && U_SUCCESS(status)) {
        const auto begin = static_cast<std::size_t>(matcher->start(status));
        const auto end = static_cast<std::size_t>(matcher->end(status));
        spans.push_back({begin, end});
    }
    return spans;
}

bool overlapsAny(const std::vector<Range>& spans, std::size_t begin, std::size_t end) {
    // Spans come from successive forward finds, so they are sorted and do not overlap. lower_bound
    // finds the first span ending after begin. For example, with span [5,10), the range [8,12)
    // overlaps because 5 < 12. The range [10,12) does not, because that span's end of 10 is not
    // after 10.
    auto it = std::lower_bound(spans.begin(), spans.end(), begin, [](const Range& r, std::size_t at) { return r.end <= at; });
    return it != spans.end() && it->begin < end;
}

bool isWordUnit(char32_t c) {
    // Only ASCII letters, digits and underscore count as word units.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

struct Candidate {
    TextFold::MappedText::Span span;
    const ReplacementRule* rule;
};

}  // namespace

NamePreview NameDictionary::preview(std::string_view text) const {
    NamePreview result{std::string(text), std::string(text), {}};
    if (text.empty() || SecretDetector::detect(text)) return result;
    const std::vector<ReplacementRule> rules = activeRules();
    if (rules.empty()) return result;

    const std::set<std::string> ambiguous = ReplacementCSV::ambiguousSources(rules);
    const std::vector<Range> spans = protectedSpans(text);
    const TextFold::MappedText mapped(text, TextFold::Mode::caseAndWidth);

    std::vector<Candidate> candidates;
    for (const auto& rule : rules) {
        if (ambiguous.count(key(rule.original())) != 0) continue;
        const std::string needle = TextFold::fold(rule.original(), TextFold::Mode::caseAndWidth);
        if (needle.empty()) continue;
        // Whole-word checks apply only to ASCII originals. A rule for "Ann" will not fire inside
        // "Annual", because 'u' is a word unit, while non-ASCII originals match anywhere.
        const bool ascii = NameText::isAscii(rule.original());
        // Each search resumes after the previous match, so overlapping hits of one needle are
        // missed. For example, "aa" is found in "aaa" only once, at 0.
        for (std::size_t at = mapped.find(needle, 0); at != std::string::npos; at = mapped.find(needle, at + needle.size())) {
            const auto span = mapped.original(at, at + needle.size());
            if (overlapsAny(spans, span.utf16Begin, span.utf16End)) continue;
            if (ascii && ((span.firstCodePoint > 0 && isWordUnit(mapped.codePoint(span.firstCodePoint - 1))) ||
                          (span.endCodePoint < mapped.codePointCount() && isWordUnit(mapped.codePoint(span.endCodePoint))))) {
                continue;
            }
            candidates.push_back({span, &rule});
        }
    }

    // Candidates are ordered by start, then longer first. The stable sort keeps rule order for
    // identical spans, so the earlier rule wins.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.span.utf16Begin != b.span.utf16Begin) return a.span.utf16Begin < b.span.utf16Begin;
        return a.span.utf16End - a.span.utf16Begin > b.span.utf16End - b.span.utf16Begin;
    });

    std::string converted;
    std::size_t copied = 0;
    std::size_t end = 0;
    for (const auto& candidate : candidates) {
        const auto& span = candidate.span;
        // Any candidate starting inside the last applied span is dropped.
        if (span.utf16Begin < end) continue;
        end = span.utf16End;
        // Byte offsets index the unfolded text, so untouched parts are copied exactly as they
        // were.
        converted.append(text.substr(copied, span.utf8Begin - copied)).append(candidate.rule->replacement());
        copied = span.utf8End;
        // The report gives offset and length in UTF-16 code units, taken from the same span.
        result.replacements.push_back({std::string(text.substr(span.utf8Begin, span.utf8End - span.utf8Begin)),
                                       candidate.rule->replacement(), candidate.rule->id(), span.utf16Begin,
                                       span.utf16End - span.utf16Begin});
    }
    converted.append(text.substr(copied));
    result.converted = std::move(converted);
    return result;
}

}  // namespace quorvel
