/*
 * Tests SyncRecord and SyncPage. SyncRecord holds a clip's metadata, version, optional payload,
 * deleted flag and sequence number. SyncPage holds records, boards, a cursor and a hasMore flag.
 * Values round trip through toJson, a dump and parse, and fromJson. Decoding must throw
 * Json::Error for any missing or mistyped required key, while unknown keys are dropped.
 */
#include <gtest/gtest.h>

#include "core/sync/sync_record.h"

namespace quorvel {
namespace {

// Builds a record with fixed metadata and version and the given payload, leaving deleted and
// sequence at their defaults so tests can set them.
SyncRecord sample(std::optional<ClipPayload> payload) {
    return SyncRecord{.metadata = ClipMetadata{.id = "C1", .title = "t", .timestamp = 1.5, .boardID = {}},
                      .version = {2000, 1, "peer"},
                      .payload = std::move(payload)};
}

TEST(SyncRecordTest, ConstructionDefaults) {
    const auto record = sample(std::nullopt);
    EXPECT_FALSE(record.deleted);
    EXPECT_EQ(record.sequence, 0);
}

TEST(SyncRecordTest, PayloadIsWrittenOnlyWhenPresent) {
    const auto bare = sample(std::nullopt);
    const auto json = bare.toJson();
    EXPECT_FALSE(json.contains("payload"));
    // Without a payload, the object holds exactly the four required keys: metadata, version,
    // deleted and sequence.
    EXPECT_EQ(json.size(), 4u);
    EXPECT_EQ(SyncRecord::fromJson(Json::parse(Json::dump(json))), bare);

    auto full = sample(ClipPayload::fromText("body"));
    full.deleted = true;
    full.sequence = 77;
    EXPECT_EQ(SyncRecord::fromJson(Json::parse(Json::dump(full.toJson()))), full);

    // A null payload decodes as absent. An unknown key is dropped rather than refused, so it does
    // not come back when the record is encoded again.
    auto withNull = json;
    withNull["payload"] = nullptr;
    withNull["extra"] = "dropped";
    const auto decoded = SyncRecord::fromJson(withNull);
    EXPECT_FALSE(decoded.payload.has_value());
    EXPECT_FALSE(decoded.toJson().contains("extra"));
}

TEST(SyncRecordTest, DecodingIsStrict) {
    const auto json = sample(ClipPayload::fromText("body")).toJson();
    for (const char* key : {"metadata", "version", "deleted", "sequence"}) {
        auto missing = json;
        missing.erase(key);
        EXPECT_THROW(SyncRecord::fromJson(missing), Json::Error) << key;
    }
    // Booleans and integers are not coerced from strings, numbers or fractions. A payload that is
    // present must be a real payload, not a number or an empty object. The version must be an
    // object, not an array.
    const std::pair<const char*, Json::Value> mistyped[] = {
        {"deleted", "false"},  {"deleted", 0},     {"sequence", 1.5}, {"sequence", "1"},
        {"payload", 1},        {"payload", Json::Value::object()},   {"version", Json::Value::array()},
    };
    for (const auto& [key, value] : mistyped) {
        auto bad = json;
        bad[key] = value;
        EXPECT_THROW(SyncRecord::fromJson(bad), Json::Error) << key << " " << value.dump();
    }
    auto badNested = json;
    // Strictness reaches into nested objects: metadata without its isSecret key makes the whole
    // record fail.
    badNested["metadata"].erase("isSecret");
    EXPECT_THROW(SyncRecord::fromJson(badNested), Json::Error);
}

TEST(SyncPageTest, AllFourKeysAreRequired) {
    const auto empty = SyncPage::fromJson(Json::parse(R"({"records":[],"boards":[],"cursor":42,"hasMore":false})"));
    EXPECT_TRUE(empty.records.empty());
    EXPECT_TRUE(empty.boards.empty());
    EXPECT_EQ(empty.cursor, 42);
    EXPECT_FALSE(empty.hasMore);

    const SyncPage page{.records = {sample(std::nullopt), sample(ClipPayload::fromText("x"))},
                        .boards = {Pinboard{.id = "B", .name = "Work", .wall = 5}},
                        .cursor = 9,
                        .hasMore = true};
    EXPECT_EQ(SyncPage::fromJson(Json::parse(Json::dump(page.toJson()))), page);

    // Each of the four page keys is required. The cursor must be an integer and records an array,
    // and a board holding only an id is refused.
    for (std::string_view bad : {
             R"({"records":[],"cursor":42,"hasMore":false})",
             R"({"boards":[],"cursor":42,"hasMore":false})",
             R"({"records":[],"boards":[],"hasMore":false})",
             R"({"records":[],"boards":[],"cursor":42})",
             R"({"records":[],"boards":[],"cursor":4.2,"hasMore":false})",
             R"({"records":{},"boards":[],"cursor":42,"hasMore":false})",
             R"({"records":[],"boards":[{"id":"B"}],"cursor":42,"hasMore":false})",
         })
        EXPECT_THROW(SyncPage::fromJson(Json::parse(bad)), Json::Error) << bad;

    // One malformed record among valid ones makes the whole page fail; it is not skipped.
    auto oneBadRecord = page.toJson();
    oneBadRecord["records"][1].erase("deleted");
    EXPECT_THROW(SyncPage::fromJson(oneBadRecord), Json::Error);
}

}  // namespace
}  // namespace quorvel
