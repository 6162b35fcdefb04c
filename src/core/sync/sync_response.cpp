/*
 * Encodes and decodes the mothership's response and gives the client one checked way to read a
 * reply. answering parses the body, decodes it strictly, and then insists on version 1 and on the
 * requestID of the request it was sent for. Any failure along that path becomes
 * PasteError::integrity.
 */
#include "core/sync/sync_response.h"

#include "core/sync/sync_fields.h"
#include "core/sync/sync_request.h"
#include "core/util/error.h"

namespace quorvel {
SyncResponse::SyncResponse(std::string requestID, bool ok, std::optional<std::string> error, const Clock& clock)
    : requestID(std::move(requestID)), ok(ok), error(std::move(error)), serverTime(clock.nowSeconds()) {}

Json::Value SyncResponse::toJson() const {
    Json::Value json{{"version", version}, {"requestID", requestID}, {"ok", ok}, {"serverTime", serverTime}};
    Json::setOptional(json, "error", error);
    SyncFields::writeRecord(json, "page", page);
    // Records form a bare list rather than a record with its own toJson, so they are written
    // through writeList directly.
    if (records) json["records"] = SyncFields::writeList(*records);
    SyncFields::writeRecord(json, "payload", payload);
    SyncFields::writeRecord(json, "record", record);
    Json::setOptional(json, "accepted", accepted);
    SyncFields::writeRecord(json, "board", board);
    SyncFields::writeRecord(json, "summary", summary);
    // The preview bytes go out through Json::setBytes and come back through Json::optionalBytes.
    if (preview) Json::setBytes(json, "preview", *preview);
    Json::setOptional(json, "conflictID", conflictID);
    SyncFields::writeRecord(json, "dictionary", dictionary);
    Json::setOptional(json, "fingerprints", fingerprints);
    return json;
}

SyncResponse SyncResponse::fromJson(const Json::Value& json) {
    SyncResponse response;
    response.version = Json::requiredInt64(json, "version");
    response.requestID = Json::required<std::string>(json, "requestID");
    response.ok = Json::required<bool>(json, "ok");
    response.error = Json::optional<std::string>(json, "error");
    response.page = Json::optionalRecord(json, "page", SyncPage::fromJson);
    // The lambda turns the array into a vector, so a missing key leaves the field absent, while
    // one bad element fails the whole response.
    response.records = Json::optionalRecord(
        json, "records", [](const Json::Value& list) { return Json::recordList(list, SyncRecord::fromJson); });
    response.payload = Json::optionalRecord(json, "payload", ClipPayload::fromJson);
    response.record = Json::optionalRecord(json, "record", SyncRecord::fromJson);
    response.accepted = Json::optional<bool>(json, "accepted");
    response.board = Json::optionalRecord(json, "board", Pinboard::fromJson);
    response.summary = Json::optionalRecord(json, "summary", LibrarySummary::fromJson);
    response.preview = Json::optionalBytes(json, "preview");
    response.conflictID = Json::optional<std::string>(json, "conflictID");
    response.dictionary = Json::optionalRecord(json, "dictionary", SharedDictionary::fromJson);
    // serverTime is required and read as a double, which keeps its fraction of a second.
    response.serverTime = Json::requiredDouble(json, "serverTime");
    response.fingerprints = Json::optional<std::map<std::string, std::string>>(json, "fingerprints");
    return response;
}

SyncResponse SyncResponse::answering(const SyncRequest& request, std::span<const std::uint8_t> body) {
    SyncResponse response;
    // Parse errors and decode errors are both caught as std::exception, so the caller sees only an
    // integrity failure and never a parser's message.
    try {
        response = fromJson(Json::parse(body));
    } catch (const std::exception&) {
        // Whatever part of it fails to read, the answer cannot be trusted.
        throw PasteError::integrity();
    }
    // A mismatched requestID means the body answers some other request. The version is checked
    // after decoding, so a body of another version must still decode before it is refused.
    if (response.version != 1 || response.requestID != request.requestID) throw PasteError::integrity();
    return response;
}

}  // namespace quorvel
