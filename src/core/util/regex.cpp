/*
 * Wraps ICU's regex engine. The constructor compiles the pattern once into Compiled. Each search
 * or findAll opens a UText over the caller's UTF-8 bytes and makes a fresh matcher from the shared
 * pattern. Utf8Text and unique_ptr close those ICU objects on every exit, and ICU failures become
 * Regex::Error.
 */
#include "core/util/regex.h"

#include <unicode/regex.h>
#include <unicode/utext.h>

namespace quorvel {

struct Regex::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;
};

namespace {

// A UText over the caller's bytes, closed on every exit path.
class Utf8Text {
public:
    explicit Utf8Text(std::string_view text) {
        UErrorCode status = U_ZERO_ERROR;
        // utext_openUTF8 reads the caller's bytes in place, so the text must outlive this object.
        text_ = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
        if (U_FAILURE(status)) throw Regex::Error("ICU text unavailable");
    }
    ~Utf8Text() { utext_close(text_); }
    Utf8Text(const Utf8Text&) = delete;
    Utf8Text& operator=(const Utf8Text&) = delete;
    UText* get() const { return text_; }

private:
    UText* text_ = nullptr;
};

std::unique_ptr<icu::RegexMatcher> matcherFor(const icu::RegexPattern& pattern, const Utf8Text& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(status));
    if (U_FAILURE(status) || !matcher) throw Regex::Error("ICU matcher unavailable");
    // The matcher reads through this UText, so the Utf8Text must be destroyed after it; search and
    // findAll declare it first, which gives that order.
    matcher->reset(text.get());
    return matcher;
}

}  // namespace

Regex::Regex(std::string_view pattern) : compiled_(std::make_unique<Compiled>()) {
    Utf8Text source(pattern);
    UParseError where{};
    UErrorCode status = U_ZERO_ERROR;
    compiled_->pattern.reset(icu::RegexPattern::compile(source.get(), 0, where, status));
    if (U_FAILURE(status) || !compiled_->pattern) throw Error("regular expression does not compile");
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

bool Regex::search(std::string_view text) const {
    Utf8Text input(text);
    auto matcher = matcherFor(*compiled_->pattern, input);
    UErrorCode status = U_ZERO_ERROR;
    // find with a start of 0 resets the matcher and searches from the beginning of the text.
    bool found = matcher->find(0, status);
    if (U_FAILURE(status)) throw Error("regular expression search failed");
    return found;
}

std::vector<std::string> Regex::findAll(std::string_view text) const {
    Utf8Text input(text);
    auto matcher = matcherFor(*compiled_->pattern, input);
    std::vector<std::string> found;
    UErrorCode status = U_ZERO_ERROR;
    // Each find continues after the previous match; a failed status ends the loop and is thrown
    // below.
    while (matcher->find(status) && U_SUCCESS(status)) {
        // Native indexes of a UTF-8 UText are byte offsets into the caller's text.
        auto start = matcher->start64(status);
        auto end = matcher->end64(status);
        if (U_FAILURE(status)) break;
        found.emplace_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    }
    if (U_FAILURE(status)) throw Error("regular expression search failed");
    return found;
}

}  // namespace quorvel
