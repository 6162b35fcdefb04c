/*
 * Counts, splits and cuts UTF-8 text by user-perceived characters, and validates, repairs,
 * normalises, case-maps and trims it. The character functions go through walkBoundaries, which
 * runs the calling thread's ICU character break iterator over a UText of the input and reports the
 * end offset of each character. Validation, repair and trimming decode code points directly with
 * U8_NEXT and U8_PREV. Normalisation and case mapping convert to UnicodeString and back.
 */
#include "core/util/text.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <memory>
#include <stdexcept>

namespace quorvel::Text {
namespace {

// Break iterators are costly to make and not thread-safe: one per thread, reused.
icu::BreakIterator& characterIterator() {
    // Created on the first call in each thread; if creation throws, it stays uninitialised and the
    // next call tries again.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) throw std::runtime_error("ICU character iterator unavailable");
        return it;
    }();
    return *iterator;
}

// Walks the character boundaries of text; stops when `visit` returns false. Returns the byte offset
// of the last boundary visited.
template <typename Visit>
void walkBoundaries(std::string_view text, Visit visit) {
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU text unavailable");
    auto& it = characterIterator();
    it.setText(ut, status);
    if (U_FAILURE(status)) {
        utext_close(ut);
        throw std::runtime_error("ICU text unavailable");
    }
    // first() sits at offset 0 and each next() yields the end of one character, so "ab" visits 1
    // then 2 and empty text visits nothing.
    std::int32_t pos = it.first();
    for (pos = it.next(); pos != icu::BreakIterator::DONE; pos = it.next()) {
        if (!visit(static_cast<std::size_t>(pos))) break;
    }
    utext_close(ut);
}

}  // namespace

std::size_t characterCount(std::string_view text) {
    std::size_t count = 0;
    walkBoundaries(text, [&](std::size_t) {
        ++count;
        return true;
    });
    return count;
}

bool exceedsCharacters(std::string_view text, std::size_t count) {
    if (text.size() <= count) return false;  // every character has at least one byte
    std::size_t seen = 0;
    // Stops one character past count: with 4 characters and count 3, seen goes 1, 2, 3, then 4
    // returns false and the result is true.
    walkBoundaries(text, [&](std::size_t) { return ++seen <= count; });
    return seen > count;
}

std::vector<std::string_view> characters(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    walkBoundaries(text, [&](std::size_t offset) {
        // Each slice runs from the previous boundary to this one.
        out.push_back(text.substr(start, offset - start));
        start = offset;
        return true;
    });
    return out;
}

std::string prefixCharacters(std::string_view text, std::size_t count) {
    if (count == 0) return {};
    std::size_t seen = 0;
    // Stays the full length when text has fewer than count characters.
    std::size_t end = text.size();
    walkBoundaries(text, [&](std::size_t offset) {
        // For "héllo" and count 2, the boundaries are 1 and 3, so the prefix is the first three
        // bytes, "hé".
        if (++seen == count) {
            end = offset;
            return false;
        }
        return true;
    });
    return repairUtf8(text.substr(0, end));
}

std::string nfc(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU normaliser unavailable");
    icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // Already normalised input skips the conversion back from UTF-16 and is only repaired.
    if (normalizer->isNormalized(source, status) && U_SUCCESS(status)) return repairUtf8(text);
    // isNormalized may have set a failure, and normalize does nothing while the status holds one.
    status = U_ZERO_ERROR;
    icu::UnicodeString result = normalizer->normalize(source, status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU normalisation failed");
    std::string out;
    result.toUTF8String(out);
    return out;
}

bool isValidUtf8(std::string_view text) {
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        // U8_NEXT sets c negative for an ill-formed sequence and advances i past it.
        if (c < 0) return false;
    }
    return true;
}

std::string repairUtf8(std::string_view text) {
    if (isValidUtf8(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    while (i < length) {
        std::int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        // The three bytes are U+FFFD in UTF-8; a valid code point is copied from the input
        // unchanged.
        if (c < 0) out += "\xEF\xBF\xBD";
        else out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
    return out;
}

namespace {

// Trims code points for which `strip` holds; an invalid sequence is never stripped.
template <typename Strip>
std::string trimWhere(std::string_view text, Strip strip) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t begin = 0;
    while (begin < length) {
        std::int32_t next = begin;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        // Stops at the first code point to keep; an ill-formed sequence is kept.
        if (c < 0 || !strip(c)) break;
        begin = next;
    }
    std::int32_t end = length;
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 c;
        // begin is the lower bound, so the backward scan never re-enters the trimmed start;
        // all-white text leaves begin at length and yields an empty string.
        U8_PREV(s, begin, previous, c);
        if (c < 0 || !strip(c)) break;
        end = previous;
    }
    return std::string(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

}  // namespace

namespace {

template <typename Map>
std::string mapCase(std::string_view text, Map map) {
    // fromUTF8 replaces ill-formed input with U+FFFD before mapping.
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    std::string out;
    map(unicode).toUTF8String(out);
    return out;
}

}  // namespace

std::string lower(std::string_view text) {
    return mapCase(text, [](icu::UnicodeString& s) -> icu::UnicodeString& { return s.toLower(icu::Locale::getRoot()); });
}

// Full mapping can change the length: "ß" upper-cases to "SS".
std::string upper(std::string_view text) {
    return mapCase(text, [](icu::UnicodeString& s) -> icu::UnicodeString& { return s.toUpper(icu::Locale::getRoot()); });
}

std::string trim(std::string_view text) {
    return trimWhere(text, [](UChar32 c) { return u_isUWhiteSpace(c) != 0; });
}

std::string trimBlanks(std::string_view text) {
    return trimWhere(text, [](UChar32 c) { return u_isblank(c) != 0; });
}

}  // namespace quorvel::Text
