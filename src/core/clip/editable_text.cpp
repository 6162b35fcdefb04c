/*
 * Converts a clip body to the styled text the editor shows and back, and counts characters, words
 * and lines. decode uses the first part's RTF only when its characters, after NFC normalisation,
 * equal the payload's plain text; otherwise it styles the plain text with the fallback font and
 * colour. Both directions pass through sanitized, which drops each run's extra attributes. encode
 * then writes one part holding the plain text and matching RTF.
 */
#include "core/clip/editable_text.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <memory>
#include <stdexcept>

#include "core/text/rtf_reader.h"
#include "core/text/rtf_writer.h"
#include "core/util/text.h"

namespace quorvel::EditableText {
namespace {

std::optional<AttributedText> rtfOfFirstPart(const ClipPayload& payload) {
    if (payload.parts.empty()) return std::nullopt;
    const auto& data = payload.parts.front().dataByType;
    auto rtf = data.find(std::string(PasteboardType::rtf));
    if (rtf == data.end()) return std::nullopt;
    return RtfReader::read(rtf->second);
}

// Word iterators are costly to make and not thread-safe: one per thread, reused.
icu::BreakIterator& wordIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) throw std::runtime_error("ICU word iterator unavailable");
        return it;
    }();
    return *iterator;
}

// Segments that are words, numbers, kana or ideographs; spaces and punctuation are not.
std::size_t wordCount(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU text unavailable");
    auto& it = wordIterator();
    it.setText(ut, status);
    std::size_t words = 0;
    if (U_SUCCESS(status)) {
        it.first();
        while (it.next() != icu::BreakIterator::DONE) {
            // Each segment's rule status gives its kind; statuses at or above UBRK_WORD_NONE_LIMIT
            // mark words, numbers, kana or ideographs, so "Hi, 2 you" counts 3.
            if (it.getRuleStatus() >= UBRK_WORD_NONE_LIMIT) ++words;
        }
    }
    // The UText is closed before the status is checked again, so a failed setText still releases
    // it.
    utext_close(ut);
    if (U_FAILURE(status)) throw std::runtime_error("ICU text unavailable");
    return words;
}

// CR LF, a lone CR and LF each end a line; the text after the last break is a line too, even empty.
std::size_t lineCount(std::string_view text) {
    // Example: "a\r\nb\n" has 3 lines and "" has 1, since the count starts at one and CR LF adds
    // only one.
    std::size_t lines = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++lines;
        } else if (text[i] == '\r') {
            ++lines;
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        }
    }
    return lines;
}

}  // namespace

AttributedText sanitized(const AttributedText& text) {
    AttributedText clean;
    std::size_t offset = 0;
    for (const auto& run : text.runs) {
        Attributes kept = run.attributes;
        // Only the catch-all `other` attributes are cleared; the named attributes are kept
        // unchanged.
        kept.other.clear();
        clean.append(std::string_view(text.text).substr(offset, run.length), kept);
        offset += run.length;
    }
    // Bytes past the last run are kept with default attributes, so no characters are lost.
    if (offset < text.text.size()) clean.append(std::string_view(text.text).substr(offset), {});  // not covered by a run
    return clean;
}

AttributedText decode(const ClipPayload& payload) {
    const std::string plain = payload.text();
    // The NFC comparison still accepts RTF whose characters differ only in composed or decomposed
    // form; any other difference falls back to the plain text.
    if (auto rich = rtfOfFirstPart(payload); rich && Text::nfc(rich->text) == Text::nfc(plain)) return sanitized(*rich);
    Attributes fallback;
    fallback.font = Font::system(fallbackFontSize);
    fallback.foregroundColor = Color::text();
    return AttributedText(plain, fallback);
}

ClipPayload encode(const AttributedText& text) {
    AttributedText clean = sanitized(text);
    std::map<std::string, Bytes> data;
    data.emplace(std::string(PasteboardType::plainText), toBytes(clean.text));
    data.emplace(std::string(PasteboardType::rtf), toBytes(RtfWriter::write(clean)));
    return ClipPayload({ClipboardPart(std::move(data))});
}

Counts counts(std::string_view text) { return {Text::characterCount(text), wordCount(text), lineCount(text)}; }

}  // namespace quorvel::EditableText
