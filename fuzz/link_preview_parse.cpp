// Web pages are outside input: the title reader must stay linear, keep its contract on every page,
// and find the same title as the regular expression it stands for, <title[^>]*>(.*?)</title>
// ignoring case with dot matching line ends.
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "core/clip/secret_detector.h"
#include "core/util/text.h"
#include "core/web/link_preview_policy.h"

namespace {

// Runs the reference expression over the page and returns its first capture, the shortest text
// between a title tag and a closing tag after it, or nothing when there is no match.
std::optional<std::string> referenceGroup(const std::string& html) {
    // Compiled once, on first use, and shared by every later input; if compiling fails, the run
    // aborts.
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError error;
        std::unique_ptr<icu::RegexPattern> p(icu::RegexPattern::compile(
            icu::UnicodeString::fromUTF8("<title[^>]*>(.*?)</title>"), UREGEX_CASE_INSENSITIVE | UREGEX_DOTALL,
            error, status));
        if (U_FAILURE(status)) std::abort();
        return p;
    }();
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(html);
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
    // A matcher error and a page with no match both count as having no title.
    if (U_FAILURE(status) || !matcher->find()) return std::nullopt;
    std::string group;
    matcher->group(1, status).toUTF8String(group);
    if (U_FAILURE(status)) std::abort();
    return group;
}

// True when every byte is below 0x80, so the comparison runs only on pages where case folding in
// other scripts cannot make the reader and the expression differ.
bool asciiOnly(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel;
    const std::string html(reinterpret_cast<const char*>(data), size);
    // Input that is not valid UTF-8 is skipped before any check.
    if (!Text::isValidUtf8(html)) return 0;

    const std::string cleaned = LinkPreviewPolicy::clean(html);
    // The cleaner never leaves a leading or trailing space, nor two spaces in a row.
    if (!cleaned.empty() && (cleaned.front() == ' ' || cleaned.back() == ' ')) std::abort();
    if (cleaned.find("  ") != std::string::npos) std::abort();

    const auto preview = LinkPreviewPolicy::parse(html);
    if (preview) {
        // A preview has a nonempty title of at most 150 characters, no summary, and a title the
        // detector does not flag.
        if (preview->title.empty() || !preview->summary.empty()) std::abort();
        if (Text::exceedsCharacters(preview->title, 150)) std::abort();
        if (SecretDetector::detect(preview->title)) std::abort();
    }

    // Other scripts' case folding aside, the reader and the expression agree.
    if (size <= 4096 && asciiOnly(html)) {
        const auto group = referenceGroup(html);
        if (!group) {
            if (preview) std::abort();
        } else {
            // The expected title is the group cleaned, then cut to 150 characters; a 200-character
            // title gives its first 150. A preview is expected only if the cleaned title is
            // nonempty and neither it nor the cut is flagged.
            const std::string title = LinkPreviewPolicy::clean(*group);
            const std::string cut = Text::prefixCharacters(title, 150);
            const bool expected = !title.empty() && !SecretDetector::detect(title) && !SecretDetector::detect(cut);
            if (expected != preview.has_value()) std::abort();
            if (preview && preview->title != cut) std::abort();
        }
    }
    return 0;
}
