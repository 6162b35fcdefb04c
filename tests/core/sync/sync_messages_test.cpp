/*
 * Checks the wire form of SyncRequest and SyncResponse. Each message has common keys that are
 * always written, plus optional fields written only when set. fromJson requires the common keys,
 * reads null as absent and ignores unknown keys. It rejects fields of the wrong shape, down to
 * nested records, boards, versions and dictionaries. SyncResponse::answering adds the check that a
 * reply body belongs to the request it answers.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/sync/sync_request.h"
#include "core/sync/sync_response.h"
#include "core/util/error.h"
#include "core/util/uuid.h"

namespace quorvel {
namespace {

// Top-level key names of a JSON object, to compare key sets regardless of values.
std::set<std::string> keys(const Json::Value& json) {
    std::set<std::string> out;
    for (const auto& [key, value] : json.items()) out.insert(key);
    return out;
}

// A non-ASCII title, a board, a fractional timestamp and a body, so a round trip exercises each.
SyncRecord sampleRecord() {
    SyncRecord record;
    record.metadata.id = "0E9B8C3A-1D2F-4A5B-8C7D-6E5F4A3B2C1D";
    record.metadata.title = "メモ";
    record.metadata.text = "hello";
    record.metadata.timestamp = 1'700'000'000.25;
    record.metadata.boardID = "B1";
    record.version = {1'700'000'000'000, 3, "peer-1"};
    record.sequence = 41;
    record.payload = ClipPayload::fromText("hello");
    return record;
}

Pinboard sampleBoard() { return Pinboard{.id = "B1", .name = "Work", .order = 2, .color = 3, .wall = 9, .counter = 1, .node = "mac"}; }

// One shared rule with a version and one learned rule with a 64-character source, so both lists
// are non-empty on the wire.
SharedDictionary sampleDictionary() {
    SharedDictionary dictionary;
    dictionary.rules.push_back(SharedReplacement{ReplacementRule("Quorvel", "クォーベル"), true,
                                                 SyncVersion{1'700'000'000'000, 1, "A1B2"}, "manual"});
    LearnedReplacement learned;
    learned.rule = ReplacementRule("Quorvell", "Quorvel");
    learned.sources = {std::string(64, 'a')};
    learned.method = "repeated-correction";
    dictionary.learned.push_back(learned);
    return dictionary;
}

// Sets all ten optional request fields, so with the five common keys the JSON has fifteen.
SyncRequest fullRequest() {
    SyncRequest request("peer-1", "token-token-token-token-token-token", "merge");
    request.cursor = 17;
    request.query = "検索";
    request.itemID = "I1";
    request.itemIDs = std::vector<std::string>{"I1", "I2"};
    request.record = sampleRecord();
    request.board = sampleBoard();
    request.includeSecrets = true;
    request.baseVersion = SyncVersion{1'700'000'000'000, 2, "mac"};
    request.mutationID = Uuid::random();
    request.dictionary = sampleDictionary();
    return request;
}

// Sets all eleven optional response fields; with the four common keys that make fifteen, and error
// stays absent because the response succeeded.
SyncResponse fullResponse() {
    SyncResponse response("R1", true, std::nullopt);
    response.page = SyncPage{{sampleRecord()}, {sampleBoard()}, 41, true};
    response.records = std::vector<SyncRecord>{sampleRecord()};
    response.payload = ClipPayload::fromText("body");
    response.record = sampleRecord();
    response.accepted = false;
    response.board = sampleBoard();
    LibrarySummary summary;
    summary.items = 4;
    summary.catalogSHA256 = "c";
    summary.boardIDsSHA256 = "b";
    response.summary = summary;
    response.preview = Bytes{0x89, 'P', 'N', 'G', 0};
    response.conflictID = "conflict-abc";
    response.dictionary = sampleDictionary();
    response.fingerprints = std::map<std::string, std::string>{{"I1", std::string(64, 'a')}};
    return response;
}

// Dumps and parses again, so decoding sees exactly the text that travels.
Json::Value roundTrip(const Json::Value& json) { return Json::parse(json.dump()); }

// A request with no optional field writes only the five common keys, with version 1. Each
// construction makes a new canonical request id with no lowercase hex letters.
TEST(SyncRequestTest, PingCarriesExactlyTheCommonKeys) {
    const SyncRequest first("peer-1", "secret-token", "ping");
    const SyncRequest second("peer-1", "secret-token", "ping");
    const Json::Value json = first.toJson();
    EXPECT_EQ(keys(json), (std::set<std::string>{"version", "requestID", "peerID", "token", "method"}));
    EXPECT_EQ(json.at("version"), 1);
    EXPECT_TRUE(Uuid::isCanonical(first.requestID));
    EXPECT_NE(first.requestID, second.requestID);
    EXPECT_EQ(first.requestID.find_first_of("abcdef"), std::string::npos);
}

// An optional flag set to false is still written; only an unset one is left out, so false and
// unset stay distinct.
TEST(SyncRequestTest, FalseIsWrittenAbsentIsLeftOut) {
    SyncRequest request("peer-1", "t", "payload");
    request.includeSecrets = false;
    EXPECT_EQ(request.toJson().at("includeSecrets"), false);
    request.includeSecrets.reset();
    EXPECT_FALSE(request.toJson().contains("includeSecrets"));
}

TEST(SyncRequestTest, EveryFieldSurvivesTheWire) {
    const SyncRequest request = fullRequest();
    const Json::Value json = request.toJson();
    EXPECT_EQ(keys(json).size(), 15u);
    EXPECT_EQ(SyncRequest::fromJson(roundTrip(json)), request);
}

// null for an optional field reads as unset and an unknown key is skipped, so this minimal pull
// still decodes.
TEST(SyncRequestTest, NullReadsAsAbsent) {
    const SyncRequest request = SyncRequest::fromJson(Json::parse(
        R"({"method":"pull","token":"t","peerID":"p","requestID":"R","version":1,"cursor":null,"record":null,)"
        R"("dictionary":null,"unknown":{"x":1}})"));
    EXPECT_EQ(request.requestID, "R");
    EXPECT_FALSE(request.cursor);
    EXPECT_FALSE(request.record);
    EXPECT_FALSE(request.dictionary);
}

// The five common keys are required, and each optional field must have its JSON type when present.
// Nested values are checked in full, so a record without deleted throws, as do a board without id
// and a version without counter. A dictionary throws when learned is missing, rules is an object,
// the whole is an array, or a rule is incomplete. A top-level array throws too.
TEST(SyncRequestTest, DecodingIsStrict) {
    const Json::Value sound = fullRequest().toJson();
    for (const char* key : {"version", "requestID", "peerID", "token", "method"}) {
        Json::Value broken = sound;
        broken.erase(key);
        EXPECT_THROW(SyncRequest::fromJson(broken), Json::Error) << "without " << key;
    }
    Json::Value recordWithoutDeleted = sound["record"];
    recordWithoutDeleted.erase("deleted");
    const std::pair<const char*, Json::Value> wrong[] = {
        {"version", 1.5},
        {"version", "1"},
        {"method", 3},
        {"cursor", 1.5},
        {"cursor", "17"},
        {"cursor", true},
        {"query", 5},
        {"itemIDs", "I1"},
        {"itemIDs", Json::parse("[1]")},
        {"includeSecrets", 1},
        {"record", recordWithoutDeleted},
        {"board", Json::parse(R"({"name":"no id"})")},
        {"baseVersion", Json::parse(R"({"wall":1,"node":"mac"})")},
        {"mutationID", false},
        {"dictionary", Json::parse(R"({"rules":[]})")},
        {"dictionary", Json::parse(R"({"rules":{},"learned":[]})")},
        {"dictionary", Json::parse("[]")},
        {"dictionary", Json::parse(R"({"rules":[{"original":"a"}],"learned":[]})")},
    };
    for (const auto& [key, value] : wrong) {
        Json::Value broken = sound;
        broken[key] = value;
        EXPECT_THROW(SyncRequest::fromJson(broken), Json::Error) << key << " = " << value.dump();
    }
    EXPECT_THROW(SyncRequest::fromJson(Json::parse("[]")), Json::Error);
}

// A failed response writes the four common keys plus its error code. serverTime is the clock's
// reading in seconds, so 1'700'000'000'250 ms becomes 1'700'000'000.25. A successful response with
// no fields has no error key.
TEST(SyncResponseTest, FailureCarriesOnlyTheCommonKeysAndTheCode) {
    const ManualClock clock(1'700'000'000'250);
    const SyncResponse response("R1", false, "vault_busy", clock);
    const Json::Value json = response.toJson();
    EXPECT_EQ(keys(json), (std::set<std::string>{"version", "requestID", "ok", "error", "serverTime"}));
    EXPECT_EQ(json.at("version"), 1);
    EXPECT_EQ(json.at("requestID"), "R1");
    EXPECT_EQ(json.at("ok"), false);
    EXPECT_EQ(json.at("error"), "vault_busy");
    EXPECT_DOUBLE_EQ(json.at("serverTime").get<double>(), 1'700'000'000.25);

    const SyncResponse ping("R2", true, std::nullopt);
    EXPECT_EQ(keys(ping.toJson()), (std::set<std::string>{"version", "requestID", "ok", "serverTime"}));
}

// The preview bytes go out as Base64 text, and fingerprints as an object mapping id to string.
TEST(SyncResponseTest, EveryFieldSurvivesTheWire) {
    const SyncResponse response = fullResponse();
    const Json::Value json = response.toJson();
    EXPECT_EQ(keys(json).size(), 15u);  // every field but `error`
    EXPECT_EQ(json.at("preview"), "iVBORwA=");
    EXPECT_EQ(json.at("fingerprints"), Json::parse(R"({"I1":")" + std::string(64, 'a') + R"("})"));
    EXPECT_EQ(SyncResponse::fromJson(roundTrip(json)), response);
}

// The four common keys are required. Wrong types throw, as do a page without boards, a records
// list holding an empty object, summary fields left out, bad Base64, and fingerprints given as an
// array or with a non-string value.
TEST(SyncResponseTest, DecodingIsStrict) {
    const Json::Value sound = fullResponse().toJson();
    for (const char* key : {"version", "requestID", "ok", "serverTime"}) {
        Json::Value broken = sound;
        broken.erase(key);
        EXPECT_THROW(SyncResponse::fromJson(broken), Json::Error) << "without " << key;
    }
    Json::Value pageWithoutBoards = sound["page"];
    pageWithoutBoards.erase("boards");
    Json::Value badRecords = sound["records"];
    badRecords.push_back(Json::parse("{}"));
    const std::pair<const char*, Json::Value> wrong[] = {
        {"serverTime", "1700000000"},
        {"serverTime", true},
        {"ok", 1},
        {"error", 7},
        {"page", pageWithoutBoards},
        {"records", badRecords},
        {"records", Json::parse("{}")},
        {"payload", Json::parse("{}")},
        {"accepted", "yes"},
        {"summary", Json::parse(R"({"items":1})")},
        {"preview", "not Base64!"},
        {"conflictID", 1},
        {"fingerprints", Json::parse(R"({"I1":1})")},
        {"fingerprints", Json::parse(R"(["I1"])")},
    };
    for (const auto& [key, value] : wrong) {
        Json::Value broken = sound;
        broken[key] = value;
        EXPECT_THROW(SyncResponse::fromJson(broken), Json::Error) << key << " = " << value.dump();
    }

    // An integral serverTime is still read as seconds, giving 1'700'000'000.0.
    Json::Value wholeSeconds = sound;
    wholeSeconds["serverTime"] = 1'700'000'000;
    EXPECT_EQ(SyncResponse::fromJson(wholeSeconds).serverTime, 1'700'000'000.0);
}

// answering decodes a reply body for a request and returns the matching reply. A version 2 reply,
// another request id, a reply without serverTime, truncated JSON and a top-level array are each
// turned into an integrity PasteError rather than a JSON error.
TEST(SyncResponseTest, ClientAcceptsOnlyTheAnswerToItsRequest) {
    const SyncRequest request("peer-1", "t", "ping");
    auto body = [](const Json::Value& json) { return toBytes(json.dump()); };
    const SyncResponse answer(request.requestID, true, std::nullopt);
    EXPECT_EQ(SyncResponse::answering(request, body(answer.toJson())), answer);

    Json::Value version2 = answer.toJson();
    version2["version"] = 2;
    Json::Value otherID = answer.toJson();
    otherID["requestID"] = Uuid::random();
    Json::Value undecodable = answer.toJson();
    undecodable.erase("serverTime");
    const Bytes refused[] = {body(version2), body(otherID), body(undecodable), toBytes("{\"ok\":"), toBytes("[]")};
    for (const auto& bytes : refused) {
        try {
            SyncResponse::answering(request, bytes);
            ADD_FAILURE() << "accepted " << toString(bytes);
        } catch (const PasteError& e) {
            EXPECT_EQ(e.kind(), PasteError::Kind::integrity) << toString(bytes);
        }
    }
}

}  // namespace
}  // namespace quorvel
