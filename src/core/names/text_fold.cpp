/*
 * Folds text for matching that ignores case and character width, and in one mode also diacritics
 * on Latin, Greek and Cyrillic letters. Each code point's result is computed once with ICU, in
 * pages of 256 code points cached for the life of the process. foldIntoBuffer is the fast path
 * used for bulk filtering. walk and MappedText produce the same folded bytes while recording, for
 * each byte, the source code point, so matches can be mapped back to UTF-8 and UTF-16 offsets. The
 * searches refuse a match that is directly followed by a combining mark, and MappedText
 * additionally requires code point boundaries at both ends.
 */
#include "core/names/text_fold.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <array>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstring>
#include <atomic>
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
    bool identity = false;   // folds to itself in both modes and is no mark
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
    // A surrogate is no scalar value and cannot be encoded as UTF-8, so it folds as U+FFFD.
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    icu::UnicodeString text;
    // Only the halfwidth and fullwidth forms block gets the compatibility decomposition, so width
    // is folded there and nowhere else. For example U+FF21 decomposes to "A", then case folds to
    // "a".
    if (c >= 0xFF00 && c <= 0xFFEF) {
        if (!normalizer(true).getDecomposition(c, text)) text.setTo(c);
    } else {
        text.setTo(c);
    }
    text.foldCase(U_FOLD_CASE_DEFAULT);
    // Hangul syllables skip canonical decomposition, so they stay whole syllables rather than
    // turning into jamo.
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
        // Within one entry, lastBase is the last non-mark. For "É" the folded text is "e" plus
        // U+0301 and the stripped text is "e", since e is at most kLastDiacriticBase. A lone mark
        // has no base here and stays in stripped; the callers drop it using the base of the code
        // point before it.
        if (!isMark(cp)) lastBase = static_cast<char32_t>(cp);
        if (!(isNonSpacingMark(cp) && lastBase != 0 && lastBase <= kLastDiacriticBase)) appendUtf8(entry.stripped, cp);
    }
    std::string self;
    appendUtf8(self, c);
    // Identity needs a base, so a mark is never copied through untouched by foldIntoBuffer.
    entry.identity = entry.base != 0 && entry.folded == self && entry.stripped == self;
    return entry;
}

struct Page {
    std::array<Entry, kPageSize> entries;
};

// Pages are made on first use and never freed or changed afterwards, so readers need no lock.
class Table {
public:
    // Double-checked creation: the acquire load pairs with the release store in make, so a reader
    // that sees a page also sees all of its entries.
    const Entry& entry(char32_t c) {
        const std::size_t page = c / kPageSize;
        const Page* p = pages_[page].load(std::memory_order_acquire);
        if (p == nullptr) p = make(page);
        return p->entries[c % kPageSize];
    }

private:
    const Page* make(std::size_t page) {
        std::lock_guard lock(mutex_);
        // This rechecks under the lock, so two threads that both missed build the page once.
        if (const Page* p = pages_[page].load(std::memory_order_acquire)) return p;
        auto* made = new Page();
        for (std::size_t i = 0; i < kPageSize; ++i) made->entries[i] = computeEntry(static_cast<UChar32>(page * kPageSize + i));
        pages_[page].store(made, std::memory_order_release);
        return made;
    }

    std::mutex mutex_;
    std::array<std::atomic<const Page*>, kPageCount> pages_{};
};

Table& table() {
    // Initialising a function-local static is thread-safe in C++, and the object is never
    // destroyed.
    static Table* instance = new Table();  // lives for the whole process
    return *instance;
}

constexpr std::array<char, 128> kLowerAscii = [] {
    std::array<char, 128> t{};
    // Only A to Z change; every other ASCII byte maps to itself.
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
        // An ASCII byte bypasses the table and becomes a base itself, so a mark after ASCII "e"
        // counts as a diacritic.
        if (s[i] < 0x80) {
            const char lower = kLowerAscii[s[i]];
            emit(index, static_cast<std::size_t>(start), static_cast<char32_t>(s[i]), std::string_view(&lower, 1));
            lastBase = static_cast<char32_t>(s[i]);
            ++i;
            continue;
        }
        UChar32 c;
        U8_NEXT(s, i, length, c);
        // An invalid UTF-8 sequence is emitted as one U+FFFD code point.
        if (c < 0) c = 0xFFFD;
        const Entry& e = table().entry(static_cast<char32_t>(c));
        std::string_view bytes = e.folded;
        if (mode == Mode::caseWidthAndDiacritics) {
            // A non-spacing mark after a diacritic base emits no bytes, but it still gets its own
            // index, so it keeps its place in the code point list.
            if (e.base == 0 && lastBase != 0 && lastBase <= kLastDiacriticBase && isNonSpacingMark(c)) bytes = {};
            else bytes = e.stripped;
        }
        // Marks leave lastBase alone, so several marks after one base are all dropped.
        if (e.base != 0) lastBase = e.base;
        emit(index, static_cast<std::size_t>(start), static_cast<char32_t>(c), bytes);
    }
}

