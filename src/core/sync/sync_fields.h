#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/json.h"

// Writers of the optional nested records that sync requests and responses share: an absent record
// is left out, never written as null.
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

}  // namespace quorvel::SyncFields
