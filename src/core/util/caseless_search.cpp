#include "core/util/caseless_search.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace quorvel {
namespace {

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
    icu::UnicodeString unicode =
        composed(icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size()))));
    unicode.foldCase(turkic ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT);
    out.clear();
    composed(unicode).toUTF8String(out);
}

// Characters that folding and composition leave alone in any context: already composed, never
// combining with what precedes them, and unchanged by case folding.
const icu::UnicodeSet& plainCharacters() {
    static const icu::UnicodeSet* set = [] {
        UErrorCode status = U_ZERO_ERROR;
        auto* plain = new icu::UnicodeSet(
            icu::UnicodeString(
                u"[[:NFC_Quick_Check=Yes:]&[:Canonical_Combining_Class=0:]&[:^Changes_When_Casefolded:]]"),
            status);
        if (U_FAILURE(status)) throw std::runtime_error("ICU character set unavailable");
        // A span reads bad UTF-8 as U+FFFD; leaving it out sends such text the full way, which repairs it.
        plain->remove(0xFFFD);
        plain->freeze();
        return plain;
    }();
    return *set;
}

// The common case without an ICU round trip: when every character is plain or an ASCII capital, the
// folded text is the text with its ASCII capitals in lower case. False when the full path is needed.
bool foldPlainInto(std::string_view text, bool turkic, std::string& out, bool& ascii) {
    const icu::UnicodeSet& plain = plainCharacters();
    out.assign(text);
    ascii = true;
    std::size_t at = 0;
    while (at < out.size()) {
        const auto run = static_cast<std::size_t>(
            plain.spanUTF8(out.data() + at, static_cast<std::int32_t>(out.size() - at), USET_SPAN_CONTAINED));
        for (std::size_t i = at; i < at + run && ascii; ++i) ascii = static_cast<std::uint8_t>(out[i]) < 0x80;
        at += run;
        if (at == out.size()) break;
        const char c = out[at];
        if (c < 'A' || c > 'Z' || (turkic && c == 'I')) return false;  // the Turkic I folds to a dotless i
        out[at++] = static_cast<char>(c - 'A' + 'a');
    }
    return true;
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
        auto splitsCrLf = [&](std::size_t at) {
            return at > 0 && at < text.size() && text[at - 1] == '\r' && text[at] == '\n';
        };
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

CaselessSearch::CaselessSearch(std::string_view query) : turkic_(turkicLocale()) { foldInto(query, turkic_, folded_); }

bool CaselessSearch::foundIn(std::string_view text) const {
    if (folded_.empty()) return true;
    thread_local std::string haystack;
    bool ascii = false;
    if (!foldPlainInto(text, turkic_, haystack, ascii)) {
        foldInto(text, turkic_, haystack);
        ascii = false;
    }
    for (std::size_t at = haystack.find(folded_); at != std::string::npos; at = haystack.find(folded_, at + 1)) {
        if (onCharacterBoundaries(haystack, at, at + folded_.size(), ascii)) return true;
    }
    return false;
}

}  // namespace quorvel
