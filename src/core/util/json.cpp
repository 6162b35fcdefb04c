#include "core/util/json.h"

#include "core/util/base64.h"

namespace quorvel::Json {

namespace {

// The deepest nesting of arrays and objects in the text, counted outside strings. The parser's own
// callback could bound the depth too, but it rescans an object's members at the end of every member
// that is itself an object or array, which is quadratic in wide objects such as a replica's bases.
// Counts up to the first NUL byte, where the parser ends its input (inside a string a NUL is refused).
bool nestedDeeperThan(std::string_view text, int maxDepth) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\0') return false;
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

}  // namespace

Value parse(std::string_view text, int maxDepth) {
    if (nestedDeeperThan(text, maxDepth)) throw Error("JSON text is nested too deeply");
    try {
        return nlohmann::json::parse(text.begin(), text.end(), nullptr, true, false);
    } catch (const nlohmann::json::exception& e) {
        throw Error(std::string("JSON text is malformed: ") + e.what());
    }
}

Value parse(std::span<const std::uint8_t> bytes, int maxDepth) {
    return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), maxDepth);
}

std::string dump(const Value& value) {
    try {
        return value.dump();
    } catch (const nlohmann::json::exception& e) {
        throw Error(std::string("JSON value cannot be written: ") + e.what());
    }
}

Bytes dumpBytes(const Value& value) { return toBytes(dump(value)); }

const Value& field(const Value& object, std::string_view key) {
    if (!object.is_object()) throw Error("JSON value is not an object");
    auto it = object.find(key);
    if (it == object.end()) throw Error("JSON key \"" + std::string(key) + "\" is missing");
    return *it;
}

namespace {

std::int64_t strictInt64(const Value& v, std::string_view key) {
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
    }
    throw Error("JSON key \"" + std::string(key) + "\" is not a 64-bit integer");
}

}  // namespace

std::int64_t requiredInt64(const Value& object, std::string_view key) { return strictInt64(field(object, key), key); }

std::optional<std::int64_t> optionalInt64(const Value& object, std::string_view key) {
    if (!object.is_object()) throw Error("JSON value is not an object");
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    return strictInt64(*it, key);
}

double requiredDouble(const Value& object, std::string_view key) {
    const Value& v = field(object, key);
    if (!v.is_number()) throw Error("JSON key \"" + std::string(key) + "\" is not a number");
    return v.get<double>();
}

Bytes requiredBytes(const Value& object, std::string_view key) {
    auto text = required<std::string>(object, key);
    auto bytes = Base64::decode(text);
    if (!bytes) throw Error("JSON key \"" + std::string(key) + "\" is not Base64");
    return std::move(*bytes);
}

std::optional<Bytes> optionalBytes(const Value& object, std::string_view key) {
    auto text = optional<std::string>(object, key);
    if (!text) return std::nullopt;
    auto bytes = Base64::decode(*text);
    if (!bytes) throw Error("JSON key \"" + std::string(key) + "\" is not Base64");
    return bytes;
}

void setBytes(Value& object, std::string_view key, std::span<const std::uint8_t> bytes) {
    object[std::string(key)] = Base64::encode(bytes);
}

}  // namespace quorvel::Json
