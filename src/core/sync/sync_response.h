#pragma once
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/clip/clip_payload.h"
#include "core/clip/pinboard.h"
#include "core/names/replacement_rule.h"
#include "core/sync/library_summary.h"
#include "core/sync/sync_record.h"
#include "core/util/bytes.h"
#include "core/util/clock.h"
#include "core/util/json.h"

namespace quorvel {

struct SyncRequest;

// The mothership's answer to one request: the four common fields, an error code when `ok` is false,
// and the result fields the method filled.
struct SyncResponse {
    std::int64_t version = 1;
    std::string requestID;
    bool ok = true;
    std::optional<std::string> error;
    std::optional<SyncPage> page;
    std::optional<std::vector<SyncRecord>> records;
    std::optional<ClipPayload> payload;
    std::optional<SyncRecord> record;
    std::optional<bool> accepted;
    std::optional<Pinboard> board;
    std::optional<LibrarySummary> summary;
    std::optional<Bytes> preview;  // PNG thumbnail
    std::optional<std::string> conflictID;
    // The mothership's shared dictionary after the exchange.
    std::optional<SharedDictionary> dictionary;
    double serverTime = Clock::system().nowSeconds();  // seconds since 1970, with fraction
    std::optional<std::map<std::string, std::string>> fingerprints;  // clip id to body sync digest

    SyncResponse() = default;
    SyncResponse(std::string requestID, bool ok, std::optional<std::string> error,
                 const Clock& clock = Clock::system());

    // Absent optionals are left out; key order carries no meaning.
    Json::Value toJson() const;
    // Strict: a missing required key, a wrong type or a bad nested record fails the whole response.
    static SyncResponse fromJson(const Json::Value& json);

    // The client's reading of a response body: only a decodable response of version 1 answering
    // `request` is accepted; anything else is PasteError::integrity.
    static SyncResponse answering(const SyncRequest& request, std::span<const std::uint8_t> body);

    friend bool operator==(const SyncResponse&, const SyncResponse&) = default;
};

}  // namespace quorvel
