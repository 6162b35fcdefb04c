/*
 * Writes the replica state to JSON and reads it back: a cursor, three maps keyed by item id
 * holding base versions, pending changes and board versions, and an optional history-import flag.
 * encodeMap stores each value's own JSON under its id, and decodeMap rebuilds each value with the
 * type's fromJson.
 */
#include "core/sync/desktop_replica_state.h"

namespace quorvel {
namespace {

template <typename T>
Json::Value encodeMap(const std::map<std::string, T>& map) {
    Json::Value json = Json::Value::object();
    for (const auto& [id, value] : map) json[id] = value.toJson();
    return json;
}

template <typename T>
std::map<std::string, T> decodeMap(const Json::Value& json, std::string_view key) {
    const Json::Value& object = Json::field(json, key);
    // A key present with any other kind of value, such as an array or null, is rejected with an
    // error naming the key.
    if (!object.is_object()) throw Json::Error("JSON key \"" + std::string(key) + "\" is not an object");
    std::map<std::string, T> map;
    // Each entry is decoded by the value type's own fromJson, so a bad entry fails the whole
    // state.
    for (const auto& [id, value] : object.items()) map.emplace(id, T::fromJson(value));
    return map;
}

}  // namespace

Json::Value DesktopReplicaState::toJson() const {
    Json::Value json{{"cursor", cursor}, {"bases", encodeMap(bases)}, {"pending", encodeMap(pending)},
                     {"boards", encodeMap(boards)}};
    Json::setOptional(json, "localHistoryImported", localHistoryImported);
    return json;
}

DesktopReplicaState DesktopReplicaState::fromJson(const Json::Value& json) {
    DesktopReplicaState state;
    state.cursor = Json::requiredInt64(json, "cursor");
    state.bases = decodeMap<SyncVersion>(json, "bases");
    state.pending = decodeMap<DesktopPending>(json, "pending");
    state.boards = decodeMap<SyncVersion>(json, "boards");
    state.localHistoryImported = Json::optional<bool>(json, "localHistoryImported");
    return state;
}

}  // namespace quorvel
