#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/json.h"

// Readers and writers of the optional nested fields that sync requests and responses share: absent
// or null reads as nothing, a present value must decode as its record.
namespace quorvel::SyncFields {

template <typename T>
void writeRecord(Json::Value& json, std::string_view key, const std::optional<T>& record) {
    if (record) json[std::string(key)] = record->toJson();
}

template <typename T>
Json::Value writeList(const std::vector<T>& list) {
    Json::Value array = Json::Value::array();
    for (const auto& element : list) array.push_back(element.toJson());
    return array;
}

// The shared part of a name dictionary is carried whole and never looked into here; it only has to
// be the two-key object it is on the wire.
std::optional<Json::Value> readDictionary(const Json::Value& json);

}  // namespace quorvel::SyncFields
