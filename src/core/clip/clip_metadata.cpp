/*
 * Encodes one clip's metadata to and from JSON and derives the short alias used for protected
 * clips. Decoding text first tries a hand-written reader that accepts only the exact compact form
 * with sorted keys. Any other byte sequence, valid JSON or not, falls back to the general parser
 * and fromJson, so results and errors match either way. Every decode path names all fields
 * explicitly, so the defaults in the struct (a random UUID, the current time) are never evaluated
 * while reading.
 */
#include "core/clip/clip_metadata.h"

#include <charconv>
#include <cstring>

#include "core/util/digest.h"
#include "core/util/hex.h"

namespace quorvel {

// The SHA-256 of the id's bytes is cut to its first 6 bytes and written as 12 lower-case hex
// digits after the prefix. For example, an id hashing to a1b2c3d4e5f6… gives "api-a1b2c3d4e5f6".
std::string ClipMetadata::secretAliasOf(std::string_view id) {
    const Bytes hash = Digest::sha256(asBytes(id));
    return "api-" + Hex::lower(std::span(hash).first(6));
}

Json::Value ClipMetadata::toJson() const {
    Json::Value json{
        {"id", id},
        {"title", title},
        {"text", text},
        {"kind", kind},
        {"source", source},
        {"sourceBundle", sourceBundle},
        {"timestamp", timestamp},
        {"boardOrder", boardOrder},
        {"isSecret", isSecret},
        {"missingPayload", missingPayload},
    };
    Json::setOptional(json, "boardID", boardID);
    Json::setOptional(json, "credentialFields", credentialFields);
    return json;
}

ClipMetadata ClipMetadata::fromJson(const Json::Value& json) {
    // Every field named, so that decoding makes no UUID and reads no clock.
    return ClipMetadata{
        .id = Json::required<std::string>(json, "id"),
        .title = Json::required<std::string>(json, "title"),
        .text = Json::required<std::string>(json, "text"),
        .kind = Json::required<std::string>(json, "kind"),
        .source = Json::required<std::string>(json, "source"),
        .sourceBundle = Json::required<std::string>(json, "sourceBundle"),
        .timestamp = Json::requiredDouble(json, "timestamp"),
        .boardID = Json::optional<std::string>(json, "boardID"),
        .boardOrder = Json::requiredInt64(json, "boardOrder"),
        .isSecret = Json::required<bool>(json, "isSecret"),
        .missingPayload = Json::required<bool>(json, "missingPayload"),
        .credentialFields = Json::optional<std::vector<std::string>>(json, "credentialFields"),
    };
}

namespace {

// Reads the exact text Json::dump writes for a metadata record: no white space, keys in sorted order,
// plain numbers, strings whose escapes are the short ones. Any other form, valid or not, makes it give
// up, and the general reader decides.
class CompactReader {
public:
    // The cursor moves only forward from the text's start and is checked against end_ before every
    // read.
    explicit CompactReader(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

    bool atEnd() const { return at_ == end_; }

    // The length check comes before memcmp, so a short remainder never reads past the end. On a
    // mismatch the cursor stays where it was.
    bool literal(std::string_view expected) {
        if (static_cast<std::size_t>(end_ - at_) < expected.size() || std::memcmp(at_, expected.data(), expected.size()) != 0)
            return false;
        at_ += expected.size();
        return true;
    }

    // `"name":` when the key is next; nothing is read otherwise.
    bool key(std::string_view name) {
        // A key needs the name plus two quotes and a colon: "id" needs the 5 bytes "id": exactly.
        // The length test runs first, so at_[name.size() + 2] stays inside the text.
        const std::size_t need = name.size() + 3;
        if (static_cast<std::size_t>(end_ - at_) < need || at_[0] != '"' || at_[name.size() + 1] != '"' ||
            at_[name.size() + 2] != ':' || std::memcmp(at_ + 1, name.data(), name.size()) != 0)
            return false;
        at_ += need;
        return true;
    }

    bool string(std::string& out) {
        if (at_ == end_ || *at_ != '"') return false;
        ++at_;
        out.clear();
        const char* run = at_;
        while (at_ != end_) {
            const auto c = static_cast<unsigned char>(*at_);
            if (c == '"') {
                out.append(run, at_);
                ++at_;
                return true;
            }
            if (c < 0x20) return false;
            if (c == '\\') {
                out.append(run, at_);
                if (++at_ == end_) return false;
                switch (*at_) {
                    case '"': out += '"'; break;
                    case '\\': out += '\\'; break;
                    case '/': out += '/'; break;
                    case 'b': out += '\b'; break;
                    case 'f': out += '\f'; break;
                    case 'n': out += '\n'; break;
                    case 'r': out += '\r'; break;
                    case 't': out += '\t'; break;
                    default: return false;  // \u and anything else
                }
                // The next run starts just after the escape's second character.
                run = ++at_;
                continue;
            }
            if (c < 0x80) {
                ++at_;
                continue;
            }
            // Every non-ASCII byte must begin a well-formed UTF-8 sequence, or the fast path gives
            // up.
            const std::size_t length = utf8Length();
            if (length == 0) return false;
            at_ += length;
        }
        return false;
    }

    bool boolean(bool& out) {
        if (literal("true")) {
            out = true;
            return true;
        }
        if (literal("false")) {
            out = false;
            return true;
        }
        return false;
    }

    // An integer without fraction or exponent that fits 64 bits.
    bool integer(std::int64_t& out) {
        const char* start = at_;
        // A following '.', 'e' or 'E' means the number has a fraction or exponent, so it is
        // refused. from_chars also fails on values outside 64 bits, such as 9223372036854775808,
        // which returns result_out_of_range.
        if (!digits(true)) return false;
        if (at_ != end_ && (*at_ == '.' || *at_ == 'e' || *at_ == 'E')) return false;
        const auto result = std::from_chars(start, at_, out);
        return result.ec == std::errc() && result.ptr == at_;
    }

    // Any number of the JSON grammar that a double holds without overflow or underflow.
    bool number(double& out) {
        const char* start = at_;
        // The fraction and the exponent each need at least one digit, so "1." and "1e" are
        // refused. from_chars reports out-of-range for results like "1e400", which the reader
        // refuses in turn.
        if (!digits(true)) return false;
        bool integral = true;
        if (at_ != end_ && *at_ == '.') {
            ++at_;
            integral = false;
            if (!digits(false)) return false;
        }
        if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
            ++at_;
            integral = false;
            if (at_ != end_ && (*at_ == '+' || *at_ == '-')) ++at_;
            if (!digits(false)) return false;
        }
        const auto result = std::from_chars(start, at_, out);
        if (result.ec != std::errc() || result.ptr != at_) return false;
        // "-0" parses to negative zero but compares equal to 0, so it is rewritten as +0.0. "-0.0"
        // has a fraction and keeps its sign.
        if (integral && out == 0) out = 0.0;  // "-0" is the integer 0 to the general reader, not -0.0
        return true;
    }

private:
    // With `integerPart`, an optional minus and either one 0 or digits without a leading zero;
    // otherwise one or more digits.
    bool digits(bool integerPart) {
        // For the integer part, "0" and "-12" pass, while "01" (leading zero) and a lone "-" (no
        // digits) fail. The leading-zero test dereferences first only after at least one digit has
        // been found.
        if (integerPart && at_ != end_ && *at_ == '-') ++at_;
        const char* first = at_;
        while (at_ != end_ && *at_ >= '0' && *at_ <= '9') ++at_;
        if (at_ == first) return false;
        return !(integerPart && *first == '0' && at_ - first > 1);
    }

