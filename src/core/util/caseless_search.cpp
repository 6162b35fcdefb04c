#include "core/util/caseless_search.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace quorvel {
namespace {

bool isAscii(std::string_view text) {
    for (const unsigned char c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

const icu::Normalizer2& nfcNormalizer() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || normalizer == nullptr) throw std::runtime_error("ICU NFC normalizer unavailable");
    return *normalizer;
}

icu::UnicodeString composed(const icu::UnicodeString& text) {
    const icu::Normalizer2& nfc = nfcNormalizer();
    UErrorCode status = U_ZERO_ERROR;
    if (nfc.isNormalized(text, status) && U_SUCCESS(status)) return text;
    status = U_ZERO_ERROR;
    icu::UnicodeString result = nfc.normalize(text, status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU normalization failed");
    return result;
}

// NFC, full case folding, and NFC again: folding can leave a sequence that composes differently.
void foldInto(std::string_view text, bool turkic, std::string& out) {
    icu::UnicodeString unicode = composed(
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size()))));
    unicode.foldCase(turkic ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT);
    out.clear();
    composed(unicode).toUTF8String(out);
}

// Under the default fold an ASCII text folds to its ASCII lower case; no ICU round trip needed.
void foldAsciiInto(std::string_view text, std::string& out) {
    out.resize(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        out[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
}

icu::BreakIterator& characterIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) throw std::runtime_error("ICU character iterator unavailable");
        return it;
    }();
    return *iterator;
}

// Whether [begin, end) of the folded text starts and ends on user-perceived character boundaries.
bool onCharacterBoundaries(std::string_view text, std::size_t begin, std::size_t end, bool ascii) {
    if (ascii) {
        // In ASCII only a carriage return followed by a line feed is one character of two bytes.
        auto splitsCrLf = [&](std::size_t at) { return at > 0 && at < text.size() && text[at - 1] == '\r' && text[at] == '\n'; };
        return !splitsCrLf(begin) && !splitsCrLf(end);
    }
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU text unavailable");
    icu::BreakIterator& it = characterIterator();
    it.setText(ut, status);
    const bool ok = U_SUCCESS(status) && it.isBoundary(static_cast<std::int32_t>(begin)) &&
                    it.isBoundary(static_cast<std::int32_t>(end));
    utext_close(ut);
    if (U_FAILURE(status)) throw std::runtime_error("ICU text unavailable");
    return ok;
}

bool turkicLocale() {
    const std::string_view language = icu::Locale::getDefault().getLanguage();
    return language == "tr" || language == "az";
}

}  // namespace

CaselessSearch::CaselessSearch(std::string_view query) : turkic_(turkicLocale()) {
    foldInto(query, turkic_, folded_);
}

bool CaselessSearch::foundIn(std::string_view text) const {
    if (folded_.empty()) return true;
    thread_local std::string haystack;
    // The Turkic fold maps ASCII I to a dotless i, so only the default fold may take the short path.
    const bool ascii = !turkic_ && isAscii(text);
    if (ascii) {
        foldAsciiInto(text, haystack);
    } else {
        foldInto(text, turkic_, haystack);
    }
    for (std::size_t at = haystack.find(folded_); at != std::string::npos; at = haystack.find(folded_, at + 1)) {
        if (onCharacterBoundaries(haystack, at, at + folded_.size(), ascii)) return true;
    }
    return false;
}

}  // namespace quorvel
