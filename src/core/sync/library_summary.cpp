/*
 * Builds a LibrarySummary from an item list and a board list and moves it to and from JSON. The
 * constructor counts items, boards, secret items and recent ordinary bodies. It reduces the item
 * catalogue and the board ids each to one SHA-256 over sorted, NFC-composed lines, so two
 * libraries holding the same ids give the same digests whatever order their lists come in.
 * fromJson requires every field except the recent-body count.
 */
#include "core/sync/library_summary.h"

#include <algorithm>

#include "core/sync/sync_security.h"
#include "core/util/text.h"

namespace quorvel {
namespace {

// Ninety days of 86,400 seconds each; an item is recent when its timestamp is no older than now
// minus this span.
constexpr double kRecentSeconds = 7'776'000;  // 90 days

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Lines in Unicode scalar order of their composed forms (UTF-8 byte order is scalar order), joined
// by line feeds, hashed.
std::string digestOfLines(std::vector<std::string> lines) {
    for (auto& line : lines) {
        // ASCII text is already in composed form, so only lines that contain other bytes go
        // through normalization.
        if (!isAscii(line)) line = Text::nfc(line);
    }
    std::sort(lines.begin(), lines.end());
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The separator goes only between lines, with none at the end: the lines a and b join to
        // a, line feed, b.
        if (i > 0) joined += '\n';
        joined += lines[i];
    }
    return SyncSecurity::hash(joined);
}

}  // namespace

LibrarySummary::LibrarySummary(const std::vector<ClipMetadata>& itemList, const std::vector<Pinboard>& boardList,
                               const Clock& clock)
    : items(static_cast<std::int64_t>(itemList.size())), boards(static_cast<std::int64_t>(boardList.size())) {
    std::int64_t recent = 0;
    std::vector<std::string> catalog;
    catalog.reserve(itemList.size());
    for (const auto& item : itemList) {
        if (item.isSecret) ++secrets;
        // The clock is read once for each item, so a long list can see the clock move. A secret
        // item, or one whose payload is missing, never counts as recent.
        if (!item.isSecret && !item.missingPayload && item.timestamp >= clock.nowSeconds() - kRecentSeconds) ++recent;
        // Each catalogue line is the id, a tab, then the board id. An item with no board gets an
        // empty board part, so moving an item onto or off a board changes the digest.
        catalog.push_back(item.id + "\t" + item.boardID.value_or(""));
    }
    recentOrdinaryBodies = recent;
    catalogSHA256 = digestOfLines(std::move(catalog));
    std::vector<std::string> boardIDs;
    boardIDs.reserve(boardList.size());
    for (const auto& board : boardList) boardIDs.push_back(board.id);
    boardIDsSHA256 = digestOfLines(std::move(boardIDs));
}

Json::Value LibrarySummary::toJson() const {
    Json::Value json{{"items", items},
                     {"boards", boards},
                     {"secrets", secrets},
                     {"catalogSHA256", catalogSHA256},
                     {"boardIDsSHA256", boardIDsSHA256}};
    // Written only when present, so a summary read without the count is written back without it.
    Json::setOptional(json, "recentOrdinaryBodies", recentOrdinaryBodies);
    return json;
}

LibrarySummary LibrarySummary::fromJson(const Json::Value& json) {
    LibrarySummary summary;
    summary.items = Json::requiredInt64(json, "items");
    summary.boards = Json::requiredInt64(json, "boards");
    summary.secrets = Json::requiredInt64(json, "secrets");
    summary.catalogSHA256 = Json::required<std::string>(json, "catalogSHA256");
    summary.boardIDsSHA256 = Json::required<std::string>(json, "boardIDsSHA256");
    summary.recentOrdinaryBodies = Json::optionalInt64(json, "recentOrdinaryBodies");
    return summary;
}

}  // namespace quorvel
