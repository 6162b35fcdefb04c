/*
 * Checks how DesktopReplicaState and DesktopPending convert to JSON and back. The state holds a
 * cursor, versions per item id under bases, pending changes, boards and an optional flag for
 * imported local history. toJson writes keys in sorted order, and fromJson rejects missing or
 * mistyped parts while ignoring unknown ones. A pending change gets a fresh upper-case mutation
 * id, and lightCopy cuts a record's text to 240 characters and drops its body.
 */
#include <gtest/gtest.h>

#include "core/sync/desktop_replica_state.h"
#include "core/util/text.h"
#include "core/util/uuid.h"
#include "support/text_fixtures.h"

namespace quorvel {
namespace {

using testing::repeat;

// Text and body carry the same string, so lightCopy cases can tell the cut text from the untouched
// rest; the fractional timestamp must also survive JSON.
SyncRecord sampleRecord(std::string text) {
    SyncRecord record;
    record.metadata.id = "5A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9";
    record.metadata.title = "title";
    record.metadata.text = text;
    record.metadata.timestamp = 1'700'000'000.5;
    record.version = {1'700'000'000'000, 0, "mac"};
    record.sequence = 7;
    record.payload = ClipPayload::fromText(text);
    return record;
}

// A default state has empty maps and cursor 0, and writes localHistoryImported as false; keys
// appear sorted in the dump.
TEST(DesktopReplicaStateTest, NewStateIsWrittenWithSortedKeys) {
    const DesktopReplicaState state;
    EXPECT_EQ(Json::dump(state.toJson()),
              R"({"bases":{},"boards":{},"cursor":0,"localHistoryImported":false,"pending":{}})");
    EXPECT_EQ(DesktopReplicaState::fromJson(Json::parse(Json::dump(state.toJson()))), state);
}

// Bases are inserted B before A, yet the dump puts A first, so map keys come out sorted too. A
// pending change built from a light copy with a base version and intentStored set round-trips, and
// so does one built from a full record.
TEST(DesktopReplicaStateTest, FullStateRoundTrip) {
    DesktopReplicaState state;
    state.cursor = 9'000'000'000;
    state.bases["B-item"] = {1'700'000'000'000, 2, "mac"};
    state.bases["A-item"] = {1'600'000'000'000, 0, "mac"};
    DesktopPending pending(DesktopPending::lightCopy(sampleRecord("text")), SyncVersion{5, 1, "mac"});
    pending.intentStored = true;
    state.pending["A-item"] = pending;
    state.pending["C-item"] = DesktopPending(sampleRecord("new"));
    state.boards["board"] = {3, 0, "legacy"};
    state.localHistoryImported = true;
    const std::string text = Json::dump(state.toJson());
    EXPECT_EQ(DesktopReplicaState::fromJson(Json::parse(text)), state);
    EXPECT_LT(text.find("\"A-item\""), text.find("\"B-item\""));
}

// Only cursor, bases, pending and boards are required, and an unknown key is ignored. An absent
// localHistoryImported stays absent instead of turning false, so it is also left out when written
// back.
TEST(DesktopReplicaStateTest, DecodingIsStrict) {
    const Json::Value sound = Json::parse(R"({"cursor":3,"bases":{"i":{"wall":1,"counter":0,"node":"mac"}},)"
                                          R"("pending":{},"boards":{},"extra":[]})");
    const DesktopReplicaState decoded = DesktopReplicaState::fromJson(sound);
    EXPECT_FALSE(decoded.localHistoryImported.has_value());
    EXPECT_EQ(decoded.bases.at("i"), (SyncVersion{1, 0, "mac"}));
    EXPECT_FALSE(decoded.toJson().contains("localHistoryImported"));

    for (const char* key : {"cursor", "bases", "pending", "boards"}) {
        Json::Value broken = sound;
        broken.erase(key);
        EXPECT_THROW(DesktopReplicaState::fromJson(broken), Json::Error) << "without " << key;
    }
    // Each value has the wrong shape: a fractional cursor, bases as an array, a version without
    // counter, a pending entry with only a mutation id, a board as a number, the flag as text.
    const std::pair<const char*, Json::Value> wrong[] = {
        {"cursor", 1.5},
        {"bases", Json::parse("[]")},
        {"bases", Json::parse(R"({"i":{"wall":1,"node":"mac"}})")},
        {"pending", Json::parse(R"({"i":{"mutationID":"M"}})")},
        {"boards", Json::parse(R"({"b":7})")},
        {"localHistoryImported", "yes"},
    };
    for (const auto& [key, value] : wrong) {
        Json::Value broken = sound;
        broken[key] = value;
        EXPECT_THROW(DesktopReplicaState::fromJson(broken), Json::Error) << key << " = " << value.dump();
    }
}

// A new pending change gets a canonical UUID in upper case, fresh on each construction. Its JSON
// leaves baseVersion out when unset but writes intentStored and attempted as false. Decoding
// without those two leaves them unset; only mutationID and record are required.
TEST(DesktopPendingTest, NewChangeAndItsJson) {
    const DesktopPending pending(sampleRecord("text"));
    EXPECT_TRUE(Uuid::isCanonical(pending.mutationID));
    EXPECT_EQ(pending.mutationID.find_first_of("abcdef"), std::string::npos);
    EXPECT_NE(pending.mutationID, DesktopPending(sampleRecord("text")).mutationID);

    const Json::Value json = pending.toJson();
    EXPECT_FALSE(json.contains("baseVersion"));
    EXPECT_EQ(json.at("intentStored"), false);
    EXPECT_EQ(json.at("attempted"), false);
    EXPECT_EQ(DesktopPending::fromJson(Json::parse(json.dump())), pending);

    Json::Value bare = json;
    bare.erase("intentStored");
    bare.erase("attempted");
    const DesktopPending decoded = DesktopPending::fromJson(bare);
    EXPECT_FALSE(decoded.intentStored.has_value());
    EXPECT_FALSE(decoded.attempted.has_value());
    EXPECT_FALSE(decoded.baseVersion.has_value());
    for (const char* key : {"mutationID", "record"}) {
        Json::Value broken = json;
        broken.erase(key);
        EXPECT_THROW(DesktopPending::fromJson(broken), Json::Error) << "without " << key;
    }
}

// lightCopy keeps the first 240 characters, counting each repeated unit by its characters. So 241
// family emoji become 240, and 130 repeats of a two-character string become 120. Shorter and empty
// text is kept, the body is removed in every case, and all other fields match the full record.
TEST(DesktopPendingTest, LightCopyCutsTextAndDropsBody) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {repeat("a", 1000), repeat("a", 240)},
        {repeat("a", 240), repeat("a", 240)},
        {"short", "short"},
        {"", ""},
        {repeat(testing::kFamilyEmoji, 241), repeat(testing::kFamilyEmoji, 240)},
        {repeat("日本", 130), repeat("日本", 120)},
    };
    for (const auto& c : cases) {
        const SyncRecord full = sampleRecord(c.text);
        const SyncRecord light = DesktopPending::lightCopy(full);
        EXPECT_EQ(light.metadata.text, c.expected) << Text::characterCount(c.text) << " characters";
        EXPECT_FALSE(light.payload);
        SyncRecord rest = light;
        rest.metadata.text = full.metadata.text;
        rest.payload = full.payload;
        EXPECT_EQ(rest, full);  // nothing else changed
    }
}

}  // namespace
}  // namespace quorvel