// Whether a combining mark starts at `offset` of folded text.
bool markAt(std::string_view folded, std::size_t offset) {
    // An ASCII byte or the end of the text is rejected without decoding.
    if (offset >= folded.size() || static_cast<std::uint8_t>(folded[offset]) < 0x80) return false;
    const auto* s = reinterpret_cast<const std::uint8_t*>(folded.data());
    auto i = static_cast<std::int32_t>(offset);
    UChar32 c;
    U8_NEXT(s, i, static_cast<std::int32_t>(folded.size()), c);
    return c >= 0 && isMark(c);
}

}  // namespace

void foldInto(std::string_view text, Mode mode, std::string& out) {
    const std::size_t used = foldIntoBuffer(text, mode, out).size();
    out.resize(used);
}

std::string_view foldIntoBuffer(std::string_view text, Mode mode, std::string& out) {
    // The same result as walking every code point, but runs of ASCII are lowered in one pass and runs of
    // code points that fold to themselves (most kana and kanji) are copied whole: the filter folds every
    // clip of the library for each search. Output goes straight into a buffer sized for the common case.
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    // The output starts at twice the input plus 16 bytes; put doubles it only when a fold grows
    // beyond that.
    if (out.size() < text.size() * 2 + 16) out.resize(text.size() * 2 + 16);
    std::size_t used = 0;
    auto put = [&](const void* bytes, std::size_t count) {
        if (used + count > out.size()) out.resize((used + count) * 2);
        std::memcpy(out.data() + used, bytes, count);
        used += count;
    };
    char32_t lastBase = 0;
    std::int32_t i = 0;
    while (i < length) {
        std::int32_t run = i;
        while (run < length && s[run] < 0x80) ++run;
        if (run > i) {
            if (used + static_cast<std::size_t>(run - i) > out.size()) out.resize((used + static_cast<std::size_t>(run - i)) * 2);
            char* dst = out.data() + used;
            for (std::int32_t k = i; k < run; ++k) {
                const std::uint8_t c = s[k];
                *dst++ = static_cast<char>(c + ((static_cast<unsigned>(c - 'A') < 26u) << 5));
            }
            used += static_cast<std::size_t>(run - i);
            lastBase = s[run - 1];
            i = run;
        }
        // Identity code points are not copied one by one. copyFrom marks the start of the pending
        // run, which is flushed whole before the next code point that changes, or at the end of
        // the run.
        std::int32_t copyFrom = i;
        while (i < length && s[i] >= 0x80) {
            std::int32_t next = i;
            UChar32 c;
            U8_NEXT(s, next, length, c);
            const Entry& e = table().entry(static_cast<char32_t>(c < 0 ? 0xFFFD : c));
            // The c >= 0 test sends invalid bytes down the folding path even though the U+FFFD
            // entry is identity, so they are replaced by U+FFFD's bytes rather than copied.
            if (c >= 0 && e.identity) {
                lastBase = e.base;
                i = next;
                continue;
            }
            put(s + copyFrom, static_cast<std::size_t>(i - copyFrom));
            if (mode == Mode::caseAndWidth) {
                put(e.folded.data(), e.folded.size());
            } else if (!(e.base == 0 && lastBase != 0 && lastBase <= kLastDiacriticBase && isNonSpacingMark(c))) {
                put(e.stripped.data(), e.stripped.size());
            }
            if (e.base != 0) lastBase = e.base;
            i = next;
            copyFrom = i;
        }
        put(s + copyFrom, static_cast<std::size_t>(i - copyFrom));
    }
    // The view covers only the used bytes of out and is invalidated by any later change to out;
    // foldInto trims out to this length.
    return std::string_view(out.data(), used);
}

std::string fold(std::string_view text, Mode mode) {
    std::string out;
    // The reserve fits the common case; foldIntoBuffer grows the buffer itself when a fold is
    // longer.
    out.reserve(text.size());
    foldInto(text, mode, out);
    return out;
}

