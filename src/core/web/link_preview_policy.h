#pragma once
#include <optional>
#include <string>
#include <string_view>

// Which link clips may have their page title fetched, which resolved addresses may be contacted, and
// how a page's title is read. Pure functions, safe on any thread; none throws.
namespace quorvel {

// What a successful fetch produces.
struct WebLinkPreview {
    std::string title;    // cleaned, 1 to 150 characters, never holding a credential
    std::string summary;  // always empty in this version

    bool operator==(const WebLinkPreview&) const = default;
};

namespace LinkPreviewPolicy {

// The URL to fetch for a clip's text, or nothing when the text is not a previewable address: public
// https only (host tested in its IDNA form), no user info, query or fragment, port absent or 443, and
// no credential anywhere in the text.
std::optional<std::string> permittedURL(std::string_view text);

// Whether one numeric address ("192.0.2.1", "2001:db8::1") may be contacted.
bool isPublicAddress(std::string_view address);

// The page title of decoded HTML, or nothing. Linear in the page's length.
std::optional<WebLinkPreview> parse(std::string_view html);

// Tags removed, the six entities decoded, white space collapsed to single spaces and trimmed.
std::string clean(std::string_view text);

}  // namespace LinkPreviewPolicy
}  // namespace quorvel
