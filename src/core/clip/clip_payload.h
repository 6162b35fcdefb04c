#pragma once
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/bytes.h"
#include "core/util/json.h"

namespace quorvel {

namespace PasteboardType {
inline constexpr std::string_view plainText = "public.utf8-plain-text";
inline constexpr std::string_view url = "public.url";
inline constexpr std::string_view fileUrl = "public.file-url";
inline constexpr std::string_view png = "public.png";
inline constexpr std::string_view tiff = "public.tiff";
inline constexpr std::string_view jpeg = "public.jpeg";
inline constexpr std::string_view heic = "public.heic";
inline constexpr std::string_view gif = "com.compuserve.gif";
inline constexpr std::string_view webp = "org.webmproject.webp";
inline constexpr std::string_view rtf = "public.rtf";
}  // namespace PasteboardType

// One pasteboard item: its bytes under each type identifier.
struct ClipboardPart {
    // Built parts hold exactly the map's keys in ascending order; parts read from JSON keep
    // the list as written.
    std::vector<std::string> types;
    std::map<std::string, Bytes> dataByType;

    ClipboardPart() = default;
    // The one way the system builds a part: `types` becomes the keys, sorted.
    explicit ClipboardPart(std::map<std::string, Bytes> data);

    Json::Value toJson() const;
    static ClipboardPart fromJson(const Json::Value& json);
    // A JSON array of parts, as the "parts" of a payload.
    static std::vector<ClipboardPart> listFromJson(const Json::Value& array);

    friend bool operator==(const ClipboardPart&, const ClipboardPart&) = default;
};

// The whole body of one copy, items in the pasteboard's order.
struct ClipPayload {
    std::vector<ClipboardPart> parts;

    ClipPayload() = default;
    explicit ClipPayload(std::vector<ClipboardPart> items) : parts(std::move(items)) {}
    // One part holding the text under the plain-text type.
    static ClipPayload fromText(std::string_view text);

    // The derived values are computed on every call and never fail.
    // Plain text of each part (plain text, else URL, else file URL; valid UTF-8 only), joined by "\n".
    std::string text() const;
    // "file", "image", "link", "color" or "text".
    std::string kind() const;
    // SHA-256 hex of the compact, key-sorted JSON form: recognises a repeated copy on this machine.
    std::string digest() const;
    // SHA-256 hex of the canonical tagged binary form: recognises the same body on another machine,
    // whatever the order of the parts' type lists.
    std::string syncDigest() const;

    Json::Value toJson() const;
    static ClipPayload fromJson(const Json::Value& json);

    friend bool operator==(const ClipPayload&, const ClipPayload&) = default;
};

}  // namespace quorvel
