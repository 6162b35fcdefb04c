/*
 * Splits URI text into scheme, user info, host, port, path, query and fragment following the
 * generic syntax, checking each component's characters and escapes. It also offers percent
 * decoding and UTS 46 IDNA conversion of hosts through ICU. split works on views of the input and
 * copies each accepted component into UriParts, and portNumber reads digits that split has already
 * checked.
 */
#include "core/web/uri.h"

#include <unicode/uidna.h>

#include <memory>

namespace quorvel {
namespace {

bool isAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isHex(unsigned char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(unsigned char c) {
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(unsigned char c) {
    switch (c) {
        case '!': case '$': case '&': case '\'': case '(': case ')':
        case '*': case '+': case ',': case ';': case '=':
            return true;
        default:
            return false;
    }
}

// Every character is unreserved, a sub-delimiter, one of `extra`, or a well-formed escape; with
// `allowNonAscii` bytes from 0x80 up are accepted too.
bool validComponent(std::string_view text, std::string_view extra, bool allowNonAscii = false) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '%') {
            // A "%" needs two hex digits after it: "%4" at the end, or "%4g", fails.
            if (i + 2 >= text.size()) return false;
            if (!isHex(static_cast<unsigned char>(text[i + 1])) || !isHex(static_cast<unsigned char>(text[i + 2])))
                return false;
            i += 2;
            continue;
        }
        if (isUnreserved(c) || isSubDelim(c) || extra.find(static_cast<char>(c)) != std::string_view::npos) continue;
        // allowNonAscii lets the raw UTF-8 bytes of an internationalised host through; escapes are
        // still checked above.
        if (allowNonAscii && c >= 0x80) continue;
        return false;
    }
    return true;
}

bool validIpLiteral(std::string_view inner) {
    // IPv6address / IPvFuture: hex digits, ":" and "." for the former; the letter v form for the latter.
    if (inner.empty()) return false;
    // Only characters are checked: the IPvFuture form as component characters plus ":", and the
    // IPv6 form as hex digits, ":" and ".".
    if (inner[0] == 'v' || inner[0] == 'V') return validComponent(inner, ":");
    for (char ch : inner) {
        const auto c = static_cast<unsigned char>(ch);
        if (!isHex(c) && c != ':' && c != '.') return false;
    }
    return true;
}

std::optional<std::string> runIdna(std::string_view host, bool toAscii) {
    UErrorCode status = U_ZERO_ERROR;
    // The deleter closes the ICU object on every return path; the options ask for nontransitional
    // processing plus bidi and CONTEXTJ checks.
    std::unique_ptr<UIDNA, decltype(&uidna_close)> idna(
        uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE | UIDNA_CHECK_BIDI |
                            UIDNA_CHECK_CONTEXTJ,
                        &status),
        &uidna_close);
    if (U_FAILURE(status) || host.size() > 4096) return std::nullopt;
    // Four output bytes per input byte plus 64 is a first guess. On U_BUFFER_OVERFLOW_ERROR, the
    // needed length reported in written, plus one, sizes a second and final attempt.
    std::string out(host.size() * 4 + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        status = U_ZERO_ERROR;
        const auto length = static_cast<int32_t>(host.size());
        const int32_t written =
            toAscii ? uidna_nameToASCII_UTF8(idna.get(), host.data(), length, out.data(),
                                             static_cast<int32_t>(out.size()), &info, &status)
                    : uidna_nameToUnicodeUTF8(idna.get(), host.data(), length, out.data(),
                                              static_cast<int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(written) + 1, '\0');
            continue;
        }
        // An error flagged in info, such as an invalid label, rejects the host even when status
        // reports success.
        if (U_FAILURE(status) || info.errors != 0) return std::nullopt;
        out.resize(static_cast<std::size_t>(written));
        return out;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> UriParts::portNumber() const {
    // An absent or empty port gives nothing. The digits come checked from split, and stopping at
    // the first value over 65535 also keeps the arithmetic from wrapping: "0443" gives 443,
    // "70000" gives nothing.
    if (!port || port->empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : *port) {
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    return value;
}

namespace Uri {

std::optional<UriParts> split(std::string_view text) {
    UriParts parts;
    // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
    const auto colon = text.find(':');
    // The first ":" ends the scheme; text without one, or starting with one, is not a URI.
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const std::string_view scheme = text.substr(0, colon);
    if (!isAlpha(static_cast<unsigned char>(scheme[0]))) return std::nullopt;
    for (char ch : scheme) {
        const auto c = static_cast<unsigned char>(ch);
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    parts.scheme = std::string(scheme);
    std::string_view rest = text.substr(colon + 1);

    // The fragment is cut at the first "#" before the query is looked for, so a "?" inside the
    // fragment stays in the fragment.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        const auto fragment = rest.substr(hash + 1);
        if (!validComponent(fragment, ":@/?")) return std::nullopt;
        parts.fragment = std::string(fragment);
        rest = rest.substr(0, hash);
    }
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        const auto query = rest.substr(question + 1);
        if (!validComponent(query, ":@/?")) return std::nullopt;
        parts.query = std::string(query);
        rest = rest.substr(0, question);
    }

    if (rest.substr(0, 2) == "//") {
        parts.hasAuthority = true;
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
        // The last "@" splits off user info, so any earlier "@" lands in user info and fails its
        // character check.
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
            const auto userInfo = authority.substr(0, at);
            if (!validComponent(userInfo, ":")) return std::nullopt;
            parts.userInfo = std::string(userInfo);
            authority = authority.substr(at + 1);
        }
        std::string_view host = authority;
        if (!authority.empty() && authority[0] == '[') {
            const auto close = authority.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            if (!validIpLiteral(authority.substr(1, close - 1))) return std::nullopt;
            host = authority.substr(0, close + 1);
            const auto after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after[0] != ':') return std::nullopt;
                parts.port = std::string(after.substr(1));
            }
        } else if (const auto portColon = authority.rfind(':'); portColon != std::string_view::npos) {
            host = authority.substr(0, portColon);
            parts.port = std::string(authority.substr(portColon + 1));
        }
        if (parts.port) {
            // Ports may hold only ASCII digits, which portNumber depends on; an empty port passes.
            for (char c : *parts.port)
                if (!isDigit(static_cast<unsigned char>(c))) return std::nullopt;
        }
        // An empty host passes this test, so callers check host.empty() themselves.
        if (host.empty() || host[0] != '[') {
            if (!validComponent(host, "", true)) return std::nullopt;
        }
        parts.host = std::string(host);
        // With an authority the path is empty or begins with "/", which the split above ensures.
    }
    // With no authority the whole remainder is the path; besides the usual characters it may hold
    // ":", "@" and "/".
    if (!validComponent(rest, ":@/")) return std::nullopt;
    parts.path = std::string(rest);
    return parts;
}

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // A truncated "%4" or a non-hex "%zz" gives nothing. Any decoded byte is kept, including
        // NUL or one above 0x7f.
        if (text.size() < i + 3) return std::nullopt;
        auto nibble = [](char ch) -> int {
            const auto c = static_cast<unsigned char>(ch);
            if (isDigit(c)) return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        const int high = nibble(text[i + 1]);
        const int low = nibble(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

std::optional<std::string> idnaAscii(std::string_view host) { return runIdna(host, true); }
std::optional<std::string> idnaUnicode(std::string_view host) { return runIdna(host, false); }

}  // namespace Uri
}  // namespace quorvel
