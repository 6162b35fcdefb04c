/*
 * Models clipboard contents as parts, each mapping pasteboard type names to raw bytes, and derives
 * from them a joined text, a kind and two digests. text() picks one UTF-8 representation per part,
 * and kind() relies on that text for its link and colour patterns. digest() hashes the JSON form,
 * which includes each part's declared types list. syncDigest() hashes a length-prefixed binary
 * form built only from the type-to-bytes maps, so the same maps give the same sync digest whatever
 * the types list holds.
 */
#include "core/clip/clip_payload.h"

#include <array>
#include <set>

#include "core/util/digest.h"
#include "core/util/regex.h"
#include "core/util/text.h"

namespace quorvel {
namespace {

constexpr std::string_view syncTag = "QuorvelPayloadV1";

std::optional<std::string> partText(const ClipboardPart& part) {
    // Types are tried in the order plain text, URL, file URL. A type whose bytes are not valid
    // UTF-8 is skipped in favour of the next one.
    for (auto type : {PasteboardType::plainText, PasteboardType::url, PasteboardType::fileUrl}) {
        auto it = part.dataByType.find(std::string(type));
        if (it == part.dataByType.end()) continue;
        std::string text = toString(it->second);
        if (Text::isValidUtf8(text)) return text;
    }
    return std::nullopt;
}

void appendCount(Bytes& out, std::uint64_t value) {
    // Writes 8 bytes, most significant first: 5 becomes 00 00 00 00 00 00 00 05.
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void appendField(Bytes& out, std::span<const std::uint8_t> bytes) {
    // The length prefix keeps adjacent fields apart, so "ab" followed by "c" hashes differently
    // from "a" followed by "bc".
    appendCount(out, bytes.size());
    out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

ClipboardPart::ClipboardPart(std::map<std::string, Bytes> data) : dataByType(std::move(data)) {
    types.reserve(dataByType.size());
    // The types list follows the map's sorted key order.
    for (const auto& entry : dataByType) types.push_back(entry.first);
}

Json::Value ClipboardPart::toJson() const {
    Json::Value data = Json::Value::object();
    for (const auto& [type, bytes] : dataByType) Json::setBytes(data, type, bytes);
    return Json::Value{{"types", types}, {"dataByType", std::move(data)}};
}

ClipboardPart ClipboardPart::fromJson(const Json::Value& json) {
    ClipboardPart part;
    part.types = Json::required<std::vector<std::string>>(json, "types");
    const Json::Value& data = Json::field(json, "dataByType");
    if (!data.is_object()) throw Json::Error("JSON key \"dataByType\" has the wrong type");
    // Each entry is decoded with Json::requiredBytes under its own key.
    for (const auto& [type, value] : data.items()) part.dataByType.emplace(type, Json::requiredBytes(data, type));
    return part;
}

std::vector<ClipboardPart> ClipboardPart::listFromJson(const Json::Value& array) {
    return Json::recordList(array, fromJson);
}

ClipPayload ClipPayload::fromText(std::string_view text) {
    std::map<std::string, Bytes> data;
    data.emplace(std::string(PasteboardType::plainText), toBytes(text));
    return ClipPayload({ClipboardPart(std::move(data))});
}

std::string ClipPayload::text() const {
    std::string joined;
    bool first = true;
    // Parts without usable text are skipped, and a newline goes only between texts that were
    // found. Parts [A, none, B] give "A\nB"; no text at all gives an empty string.
    for (const auto& part : parts) {
        auto found = partText(part);
        if (!found) continue;
        if (!first) joined += '\n';
        joined += *found;
        first = false;
    }
    return joined;
}

std::string ClipPayload::kind() const {
    std::set<std::string_view> all;
    for (const auto& part : parts) all.insert(part.types.begin(), part.types.end());
    // The checks run in priority order: a file type wins over any image type, an image type wins
    // over a URL type, and the text patterns are tried only after all three.
    if (all.contains(PasteboardType::fileUrl)) return "file";
    for (auto image : {PasteboardType::png, PasteboardType::tiff, PasteboardType::jpeg, PasteboardType::heic})
        if (all.contains(image)) return "image";
    if (all.contains(PasteboardType::url)) return "link";
    // The engine's default anchors: "$" also accepts one final line break.
    static const Regex linkPattern(R"(^https?://\S+$)");
    static const Regex colorPattern(R"(^#[0-9a-fA-F]{6}$)");
    const std::string whole = text();
    // A link must be the whole text, an http or https URL with no white space. A colour is exactly
    // "#" and six hex digits, such as "#1a2B3c".
    if (linkPattern.search(whole)) return "link";
    if (colorPattern.search(whole)) return "color";
    return "text";
}

std::string ClipPayload::digest() const {
    // Replacement of invalid UTF-8 in a type identifier keeps this total; the digest is only ever
    // compared with digests made here.
    auto text = toJson().dump(-1, ' ', false, Json::Value::error_handler_t::replace);
    return Digest::sha256Hex(asBytes(text));
}

std::string ClipPayload::syncDigest() const {
    // The input is the tag, then the part count, then for each part its entry count and each type
    // and its bytes, all length-prefixed. Entries are taken in the map's sorted order.
    Bytes canonical(syncTag.begin(), syncTag.end());
    appendCount(canonical, parts.size());
    for (const auto& part : parts) {
        appendCount(canonical, part.dataByType.size());
        for (const auto& [type, bytes] : part.dataByType) {
            appendField(canonical, asBytes(type));
            appendField(canonical, bytes);
        }
    }
    return Digest::sha256Hex(canonical);
}

Json::Value ClipPayload::toJson() const {
    Json::Value list = Json::Value::array();
    for (const auto& part : parts) list.push_back(part.toJson());
    return Json::Value{{"parts", std::move(list)}};
}

ClipPayload ClipPayload::fromJson(const Json::Value& json) {
    return ClipPayload(ClipboardPart::listFromJson(Json::field(json, "parts")));
}

}  // namespace quorvel
