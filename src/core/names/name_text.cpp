/*
 * Implements the dictionary's text equality and order on NFC-composed forms. Pure-ASCII inputs
 * take a shortcut that skips normalisation. A word splitter walks UTF-8 code points with ICU's
 * U8_NEXT and cuts at Unicode white space.
 */
#include "core/names/name_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "core/util/text.h"

namespace quorvel::NameText {
namespace {

// Visits the code points of text with their byte ranges; stops when `visit` returns false.
template <typename Visit>
void eachCodePoint(std::string_view text, Visit visit) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
        const std::int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        // An ill-formed sequence is visited as U+FFFD. U8_NEXT has still advanced i, so the loop
        // always moves forward.
        if (c < 0) c = 0xFFFD;
        if (!visit(static_cast<char32_t>(c), static_cast<std::size_t>(start), static_cast<std::size_t>(i))) return;
    }
}

}  // namespace

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    eachCodePoint(text, [&](char32_t c, std::size_t from, std::size_t to) {
        if (u_isUWhiteSpace(static_cast<UChar32>(c))) {
            // Consecutive or leading spaces give empty pieces, and these are skipped.
            if (from > start) out.push_back(text.substr(start, from - start));
            start = to;
        }
        return true;
    });
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
}

bool same(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // NFC leaves ASCII unchanged, so two unequal ASCII texts can never be equivalent.
    if (isAscii(a) && isAscii(b)) return false;
    return Text::nfc(a) == Text::nfc(b);
}

bool same(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const std::string& x, const std::string& y) { return same(x, y); });
}

bool before(std::string_view a, std::string_view b) {
    if (isAscii(a) && isAscii(b)) return a < b;
    return Text::nfc(a) < Text::nfc(b);  // UTF-8 byte order is scalar order
}

void sortUnique(std::vector<std::string>& texts) {
    std::stable_sort(texts.begin(), texts.end(), [](const std::string& a, const std::string& b) { return before(a, b); });
    // The stable sort places equivalent texts next to each other in input order, and unique keeps
    // the first of each run.
    texts.erase(std::unique(texts.begin(), texts.end(), [](const std::string& a, const std::string& b) { return same(a, b); }),
                texts.end());
}

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace quorvel::NameText
