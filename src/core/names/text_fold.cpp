#include "core/names/text_fold.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <array>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace quorvel::TextFold {
namespace {

// What one code point folds to in each mode, computed once per 256-code-point page.
struct Entry {
    std::string folded;      // case and width folded, canonically decomposed
    std::string stripped;    // the same without marks that follow a Latin, Greek or Cyrillic base
    char32_t base = 0;       // first folded code point, when it is no mark; 0 for a mark
};

constexpr char32_t kLastDiacriticBase = 0x050F;  // marks on letters up to here are diacritics
constexpr std::size_t kPageSize = 256;
constexpr std::size_t kPageCount = 0x110000 / kPageSize;

bool isMark(UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0; }
bool isNonSpacingMark(UChar32 c) { return u_charType(c) == U_NON_SPACING_MARK; }
bool isHangulSyllable(UChar32 c) { return c >= 0xAC00 && c <= 0xD7A3; }

void appendUtf8(std::string& out, UChar32 c) {
    char buffer[U8_MAX_LENGTH];
    std::int32_t length = 0;
    U8_APPEND_UNSAFE(reinterpret_cast<std::uint8_t*>(buffer), length, c);
    out.append(buffer, static_cast<std::size_t>(length));
}

const icu::Normalizer2& normalizer(bool compatibility) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = compatibility ? icu::Normalizer2::getNFKDInstance(status)
                                              : icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status) || n == nullptr) throw std::runtime_error("ICU normaliser unavailable");
    return *n;
}

Entry computeEntry(UChar32 c) {
    Entry entry;
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    icu::UnicodeString text;
    if (c >= 0xFF00 && c <= 0xFFEF) {
        if (!normalizer(true).getDecomposition(c, text)) text.setTo(c);
    } else {
        text.setTo(c);
    }
    text.foldCase(U_FOLD_CASE_DEFAULT);
    if (!isHangulSyllable(c)) {
        UErrorCode status = U_ZERO_ERROR;
        text = normalizer(false).normalize(text, status);
        if (U_FAILURE(status)) throw std::runtime_error("ICU normalisation failed");
    }
    char32_t lastBase = 0;
    for (std::int32_t i = 0; i < text.length();) {
        UChar32 cp = text.char32At(i);
        if (i == 0 && !isMark(cp)) entry.base = static_cast<char32_t>(cp);
        i += U16_LENGTH(cp);
        appendUtf8(entry.folded, cp);
        if (!isMark(cp)) lastBase = static_cast<char32_t>(cp);
        if (!(isNonSpacingMark(cp) && lastBase != 0 && lastBase <= kLastDiacriticBase)) appendUtf8(entry.stripped, cp);
    }
    return entry;
}

struct Page {
    std::array<Entry, kPageSize> entries;
};

class Table {
public:
    const Entry& entry(char32_t c) {
        std::size_t page = c / kPageSize;
        std::call_once(once_[page], [&] {
            auto made = std::make_unique<Page>();
            for (std::size_t i = 0; i < kPageSize; ++i) made->entries[i] = computeEntry(static_cast<UChar32>(page * kPageSize + i));
            pages_[page] = std::move(made);
        });
        return pages_[page]->entries[c % kPageSize];
    }

private:
    std::array<std::once_flag, kPageCount> once_;
    std::array<std::unique_ptr<Page>, kPageCount> pages_;
};

Table& table() {
    static Table* instance = new Table();  // lives for the whole process
    return *instance;
}

constexpr std::array<char, 128> kLowerAscii = [] {
    std::array<char, 128> t{};
    for (int i = 0; i < 128; ++i) t[static_cast<std::size_t>(i)] = static_cast<char>(i >= 'A' && i <= 'Z' ? i + 32 : i);
    return t;
}();

