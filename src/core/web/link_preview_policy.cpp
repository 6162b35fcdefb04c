/*
 * Decides whether a clip's text becomes an https URL worth fetching and whether a resolved numeric
 * address may be contacted, and extracts and cleans a page's title. permittedURL passes the text
 * through Uri::split, percent decoding and both IDNA forms before the host and secret tests, then
 * rebuilds the URL from the ASCII host. parse finds the title element and hands its inside to
 * clean, which strips tags, decodes entities and collapses white space.
 */
#include "core/web/link_preview_policy.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <vector>

#include "core/clip/secret_detector.h"
#include "core/util/text.h"
#include "core/web/uri.h"

namespace quorvel::LinkPreviewPolicy {
namespace {

constexpr std::size_t maximumTextCharacters = 2048;
constexpr std::size_t maximumTitleCharacters = 150;
// Hosts ending in any of these are refused by admissibleHost; the leading dot means only whole
// labels match, so "example.mylocal" passes.
constexpr std::array<std::string_view, 7> privateSuffixes{".local", ".localhost", ".lan", ".internal",
                                                          ".home",  ".test",      ".invalid"};

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Made only of Unicode decimal digits and ".".
bool onlyDigitsAndDots(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        UChar32 c = 0;
        // U8_NEXT advances i by one code point and sets c negative for an ill-formed sequence,
        // which fails the test; empty text passes.
        U8_NEXT(text.data(), i, text.size(), c);
        if (c < 0) return false;
        if (c != '.' && !u_isdigit(c)) return false;
    }
    return true;
}

// The host tests on the IDNA form; the number test also on the Unicode form, so that digits of any
// script count as numbers.
bool admissibleHost(std::string_view ascii, std::string_view unicode) {
    // A single-label name such as "localhost" fails here; ascii is known non-empty, so back() is
    // defined.
    if (ascii.find('.') == std::string_view::npos) return false;
    if (ascii.back() == '.') return false;
    if (ascii.find(':') != std::string_view::npos) return false;
    // The Unicode form is also tested so that a host made of non-ASCII decimal digits and dots is
    // refused even when its IDNA form is not made of ASCII digits.
    if (onlyDigitsAndDots(ascii) || onlyDigitsAndDots(unicode)) return false;
    for (auto suffix : privateSuffixes)
        if (endsWith(ascii, suffix)) return false;
    return true;
}

bool validHostCharacters(std::string_view host) {
    for (char ch : host) {
        const auto c = static_cast<unsigned char>(ch);
        // Upper-case letters fail, so this expects the lower-cased IDNA output; any other byte
        // rejects the URL.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Like a decimal integer read from text: optional sign, ASCII digits, 64-bit range.
std::optional<std::int64_t> readInteger(std::string_view piece) {
    // A leading "+" is dropped here because from_chars accepts only "-"; "+5" reads 5, while "++5"
    // and "+-5" are refused.
    if (!piece.empty() && piece[0] == '+') {
        piece.remove_prefix(1);
        if (piece.empty() || piece[0] == '+' || piece[0] == '-') return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // Trailing bytes or a value outside the 64-bit range give nothing: "12a" and
    // "99999999999999999999" both fail.
    if (error != std::errc{} || end != piece.data() + piece.size()) return std::nullopt;
    return value;
}

bool asciiEqualIgnoringCase(std::string_view text, std::size_t at, std::string_view lowerWord) {
    // findTag passes an at found by find, so it is below text.size() and the subtraction cannot
    // wrap.
    if (text.size() - at < lowerWord.size()) return false;
    for (std::size_t i = 0; i < lowerWord.size(); ++i) {
        char c = text[at + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerWord[i]) return false;
    }
    return true;
}

// The first place of a word that begins with "<" (no case for it), the rest compared ignoring ASCII case.
std::size_t findTag(std::string_view text, std::string_view lowerWord, std::size_t from) {
    // Each candidate "<" compares at most lowerWord.size() bytes, so the search stays linear in
    // the text.
    for (std::size_t i = text.find('<', from); i != std::string_view::npos; i = text.find('<', i + 1)) {
        if (asciiEqualIgnoringCase(text, i, lowerWord)) return i;
    }
    return std::string_view::npos;
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    // Matches are taken left to right without overlap and the replacement is never rescanned, so
    // in one call "&amp;lt;" becomes "&lt;".
    if (text.find(from) == std::string::npos) return;
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
        out.append(text, start, at - start);
        out.append(to);
        start = at + from.size();
    }
    out.append(text, start, std::string::npos);
    text.swap(out);
}

}  // namespace

std::optional<std::string> permittedURL(std::string_view text) {
    // The length limit is checked on the raw text, before trimming.
    if (Text::exceedsCharacters(text, maximumTextCharacters)) return std::nullopt;
    const std::string trimmed = Text::trim(text);
    const auto parts = Uri::split(trimmed);
    if (!parts) return std::nullopt;
    if (parts->scheme != "https") return std::nullopt;
    // A present user info, query or fragment refuses the URL even when empty, as with a trailing
    // "?".
    if (parts->userInfo || parts->query || parts->fragment) return std::nullopt;
    if (parts->port && !parts->port->empty() && parts->portNumber() != 443u) return std::nullopt;
    if (!parts->hasAuthority || parts->host.empty()) return std::nullopt;
    if (parts->host.front() == '[') return std::nullopt;  // an IP literal holds ":"

    // The host is decoded before IDNA so that an escaped label such as "%65xample.com" is judged
    // as the name it encodes; bytes that are not UTF-8 after decoding refuse it.
    const auto decoded = Uri::percentDecode(parts->host);
    if (!decoded || !Text::isValidUtf8(*decoded)) return std::nullopt;
    const auto ascii = Uri::idnaAscii(*decoded);
    const auto unicode = Uri::idnaUnicode(*decoded);
    if (!ascii || !unicode || ascii->empty()) return std::nullopt;
    if (!admissibleHost(*ascii, *unicode)) return std::nullopt;

    // The secret test runs on the whole original text, not only the host, so a credential in the
    // path also refuses the link.
    if (SecretDetector::detect(text)) return std::nullopt;

    if (!validHostCharacters(*ascii)) return std::nullopt;
    std::string url = "https://" + *ascii;
    // An explicit port can only be 443 by now, so it is written back as ":443"; the path is kept
    // as written, escapes included.
    if (parts->portNumber()) url += ":443";
    url += parts->path;
    return url;
}

bool isPublicAddress(std::string_view address) {
    // Any ":" marks IPv6: only text starting with 2 or 3 passes ("::1" and "fe80::1" fail), except
    // text beginning "2001:db8:".
    if (address.find(':') != std::string_view::npos) {
        const std::string lowered = Text::lower(address);
        if (lowered.empty() || (lowered[0] != '2' && lowered[0] != '3')) return false;
        return lowered.rfind("2001:db8:", 0) != 0;
    }
    std::vector<std::int64_t> numbers;
    std::size_t start = 0;
    // The loop runs once past the last dot (start may equal size), so the final piece, even an
    // empty one, is visited. Empty pieces and pieces readInteger refuses add nothing to numbers.
    while (start <= address.size()) {
        auto dot = address.find('.', start);
        if (dot == std::string_view::npos) dot = address.size();
        const auto piece = address.substr(start, dot - start);
        if (!piece.empty()) {
            if (const auto value = readInteger(piece)) numbers.push_back(*value);
        }
        start = dot + 1;
    }
    if (numbers.size() != 4) return false;
    for (auto n : numbers)
        if (n < 0 || n > 255) return false;
    const auto a = numbers[0];
    const auto b = numbers[1];
    switch (a) {
        case 0: case 10: case 127: return false;
        case 100: return !(b >= 64 && b <= 127);
        case 169: return b != 254;
        case 172: return !(b >= 16 && b <= 31);
        case 192: return b != 0 && b != 168;
        case 198: return b != 18 && b != 19 && b != 51;
        case 203: return b != 0;
        default: return a < 224;
    }
}

std::optional<WebLinkPreview> parse(std::string_view html) {
    // The first "<title", the first ">" after it, the first "</title>" after that: the leftmost match
    // of <title[^>]*>(.*?)</title> (ignoring case, dot matching line ends), found in one pass. When
    // this first opening has no ending, no later one has either.
    const auto open = findTag(html, "<title", 0);
    if (open == std::string_view::npos) return std::nullopt;
    // open + 6 skips "<title", so the ">" that ends the opening tag is searched for after the
    // word.
    const auto gt = html.find('>', open + 6);
    if (gt == std::string_view::npos) return std::nullopt;
    const auto close = findTag(html, "</title>", gt + 1);
    if (close == std::string_view::npos) return std::nullopt;

    // Only the text between the opening tag's ">" and "</title>" is cleaned; a title that cleans
    // to nothing gives no preview.
    const std::string cleaned = clean(html.substr(gt + 1, close - gt - 1));
    if (cleaned.empty()) return std::nullopt;
    // A credential anywhere in the title counts, also one the cut below would split.
    if (SecretDetector::detect(cleaned)) return std::nullopt;
    std::string title = Text::prefixCharacters(cleaned, maximumTitleCharacters);
    // The cut title is checked again as well, since the detector's verdict on a prefix need not
    // match its verdict on the whole.
    if (SecretDetector::detect(title)) return std::nullopt;
    return WebLinkPreview{std::move(title), {}};
}

std::string clean(std::string_view text) {
    // Tags: "<" through the first ">" after it; a "<" with no ">" after it stays.
    std::string untagged;
    untagged.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lt = text.find('<', i);
        if (lt == std::string_view::npos) {
            untagged.append(text.substr(i));
            break;
        }
        const auto gt = text.find('>', lt + 1);
        if (gt == std::string_view::npos) {
            untagged.append(text.substr(i));
            break;
        }
        untagged.append(text.substr(i, lt - i));
        // Scanning resumes after the ">", so "a<b>c" becomes "ac", while "a<b" is kept whole.
        i = gt + 1;
    }

    // "&amp;" is decoded first, so "&amp;lt;" ends as "<" after the later step. Other entities,
    // numeric or named, stay as written.
    replaceAll(untagged, "&amp;", "&");
    replaceAll(untagged, "&quot;", "\"");
    replaceAll(untagged, "&#39;", "'");
    replaceAll(untagged, "&lt;", "<");
    replaceAll(untagged, "&gt;", ">");
    replaceAll(untagged, "&nbsp;", " ");

    std::string out;
    out.reserve(untagged.size());
    bool pendingSpace = false;
    std::size_t pos = 0;
    while (pos < untagged.size()) {
        const std::size_t begin = pos;
        UChar32 c = 0;
        U8_NEXT(untagged.data(), pos, untagged.size(), c);
        // Ill-formed bytes (c negative) are not white space and are copied as they are.
        if (c >= 0 && u_isUWhiteSpace(c)) {
            // A space is owed only once something has been written, which drops leading white
            // space. A run of several collapses to one, and trailing white space is never emitted,
            // because the space is written only before a following character.
            pendingSpace = !out.empty();
            continue;
        }
        if (pendingSpace) out.push_back(' ');
        pendingSpace = false;
        out.append(untagged, begin, pos - begin);
    }
    return out;
}

}  // namespace quorvel::LinkPreviewPolicy
