#pragma once
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/bytes.h"

// The record rules every JSON form of the system follows: a missing required key fails the whole
// record, an absent optional is left out (never null), unknown keys are ignored, bytes are Base64.
namespace quorvel::Json {

using Value = nlohmann::json;

// A JSON text or record that does not have the expected form (the coder's failure, not the system's).
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses text; refuses malformed JSON and nesting deeper than `maxDepth`.
Value parse(std::string_view text, int maxDepth = 64);
Value parse(std::span<const std::uint8_t> bytes, int maxDepth = 64);
// Compact text with keys sorted, as the store writes it.
std::string dump(const Value& value);
Bytes dumpBytes(const Value& value);

const Value& field(const Value& object, std::string_view key);  // throws Error when absent or not an object

template <typename T>
T required(const Value& object, std::string_view key) {
    const Value& v = field(object, key);
    try {
        return v.get<T>();
    } catch (const nlohmann::json::exception&) {
        throw Error("JSON key \"" + std::string(key) + "\" has the wrong type");
    }
}

// Absent or null reads as nothing; a present value of the wrong type fails.
template <typename T>
std::optional<T> optional(const Value& object, std::string_view key) {
    if (!object.is_object()) throw Error("JSON value is not an object");
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    try {
        return it->get<T>();
    } catch (const nlohmann::json::exception&) {
        throw Error("JSON key \"" + std::string(key) + "\" has the wrong type");
    }
}

// Integers read strictly: a fractional, boolean or out-of-range number fails, where the generic
// readers above would convert it.
std::int64_t requiredInt64(const Value& object, std::string_view key);
std::optional<std::int64_t> optionalInt64(const Value& object, std::string_view key);
// Any JSON number; a boolean or text fails.
double requiredDouble(const Value& object, std::string_view key);

// A nested record under key, read by `decode` (such as T::fromJson); absent or null reads as nothing.
template <typename Decode>
auto optionalRecord(const Value& object, std::string_view key, Decode decode) -> std::optional<decltype(decode(object))> {
    if (!object.is_object()) throw Error("JSON value is not an object");
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    return decode(*it);
}

// An array of records, each read by `decode`; one bad element fails the whole list.
template <typename Decode>
auto recordList(const Value& array, Decode decode) -> std::vector<decltype(decode(array))> {
    if (!array.is_array()) throw Error("JSON value is not an array");
    std::vector<decltype(decode(array))> records;
    records.reserve(array.size());
    for (const auto& element : array) records.push_back(decode(element));
    return records;
}

Bytes requiredBytes(const Value& object, std::string_view key);
std::optional<Bytes> optionalBytes(const Value& object, std::string_view key);

// Writes the value only when present.
template <typename T>
void setOptional(Value& object, std::string_view key, const std::optional<T>& value) {
    if (value) object[std::string(key)] = *value;
}
void setBytes(Value& object, std::string_view key, std::span<const std::uint8_t> bytes);

}  // namespace quorvel::Json
