/*
 * Generic readers and writers for JSON arrays of record types, which supply a static fromJson and
 * a member toJson. required fails on a missing key through Json::field. optional returns an empty
 * list for an absent or null key.
 */
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "core/util/json.h"

// JSON arrays of the dictionary's records.
namespace quorvel::RecordLists {

template <typename T>
std::vector<T> fromJson(const Json::Value& list, std::string_view key) {
    // A non-array value throws an error naming the key. Errors from an item's fromJson propagate
    // and abort the whole list.
    if (!list.is_array()) throw Json::Error("JSON key \"" + std::string(key) + "\" is not an array");
    std::vector<T> out;
    out.reserve(list.size());
    for (const auto& item : list) out.push_back(T::fromJson(item));
    return out;
}

template <typename T>
std::vector<T> required(const Json::Value& json, std::string_view key) {
    return fromJson<T>(Json::field(json, key), key);
}

// Absent or null reads as an empty list.
template <typename T>
std::vector<T> optional(const Json::Value& json, std::string_view key) {
    auto it = json.find(key);
    if (it == json.end() || it->is_null()) return {};
    return fromJson<T>(*it, key);
}

template <typename T>
Json::Value toJson(const std::vector<T>& items) {
    Json::Value list = Json::Value::array();
    for (const auto& item : items) list.push_back(item.toJson());
    return list;
}

}  // namespace quorvel::RecordLists