namespace {

// Where the needle's first and last bytes both match, sixteen positions at a time; only those
// candidates are compared whole. Several times faster than a byte-wise scan on short words.
std::size_t occurrence(std::string_view haystack, std::string_view needle, std::size_t from) {
    const std::size_t n = needle.size();
    const char* text = haystack.data();
    const std::size_t size = haystack.size();
    // These bounds keep size - n from underflowing and make npos the answer when no complete match
    // fits after from.
    if (n > size || from > size - n) return std::string_view::npos;
    const auto matchesAt = [&](std::size_t at) {
        // Byte 0 is already matched by the SIMD compare or memchr, so only the rest is compared. A
        // match is refused if a combining mark starts right after it, so folded "e" does not match
        // the "e" of "e" plus U+0301.
        return std::memcmp(text + at + 1, needle.data() + 1, n - 1) == 0 && !markAt(haystack, at + n);
    };
    std::size_t at = from;
#if defined(__SSE2__)
    if (n >= 2) {
        const __m128i first = _mm_set1_epi8(needle.front());
        const __m128i last = _mm_set1_epi8(needle.back());
        // The bound keeps both 16-byte loads inside the haystack: the one at the start and the one
        // at start plus n - 1.
        for (; at + n - 1 + 16 <= size; at += 16) {
            const __m128i starts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
            const __m128i ends = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at + n - 1));
            auto mask = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(starts, first), _mm_cmpeq_epi8(ends, last))));
            while (mask != 0) {
                // ctz takes the lowest set bit, so candidates are tried from left to right and the
                // earliest match is returned. mask &= mask - 1 then clears that bit.
                const std::size_t candidate = at + static_cast<std::size_t>(__builtin_ctz(mask));
                if (matchesAt(candidate)) return candidate;
                mask &= mask - 1;
            }
        }
    }
#endif
    for (; at + n <= size; ++at) {
        // The last possible start is size - n, so memchr searches only size - n + 1 - at bytes
        // from at.
        const void* hit = std::memchr(text + at, needle.front(), size - n + 1 - at);
        if (!hit) break;
        at = static_cast<std::size_t>(static_cast<const char*>(hit) - text);
        if (matchesAt(at)) return at;
    }
    return std::string_view::npos;
}

}  // namespace

std::size_t find(std::string_view haystack, std::string_view needle, std::size_t from) {
    // An empty needle matches at from itself while from is within the haystack.
    if (needle.empty()) return from <= haystack.size() ? from : std::string_view::npos;
    return occurrence(haystack, needle, from);
}

Needle::Needle(std::string folded) : folded_(std::move(folded)) {}

std::size_t Needle::findIn(std::string_view haystack) const {
    if (folded_.empty()) return 0;
    return occurrence(haystack, folded_, 0);
}

MappedText::MappedText(std::string_view text, Mode mode) {
    folded_.reserve(text.size());
    sourceOfByte_.reserve(text.size());
    std::size_t utf16 = 0;
    walk(text, mode, [&](std::size_t index, std::size_t utf8Offset, char32_t cp, std::string_view bytes) {
        codePoints_.push_back(cp);
        utf8Offsets_.push_back(utf8Offset);
        // UTF-16 offsets count code points above U+FFFF as two units.
        utf16Offsets_.push_back(utf16);
        utf16 += cp > 0xFFFF ? 2 : 1;
        folded_.append(bytes);
        // Every folded byte records the index of the code point it came from; a code point that
        // folds to nothing adds no bytes.
        sourceOfByte_.insert(sourceOfByte_.end(), bytes.size(), static_cast<std::uint32_t>(index));
    });
    // Both offset lists get a closing entry, so an end index equal to the code point count is
    // valid.
    utf8Offsets_.push_back(text.size());
    utf16Offsets_.push_back(utf16);
}

bool MappedText::startsCodePoint(std::size_t byte) const {
    // A byte starts a code point when its source differs from the previous byte's. The three bytes
    // of "e" plus U+0301 from "É" share one index, so no match may start or end inside them.
    return byte == 0 || byte >= folded_.size() || sourceOfByte_[byte] != sourceOfByte_[byte - 1];
}

std::size_t MappedText::find(std::string_view needle, std::size_t from) const {
    for (std::size_t at = TextFold::find(folded_, needle, from); at != std::string_view::npos;
         at = TextFold::find(folded_, needle, at + 1)) {
        // Candidates are tried one byte further each time until both ends fall on boundaries.
        if (startsCodePoint(at) && startsCodePoint(at + needle.size())) return at;
    }
    return std::string_view::npos;
}

MappedText::Span MappedText::original(std::size_t begin, std::size_t end) const {
    Span span;
    span.firstCodePoint = begin < sourceOfByte_.size() ? sourceOfByte_[begin] : codePoints_.size();
    // The end is the code point after the source of the last byte. For "éx" folded as "e", U+0301
    // and "x", sources are [0,0,0,1], and original(0,1) covers code point 0, UTF-8 bytes 0 to 2.
    span.endCodePoint = end == 0 ? 0 : (end <= sourceOfByte_.size() ? sourceOfByte_[end - 1] + 1 : codePoints_.size());
    // This clamps a range whose end maps before its start, so firstCodePoint and endCodePoint are
    // never inverted.
    if (span.endCodePoint < span.firstCodePoint) span.endCodePoint = span.firstCodePoint;
    span.utf8Begin = utf8Offsets_[span.firstCodePoint];
    span.utf8End = utf8Offsets_[span.endCodePoint];
    span.utf16Begin = utf16Offsets_[span.firstCodePoint];
    span.utf16End = utf16Offsets_[span.endCodePoint];
    return span;
}

}  // namespace quorvel::TextFold
