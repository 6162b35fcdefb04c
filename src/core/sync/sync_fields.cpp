/*
 * Reads the optional shared dictionary of a sync message, checking only that its rules and learned
 * fields are arrays before returning it as raw JSON.
 */
#include "core/sync/sync_fields.h"

namespace quorvel {

std::optional<Json::Value> SyncFields::readDictionary(const Json::Value& json) {
    auto value = Json::optional<Json::Value>(json, "dictionary");
    if (!value) return std::nullopt;
    if (!Json::field(*value, "rules").is_array() || !Json::field(*value, "learned").is_array()) {
        throw Json::Error("JSON key \"dictionary\" is not a shared dictionary");
    }
    return value;
}

}  // namespace quorvel
