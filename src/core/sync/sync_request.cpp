/*
 * Turns a client request into JSON and back. toJson writes the five common fields, then each
 * optional field only when it is set. fromJson mirrors this field by field: it requires the five
 * common keys and reads every other key as optional. The two stay in step only while both name the
 * same keys.
 */
#include "core/sync/sync_request.h"

#include "core/sync/sync_fields.h"

namespace quorvel {

SyncRequest::SyncRequest(std::string peerID, std::string token, std::string method)
    : peerID(std::move(peerID)), token(std::move(token)), method(std::move(method)) {}

Json::Value SyncRequest::toJson() const {
    Json::Value json{
        {"version", version}, {"requestID", requestID}, {"peerID", peerID}, {"token", token}, {"method", method}};
    // Scalar optionals go through Json::setOptional, and nested records through
    // SyncFields::writeRecord, which calls each record's toJson.
    Json::setOptional(json, "cursor", cursor);
    Json::setOptional(json, "query", query);
    Json::setOptional(json, "itemID", itemID);
    Json::setOptional(json, "itemIDs", itemIDs);
    SyncFields::writeRecord(json, "record", record);
    SyncFields::writeRecord(json, "board", board);
    Json::setOptional(json, "includeSecrets", includeSecrets);
    SyncFields::writeRecord(json, "baseVersion", baseVersion);
    Json::setOptional(json, "mutationID", mutationID);
    SyncFields::writeRecord(json, "dictionary", dictionary);
    return json;
}

SyncRequest SyncRequest::fromJson(const Json::Value& json) {
    SyncRequest request;
    // The default construction above makes a random requestID, which is then overwritten by the
    // one on the wire, so a decoded request keeps its sender's id.
    request.version = Json::requiredInt64(json, "version");
    request.requestID = Json::required<std::string>(json, "requestID");
    request.peerID = Json::required<std::string>(json, "peerID");
    request.token = Json::required<std::string>(json, "token");
    request.method = Json::required<std::string>(json, "method");
    request.cursor = Json::optionalInt64(json, "cursor");
    request.query = Json::optional<std::string>(json, "query");
    request.itemID = Json::optional<std::string>(json, "itemID");
    request.itemIDs = Json::optional<std::vector<std::string>>(json, "itemIDs");
    request.record = Json::optionalRecord(json, "record", SyncRecord::fromJson);
    request.board = Json::optionalRecord(json, "board", Pinboard::fromJson);
    request.includeSecrets = Json::optional<bool>(json, "includeSecrets");
    request.baseVersion = Json::optionalRecord(json, "baseVersion", SyncVersion::fromJson);
    request.mutationID = Json::optional<std::string>(json, "mutationID");
    request.dictionary = Json::optionalRecord(json, "dictionary", SharedDictionary::fromJson);
    return request;
}

}  // namespace quorvel
