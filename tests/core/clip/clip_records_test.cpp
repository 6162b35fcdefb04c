/*
 * Tests the clip records: ClipMetadata defaults, its JSON form, decoding errors and secret alias;
 * PackedClip built from metadata; Pinboard's JSON, sync version, protected name and name
 * validation; and ImportRecord decoding one line of an import stream. Metadata and boards both
 * drop or default their optional keys when read, and they throw Json::Error for any required key
 * that is missing or has the wrong JSON type. Name validation instead refuses with codes, which
 * testing::thrownStorageText reads back.
 */
#include <gtest/gtest.h>

#include "core/clip/import_record.h"
#include "core/clip/packed_clip.h"
#include "core/util/digest.h"
#include "core/util/error.h"
#include "core/util/hex.h"
#include "core/util/text.h"
#include "support/thrown.h"

namespace quorvel {
namespace {

// Sets every field except boardID and credentialFields, which toJson then leaves out. The
// non-ASCII title and the negative board order exercise encoding and signed reads.
ClipMetadata sampleMetadata() {
    return ClipMetadata{.id = "0A1B2C3D-0000-4000-8000-000000000001",
                        .title = "タイトル",
                        .text = "body",
                        .kind = "link",
                        .source = "Editor",
                        .sourceBundle = "org.example.editor",
                        .timestamp = 1700000000.25,
                        .boardID = std::nullopt,
                        .boardOrder = -3,
                        .isSecret = true,
                        .missingPayload = false};
}

// Each default value draws a new canonical upper-case UUID and stamps a current time, so two
// values never share an id; the 1.6e9 bound only checks that the time is plausibly recent.
TEST(ClipMetadataTest, NewValuesGetAFreshIdAndTheCurrentTime) {
    const ClipMetadata a{.boardID = std::nullopt};
    const ClipMetadata b{.boardID = "B"};
    EXPECT_TRUE(Uuid::isCanonical(a.id));
    EXPECT_EQ(a.id, Text::upper(a.id));
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.kind, "text");
    EXPECT_GT(a.timestamp, 1.6e9);
    EXPECT_FALSE(a.isSecret || a.missingPayload);
    EXPECT_FALSE(a.credentialFields.has_value());
}

TEST(ClipMetadataTest, JsonLeavesOutAbsentOptionalsAndRoundTrips) {
    const auto plain = sampleMetadata();
    const auto json = plain.toJson();
    // Ten keys, one for each field the sample sets.
    EXPECT_EQ(json.size(), 10u);
    EXPECT_FALSE(json.contains("boardID"));
    EXPECT_FALSE(json.contains("credentialFields"));
    EXPECT_EQ(ClipMetadata::fromJson(Json::parse(Json::dump(json))), plain);

    auto full = plain;
    full.boardID = "BOARD";
    full.credentialFields = std::vector<std::string>{"api_key", "text"};
    const auto fullJson = full.toJson();
    EXPECT_EQ(fullJson.at("boardID"), "BOARD");
    EXPECT_EQ(fullJson.at("credentialFields"), Json::Value({"api_key", "text"}));
    EXPECT_EQ(ClipMetadata::fromJson(Json::parse(Json::dump(fullJson))), full);

    // A null boardID reads as absent and an unknown key is ignored, so the result equals the
    // record without them.
    auto withNulls = json;
    withNulls["boardID"] = nullptr;
    withNulls["unknown"] = 1;
    EXPECT_EQ(ClipMetadata::fromJson(withNulls), plain);
    // An integral JSON number is accepted for the double timestamp.
    auto wholeTime = json;
    wholeTime["timestamp"] = 1700000000;
    EXPECT_EQ(ClipMetadata::fromJson(wholeTime).timestamp, 1700000000.0);
}

TEST(ClipMetadataTest, DecodingFailsOnAnyMissingOrMistypedRequiredKey) {
    const auto json = sampleMetadata().toJson();
    // Removing any one of the keys written for the sample must fail, so every key toJson writes
    // here is required.
    for (const auto& [key, value] : json.items()) {
        auto missing = json;
        missing.erase(key);
        EXPECT_THROW(ClipMetadata::fromJson(missing), Json::Error) << key;
    }
    // Each pair gives one key a value of the wrong JSON type. Numbers are not read as booleans,
    // 1.5 and true are not read as integers, and the optional keys are type-checked whenever they
    // are present.
    const std::pair<const char*, Json::Value> mistyped[] = {
        {"isSecret", 1},        {"missingPayload", "false"}, {"boardOrder", 1.5},       {"boardOrder", true},
        {"timestamp", "1"},     {"timestamp", true},         {"id", 7},                 {"boardID", 3},
        {"credentialFields", "api_key"}, {"credentialFields", Json::Value({1})},
    };
    for (const auto& [key, value] : mistyped) {
        auto bad = json;
        bad[key] = value;
        EXPECT_THROW(ClipMetadata::fromJson(bad), Json::Error) << key << " " << value.dump();
    }
}

TEST(ClipMetadataTest, SecretAliasIsAPrefixOfTheIdHash) {
    const auto metadata = sampleMetadata();
    // The alias is api- followed by the first six bytes of the SHA-256 of the id in lower-case
    // hex, 4 + 12 = 16 characters, so it depends on the id alone.
    const Bytes hash = Digest::sha256(asBytes(metadata.id));
    const std::string expected = "api-" + Hex::lower(std::span(hash).first(6));
    EXPECT_EQ(metadata.secretAlias(), expected);
    EXPECT_EQ(metadata.secretAlias(), sampleMetadata().secretAlias());
    EXPECT_EQ(metadata.secretAlias().size(), 16u);
    EXPECT_EQ((ClipMetadata{.id = "abc", .boardID = {}}).secretAlias(), "api-ba7816bf8f01");  // SHA-256("abc")
    // A default value has a fresh id and therefore a different alias.
    EXPECT_NE((ClipMetadata{.boardID = {}}).secretAlias(), metadata.secretAlias());
}

TEST(PackedClipTest, APackedRecordHoldsEveryFieldOfItsMetadata) {
    // Field-name counts of 0 and 3 and the two counts at and past 65,536 (2^16) must all survive
    // packing: the packed record compares equal to its metadata, reports every name and gives the
    // metadata back.
    for (const std::size_t names : {std::size_t{0}, std::size_t{3}, std::size_t{65'536}, std::size_t{70'000}}) {
        SCOPED_TRACE(names);
        ClipMetadata metadata = sampleMetadata();
        metadata.boardID = "board";
        auto& fields = metadata.credentialFields.emplace();
        for (std::size_t i = 0; i < names; ++i) fields.push_back("field_" + std::to_string(i));
        const SharedClip packed = PackedClip::make(metadata);
        EXPECT_TRUE(*packed == metadata);
        EXPECT_EQ(packed->credentialFields.size(), names);
        EXPECT_EQ(packed->metadata(), metadata);
    }
}

TEST(PinboardTest, MissingOptionalsReadAsZeroAndAreAllWrittenAgain) {
    // A board with only id and name reads order, color, wall and counter as 0 and node as empty,
    // and version() reports the empty node as legacy. toJson then writes all seven keys back,
    // sorted.
    const auto board = Pinboard::fromJson(Json::parse(R"({"id":"B1","name":"Work"})"));
    EXPECT_EQ(board, (Pinboard{.id = "B1", .name = "Work"}));
    EXPECT_EQ(board.version(), (SyncVersion{0, 0, "legacy"}));
    const auto json = board.toJson();
    EXPECT_EQ(Json::dump(json), R"({"color":0,"counter":0,"id":"B1","name":"Work","node":"","order":0,"wall":0})");

    const Pinboard full{.id = "B2", .name = "Ideas", .order = -1, .color = 4, .wall = 1000, .counter = 2, .node = "peer"};
    EXPECT_EQ(Pinboard::fromJson(full.toJson()), full);
    // A missing id or name, a fractional order, a string wall and a numeric node are each refused.
    for (std::string_view bad : {R"({"name":"x"})", R"({"id":"x"})", R"({"id":"x","name":"y","order":1.5})",
                                 R"({"id":"x","name":"y","wall":"1"})", R"({"id":"x","name":"y","node":1})"})
        EXPECT_THROW(Pinboard::fromJson(Json::parse(bad)), Json::Error) << bad;
}

TEST(PinboardTest, VersionReadsAndWritesTheThreeFields) {
    Pinboard board{.name = "Work"};
    EXPECT_TRUE(Uuid::isCanonical(board.id));
    // setVersion stores wall, counter and node into the three fields as given.
    board.setVersion({1234, 5, "mac"});
    EXPECT_EQ(board.wall, 1234);
    EXPECT_EQ(board.counter, 5);
    EXPECT_EQ(board.node, "mac");
    EXPECT_EQ(board.version(), (SyncVersion{1234, 5, "mac"}));
    board.setVersion({1, 0, ""});  // written as it is; only reading substitutes
    EXPECT_EQ(board.node, "");
    EXPECT_EQ(board.version().node, "legacy");
}

TEST(PinboardTest, OnlyTheTrimmedThreeLettersNameTheVaultBoard) {
    // A name is protected when, after white space is trimmed from both ends, it upper-cases to
    // API; inner spaces, extra letters and the empty name do not count.
    const std::pair<const char*, bool> cases[] = {
        {"API", true},       {"api", true},     {"aPi", true},       {"  API  ", true},  {"\nAPI\n", true},
        {"\tapi\r\n", true}, {"API keys", false}, {"A PI", false},   {"APIs", false},    {"", false},
        {"ap\xC4\xB1", true},  // dotless i upper-cases to I
    };
    for (const auto& [name, reserved] : cases) {
        EXPECT_EQ(Pinboard::isProtectedName(name), reserved) << name;
        EXPECT_EQ((Pinboard{.name = name}).isProtected(), reserved) << name;
    }
}

TEST(PinboardTest, ValidatedNameTrimsAndRefuses) {
    std::string hundredEmoji;
    // Each emoji here is four bytes, so 100 of them are accepted although they take 400 bytes: the
    // length limit does not count bytes.
    for (int i = 0; i < 100; ++i) hundredEmoji += "\xF0\x9F\x98\x80";
    const std::pair<std::string, std::string> accepted[] = {
        {"  Work  ", "Work"},
        {"\n日本語\t", "日本語"},
        {std::string(100, 'x'), std::string(100, 'x')},
        {hundredEmoji, hundredEmoji},
        {"API keys", "API keys"},
    };
    for (const auto& [name, result] : accepted) EXPECT_EQ(Pinboard::validatedName(name), result) << name;

    // Blank after trimming gives blank_board_name, and more than 100 characters after trimming
    // gives invalid_import. A name that trims to API gives protected_board, while API keys is
    // accepted.
    const std::pair<std::string, const char*> refused[] = {
        {"", "blank_board_name"},
        {" \n\t ", "blank_board_name"},
        {std::string(101, 'x'), "invalid_import"},
        {" " + std::string(101, 'x') + " ", "invalid_import"},
        {hundredEmoji + "a", "invalid_import"},
        {" api", "protected_board"},
        {"API\n", "protected_board"},
    };
    for (const auto& [name, code] : refused)
        EXPECT_EQ(testing::thrownStorageText([&] { Pinboard::validatedName(name); }), code) << name;
}

TEST(ImportRecordTest, ReadsEachKindOfLine) {
    // A board line sets only board; metadata, parts and both counts stay empty.
    const auto board = ImportRecord::fromJson(Json::parse(R"({"record":"board","board":{"id":"B","name":"Work"}})"));
    EXPECT_EQ(board.record, "board");
    ASSERT_TRUE(board.board.has_value());
    EXPECT_EQ(board.board->name, "Work");
    EXPECT_FALSE(board.metadata || board.parts || board.itemCount || board.boardCount);

    // An item line carries a metadata object and the parts array taken from a payload's JSON.
    Json::Value itemJson{{"record", "item"}, {"metadata", sampleMetadata().toJson()}, {"parts", ClipPayload::fromText("x").toJson()["parts"]}};
    const auto item = ImportRecord::fromJson(itemJson);
    EXPECT_EQ(item.metadata, sampleMetadata());
    EXPECT_EQ(item.parts, ClipPayload::fromText("x").parts);
    EXPECT_FALSE(item.board.has_value());

    // An end line reads both counts, zero included, and ignores the extra note key.
    const auto end = ImportRecord::fromJson(Json::parse(R"({"record":"end","itemCount":3,"boardCount":0,"note":"x"})"));
    EXPECT_EQ(end.itemCount, 3);
    EXPECT_EQ(end.boardCount, 0);

    // Kinds and missing members are the stream reader's to judge; the line itself decodes.
    const auto odd = ImportRecord::fromJson(Json::parse(R"({"record":"other","metadata":null})"));
    EXPECT_EQ(odd.record, "other");
    EXPECT_FALSE(odd.metadata.has_value());

    // Decoding still fails when record is missing or is not a string, or when a member that is
    // present is malformed: a board without a name, metadata lacking required keys, a part without
    // types, or a fractional count.
    for (std::string_view bad : {R"({})", R"({"record":1})", R"({"record":"board","board":{"id":"B"}})",
                                 R"({"record":"item","metadata":{"id":"x"}})", R"({"record":"item","parts":[{}]})",
                                 R"({"record":"end","itemCount":1.5})"})
        EXPECT_THROW(ImportRecord::fromJson(Json::parse(bad)), Json::Error) << bad;
}

}  // namespace
}  // namespace quorvel