    // The length of the well-formed UTF-8 sequence at the cursor (2 to 4 bytes), 0 for none.
    std::size_t utf8Length() const {
        // The lead-byte ranges reject overlong forms: C0 and C1 are never allowed, and after E0
        // the next byte must be A0 or above. After ED the next byte is capped at 9F, which
        // excludes UTF-16 surrogates. After F0 the next byte must be 90 or above, and after F4 it
        // is capped at 8F, which keeps code points at or below U+10FFFF.
        const auto* p = reinterpret_cast<const unsigned char*>(at_);
        const auto left = static_cast<std::size_t>(end_ - at_);
        auto continuation = [&](std::size_t i, unsigned char low = 0x80, unsigned char high = 0xBF) {
            return i < left && p[i] >= low && p[i] <= high;
        };
        const unsigned char c = p[0];
        if (c >= 0xC2 && c <= 0xDF) return continuation(1) ? 2 : 0;
        if (c == 0xE0) return continuation(1, 0xA0) && continuation(2) ? 3 : 0;
        if (c == 0xED) return continuation(1, 0x80, 0x9F) && continuation(2) ? 3 : 0;
        if (c >= 0xE1 && c <= 0xEF) return continuation(1) && continuation(2) ? 3 : 0;
        if (c == 0xF0) return continuation(1, 0x90) && continuation(2) && continuation(3) ? 4 : 0;
        if (c >= 0xF1 && c <= 0xF3) return continuation(1) && continuation(2) && continuation(3) ? 4 : 0;
        if (c == 0xF4) return continuation(1, 0x80, 0x8F) && continuation(2) && continuation(3) ? 4 : 0;
        return 0;
    }

