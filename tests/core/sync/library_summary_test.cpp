/*
 * Checks LibrarySummary, built from item metadata, boards and a clock. It counts items, boards,
 * secret items and recent items that hold a body, and hashes two sorted lists. The catalogue hash
 * covers one id-tab-board line per item, and the board hash covers the board ids, each list sorted
 * and joined by newlines. In JSON the recent-body count is optional, while every other field is
 * required.
 */
#include <gtest/gtest.h>

#include "core/sync/library_summary.h"
#include "core/sync/sync_security.h"

namespace quorvel {
namespace {

// The clock reads milliseconds while timestamps are in seconds; 1'700'000'000'000 ms equals kNow.
constexpr std::int64_t kNowMillis = 1'700'000'000'000;
constexpr double kNow = 1'700'000'000;
// Ninety days in seconds, 90 × 86'400.
constexpr double kNinetyDays = 7'776'000;

// Timestamp defaults to now, so a plain item counts as recent.
ClipMetadata item(const std::string& id, std::optional<std::string> boardID = std::nullopt, double timestamp = kNow) {
    ClipMetadata metadata;
    metadata.id = id;
    metadata.boardID = std::move(boardID);
    metadata.timestamp = timestamp;
    return metadata;
}

Pinboard board(const std::string& id, const std::string& name = "board") {
    Pinboard pinboard;
    pinboard.id = id;
    pinboard.name = name;
    return pinboard;
}

// With nothing to list, both hashes cover the empty text rather than being left empty.
TEST(LibrarySummaryTest, EmptyLibraryHashesTheEmptyText) {
    ManualClock clock(kNowMillis);
    const LibrarySummary summary({}, {}, clock);
    const std::string emptyHash = SyncSecurity::hash("");
    EXPECT_EQ(summary.items, 0);
    EXPECT_EQ(summary.boards, 0);
    EXPECT_EQ(summary.secrets, 0);
    EXPECT_EQ(summary.recentOrdinaryBodies, 0);
    EXPECT_EQ(summary.catalogSHA256, emptyHash);
    EXPECT_EQ(summary.boardIDsSHA256, emptyHash);
}

// One item without a board gives the line B plus a tab. Two items sort to A with board X, then B,
// joined by a newline with none at the end; boards 2 and 1 hash as 1, newline, 2.
TEST(LibrarySummaryTest, CatalogueIsSortedIdTabBoardLines) {
    ManualClock clock(kNowMillis);
    const LibrarySummary one({item("B")}, {}, clock);
    EXPECT_EQ(one.catalogSHA256, SyncSecurity::hash("B\t"));
    const LibrarySummary two({item("B"), item("A", "X")}, {board("2"), board("1")}, clock);
    EXPECT_EQ(two.catalogSHA256, SyncSecurity::hash("A\tX\nB\t"));
    EXPECT_EQ(two.boardIDsSHA256, SyncSecurity::hash("1\n2"));
    // Order of the input does not matter; board names and item titles do not enter.
    auto renamedItem = item("A", "X");
    renamedItem.title = "renamed";
    const LibrarySummary reordered({item("B"), renamedItem}, {board("1", "other"), board("2")}, clock);
    EXPECT_EQ(reordered, two);
    // Moving an item to another board changes the catalogue and nothing else.
    const LibrarySummary moved({item("B"), item("A", "Y")}, {board("2"), board("1")}, clock);
    EXPECT_NE(moved.catalogSHA256, two.catalogSHA256);
    EXPECT_EQ(moved.boardIDsSHA256, two.boardIDsSHA256);
    EXPECT_EQ(moved.items, two.items);
}

// Only items that are neither secret nor missing their body, and at most ninety days old, count as
// recent. The item at exactly now minus ninety days counts and the one a day older does not. The
// secret and missing items are excluded though current, leaving 2 of 5.
TEST(LibrarySummaryTest, CountsSecretsAndRecentOrdinaryBodies) {
    ManualClock clock(kNowMillis);
    auto secret = item("S");
    secret.isSecret = true;
    auto missing = item("M");
    missing.missingPayload = true;
    const LibrarySummary summary({item("recent"), item("boundary", std::nullopt, kNow - kNinetyDays),
                                  item("old", std::nullopt, kNow - kNinetyDays - 86'400), secret, missing},
                                 {}, clock);
    EXPECT_EQ(summary.items, 5);
    EXPECT_EQ(summary.secrets, 1);
    EXPECT_EQ(summary.recentOrdinaryBodies, 2);
}

// recentOrdinaryBodies may be absent; it stays absent through decoding and is then not written,
// while each other key is required.
TEST(LibrarySummaryTest, JsonKeepsAnAbsentBodyCountAbsent) {
    ManualClock clock(kNowMillis);
    const LibrarySummary built({item("A")}, {board("B")}, clock);
    EXPECT_EQ(LibrarySummary::fromJson(built.toJson()), built);
    auto json = built.toJson();
    json.erase("recentOrdinaryBodies");
    const auto decoded = LibrarySummary::fromJson(json);
    EXPECT_FALSE(decoded.recentOrdinaryBodies.has_value());
    EXPECT_FALSE(decoded.toJson().contains("recentOrdinaryBodies"));
    for (const char* key : {"items", "boards", "secrets", "catalogSHA256", "boardIDsSHA256"}) {
        auto incomplete = built.toJson();
        incomplete.erase(key);
        EXPECT_THROW(LibrarySummary::fromJson(incomplete), Json::Error) << key;
    }
}

}  // namespace
}  // namespace quorvel
