#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// The components of an absolute URI reference as RFC 3986 splits it. Presence matters: an empty
// query ("?" at the end) is present, an absent one is not.
struct UriParts {
    std::string scheme;
    bool hasAuthority = false;
    std::optional<std::string> userInfo;
    std::string host;                  // as written: percent-encoding kept, brackets of an IP literal kept
    std::optional<std::string> port;   // the digits as written; present but empty after a bare ":"
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // The port as a number: nothing when absent or empty, or when it does not fit 16 bits.
    std::optional<std::uint32_t> portNumber() const;
};

namespace Uri {

// Splits text as a URI (scheme ":" hier-part ["?" query] ["#" fragment]). Every component must be
// made of the characters RFC 3986 allows for it (percent escapes well formed); the host may also
// hold non-ASCII UTF-8, which IDNA handles later. Nothing when the text is not such a URI.
std::optional<UriParts> split(std::string_view text);

// Percent-decodes text; nothing when an escape is malformed.
std::optional<std::string> percentDecode(std::string_view text);

// The host in the ASCII form IDNA (UTS #46, non-transitional) gives it: mapped, lower-cased and
// punycoded per label. Nothing when IDNA reports an error.
std::optional<std::string> idnaAscii(std::string_view host);
// The same mapping to Unicode labels (full-width digits become ASCII ones, and so on).
std::optional<std::string> idnaUnicode(std::string_view host);

}  // namespace Uri
}  // namespace quorvel