    const char* at_;
    const char* end_;
};

// The keys must appear in exactly this alphabetical order: boardID (optional), boardOrder,
// credentialFields (optional), id, isSecret, kind, missingPayload, source, sourceBundle, text,
// timestamp, title. A missing or extra key, any white space, or any byte after the closing brace
// returns nullopt.
std::optional<ClipMetadata> readCompact(std::string_view text) {
    CompactReader in(text);
    // Every field named, so that nothing draws a UUID or reads the clock.
    ClipMetadata m{.id = {}, .title = {}, .text = {}, .kind = {}, .source = {}, .sourceBundle = {}, .timestamp = 0,
                   .boardID = std::nullopt, .boardOrder = 0, .isSecret = false, .missingPayload = false,
                   .credentialFields = std::nullopt};
    if (!in.literal("{")) return std::nullopt;
    if (in.key("boardID")) {
        // Emplacing first gives string() an engaged optional to write into. If boardID is absent,
        // the key test reads nothing and the optional stays empty.
        if (!in.string(m.boardID.emplace()) || !in.literal(",")) return std::nullopt;
    }
    if (!in.key("boardOrder") || !in.integer(m.boardOrder) || !in.literal(",")) return std::nullopt;
    if (in.key("credentialFields")) {
        auto& fields = m.credentialFields.emplace();
        if (!in.literal("[")) return std::nullopt;
        // An empty array "[]" yields an empty but present list. Otherwise the reader takes one or
        // more strings separated by commas, up to the closing bracket.
        if (!in.literal("]")) {
            do {
                if (!in.string(fields.emplace_back())) return std::nullopt;
            } while (in.literal(","));
            if (!in.literal("]")) return std::nullopt;
        }
        if (!in.literal(",")) return std::nullopt;
    }
    // The && chain stops at the first failure, so reading ends as soon as the text departs from
    // the expected layout.
    const bool read = in.key("id") && in.string(m.id) && in.literal(",") &&            //
                      in.key("isSecret") && in.boolean(m.isSecret) && in.literal(",") &&  //
                      in.key("kind") && in.string(m.kind) && in.literal(",") &&           //
                      in.key("missingPayload") && in.boolean(m.missingPayload) && in.literal(",") &&
                      in.key("source") && in.string(m.source) && in.literal(",") &&
                      in.key("sourceBundle") && in.string(m.sourceBundle) && in.literal(",") &&
                      in.key("text") && in.string(m.text) && in.literal(",") &&
                      in.key("timestamp") && in.number(m.timestamp) && in.literal(",") &&
                      in.key("title") && in.string(m.title) && in.literal("}") && in.atEnd();
    if (!read) return std::nullopt;
    return m;
}

}  // namespace

// Any text the compact reader refuses is parsed fully, so malformed input produces the general
// parser's errors.
ClipMetadata ClipMetadata::fromJsonText(std::span<const std::uint8_t> text) {
    if (auto compact = readCompact(std::string_view(reinterpret_cast<const char*>(text.data()), text.size())))
        return std::move(*compact);
    return fromJson(Json::parse(text));
}

}  // namespace quorvel