// Walks the code points of text and hands each one's folded bytes to `emit(index, utf8Offset, cp, bytes)`.
template <typename Emit>
void walk(std::string_view text, Mode mode, Emit emit) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    char32_t lastBase = 0;
    std::size_t index = 0;
    for (std::int32_t i = 0; i < length; ++index) {
        const std::int32_t start = i;
        if (s[i] < 0x80) {
            const char lower = kLowerAscii[s[i]];
            emit(index, static_cast<std::size_t>(start), static_cast<char32_t>(s[i]), std::string_view(&lower, 1));
            lastBase = static_cast<char32_t>(s[i]);
            ++i;
            continue;
        }
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) c = 0xFFFD;
        const Entry& e = table().entry(static_cast<char32_t>(c));
        std::string_view bytes = e.folded;
        if (mode == Mode::caseWidthAndDiacritics) {
            if (e.base == 0 && lastBase != 0 && lastBase <= kLastDiacriticBase && isNonSpacingMark(c)) bytes = {};
            else bytes = e.stripped;
        }
        if (e.base != 0) lastBase = e.base;
        emit(index, static_cast<std::size_t>(start), static_cast<char32_t>(c), bytes);
    }
}

// Whether a combining mark starts at `offset` of folded text.
bool markAt(std::string_view folded, std::size_t offset) {
    if (offset >= folded.size() || static_cast<std::uint8_t>(folded[offset]) < 0x80) return false;
    const auto* s = reinterpret_cast<const std::uint8_t*>(folded.data());
    auto i = static_cast<std::int32_t>(offset);
    UChar32 c;
    U8_NEXT(s, i, static_cast<std::int32_t>(folded.size()), c);
    return c >= 0 && isMark(c);
}

}  // namespace

void foldInto(std::string_view text, Mode mode, std::string& out) {
    out.clear();
    walk(text, mode, [&](std::size_t, std::size_t, char32_t, std::string_view bytes) { out.append(bytes); });
}

std::string fold(std::string_view text, Mode mode) {
    std::string out;
    out.reserve(text.size());
    foldInto(text, mode, out);
    return out;
}

std::size_t find(std::string_view haystack, std::string_view needle, std::size_t from) {
    if (needle.empty()) return from <= haystack.size() ? from : std::string_view::npos;
    for (std::size_t at = haystack.find(needle, from); at != std::string_view::npos; at = haystack.find(needle, at + 1)) {
        if (!markAt(haystack, at + needle.size())) return at;
    }
    return std::string_view::npos;
}

MappedText::MappedText(std::string_view text, Mode mode) {
    folded_.reserve(text.size());
    sourceOfByte_.reserve(text.size());
    std::size_t utf16 = 0;
    walk(text, mode, [&](std::size_t index, std::size_t utf8Offset, char32_t cp, std::string_view bytes) {
        codePoints_.push_back(cp);
        utf8Offsets_.push_back(utf8Offset);
        utf16Offsets_.push_back(utf16);
        utf16 += cp > 0xFFFF ? 2 : 1;
        folded_.append(bytes);
        sourceOfByte_.insert(sourceOfByte_.end(), bytes.size(), static_cast<std::uint32_t>(index));
    });
    utf8Offsets_.push_back(text.size());
    utf16Offsets_.push_back(utf16);
}

bool MappedText::startsCodePoint(std::size_t byte) const {
    return byte == 0 || byte >= folded_.size() || sourceOfByte_[byte] != sourceOfByte_[byte - 1];
}

std::size_t MappedText::find(std::string_view needle, std::size_t from) const {
    for (std::size_t at = TextFold::find(folded_, needle, from); at != std::string_view::npos;
         at = TextFold::find(folded_, needle, at + 1)) {
        if (startsCodePoint(at) && startsCodePoint(at + needle.size())) return at;
    }
    return std::string_view::npos;
}

MappedText::Span MappedText::original(std::size_t begin, std::size_t end) const {
    Span span;
    span.firstCodePoint = begin < sourceOfByte_.size() ? sourceOfByte_[begin] : codePoints_.size();
    span.endCodePoint = end == 0 ? 0 : (end <= sourceOfByte_.size() ? sourceOfByte_[end - 1] + 1 : codePoints_.size());
    if (span.endCodePoint < span.firstCodePoint) span.endCodePoint = span.firstCodePoint;
    span.utf8Begin = utf8Offsets_[span.firstCodePoint];
    span.utf8End = utf8Offsets_[span.endCodePoint];
    span.utf16Begin = utf16Offsets_[span.firstCodePoint];
    span.utf16End = utf16Offsets_[span.endCodePoint];
    return span;
}

}  // namespace quorvel::TextFold
