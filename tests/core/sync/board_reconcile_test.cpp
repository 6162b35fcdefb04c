/*
 * Table tests for two pure functions of board sync. The catalog merge folds incoming peer boards
 * and pending local changes into the local list. The push reconcile settles one board after a
 * push, given the peer's verdict and any authoritative copy. Each case is checked under a scoped
 * trace that names it. Boards compare by value, so every field, node included, matters. Remaining
 * pending changes are sorted by id before comparing, so their order is not tested.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/sync/board_catalog_merge.h"
#include "core/sync/board_push_reconcile.h"

namespace quorvel {
namespace {

// The version is wall with counter 0 and the given node; color is fixed at 2, so only id, order,
// wall, name and node vary between cases.
Pinboard board(std::string id, std::int64_t order, std::int64_t wall, std::string name = "Work",
               std::string node = "mac") {
    return Pinboard{.id = std::move(id), .name = std::move(name), .order = order, .color = 2, .wall = wall,
                    .counter = 0, .node = std::move(node)};
}

// Sorting by id makes pending lists comparable whatever order the merge returns them in.
std::vector<Pinboard> byID(std::vector<Pinboard> boards) {
    std::sort(boards.begin(), boards.end(), [](const Pinboard& a, const Pinboard& b) { return a.id < b.id; });
    return boards;
}

TEST(BoardCatalogMergeTest, Table) {
    struct Case {
        const char* what;
        std::vector<Pinboard> local, pending, incoming;
        std::vector<Pinboard> boards, remaining;
        bool changed;
    };
    // a5, a6 and a7 are one board at rising wall values; b5 and c5 are other boards, and c5 sorts
    // first by order.
    const Pinboard a5 = board("A", 1, 5), a6 = board("A", 1, 6), a7 = board("A", 1, 7);
    const Pinboard b5 = board("B", 2, 5), c5 = board("C", 0, 5);
    // Worked cases: local a5, pending a7 and incoming a6 yield a7 and keep a7 pending, since it is
    // newer than what arrived. With local a7, pending a5 and incoming a6, the incoming a6 replaces
    // the local a7 and the pending change is dropped. Among equal versions the later entry stays,
    // and dropping a pending change alone sets changed.
    const Case cases[] = {
        {"nothing at all", {}, {}, {}, {}, {}, false},
        {"local only: duplicates dropped, last kept, sorted by order",
         {board("B", 2, 1), board("A", 1, 1, "first"), board("A", 1, 1, "second")}, {}, {},
         {board("A", 1, 1, "second"), board("B", 2, 1)}, {}, false},
        {"incoming equal to local", {a5}, {}, {a5}, {a5}, {}, false},
        {"incoming newer than local", {a5}, {}, {a6}, {a6}, {}, true},
        {"incoming older than local", {a6}, {}, {a5}, {a6}, {}, false},
        {"incoming of an unknown board", {a5}, {}, {c5}, {c5, a5}, {}, true},
        {"incoming confirms a pending change already held", {a6}, {a6}, {a6}, {a6}, {}, true},
        {"pending newer than incoming is laid over the local board", {a5}, {a7}, {a6}, {a7}, {a7}, true},
        {"pending not newer: incoming adopted though local is newer", {a7}, {a5}, {a6}, {a6}, {}, true},
        {"second incoming of an id adopted", {}, {}, {a5, a6}, {a6}, {}, true},
        {"second incoming older than the first is skipped", {}, {}, {a6, a5}, {a6}, {}, true},
        {"pending duplicates: the greater version stays", {a5}, {a7, a6}, {}, {a7}, {a7}, true},
        {"pending duplicates of equal version: the later stays", {a5},
         {board("A", 1, 7, "one"), board("A", 1, 7, "two")}, {}, {board("A", 1, 7, "two")},
         {board("A", 1, 7, "two")}, true},
        {"pending of a board not held here", {b5}, {c5}, {}, {c5, b5}, {c5}, true},
        {"pending equal to local changes nothing", {a5}, {a5}, {}, {a5}, {a5}, false},
        {"empty node and legacy: same version, different boards", {board("A", 1, 5, "Work", "")}, {},
         {board("A", 1, 5, "Work", "legacy")}, {board("A", 1, 5, "Work", "legacy")}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const BoardCatalogMergeResult result = BoardCatalogMerge::apply(c.local, c.pending, c.incoming);
        EXPECT_EQ(result.boards, c.boards);
        EXPECT_EQ(byID(result.remainingPending), byID(c.remaining));
        EXPECT_EQ(result.changed, c.changed);
    }
}

// Orders may be negative. C takes its incoming order 2, so the result is B (-1), D (0), C (2), A
// (3).
TEST(BoardCatalogMergeTest, BoardsComeOutByAscendingOrder) {
    const std::vector<Pinboard> local{board("A", 3, 1), board("B", -1, 1), board("C", 10, 1)};
    const std::vector<Pinboard> incoming{board("D", 0, 1), board("C", 2, 2)};
    const auto result = BoardCatalogMerge::apply(local, {}, incoming);
    std::vector<std::string> ids;
    for (const auto& b : result.boards) ids.push_back(b.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"B", "D", "C", "A"}));
}

TEST(BoardPushReconcileTest, Table) {
    struct Case {
        const char* what;
        std::optional<Pinboard> local, pending;
        SyncVersion sent;
        std::optional<bool> accepted;
        std::optional<Pinboard> authoritative;
        std::optional<Pinboard> newLocal, newPending;
    };
    const SyncVersion sent{5, 0, "mac"};
    const Pinboard sentBoard = board("A", 1, 5, "Renamed");
    const Pinboard newer = board("A", 1, 8, "Newer");
    const Pinboard theirs = board("A", 4, 7, "Theirs", "host");
    const Pinboard oldTheirs = board("A", 4, 3, "Old", "host");
    // stamped is the sent board carrying the node passed as "peer-1" below.
    Pinboard stamped = sentBoard;
    stamped.node = "peer-1";
    // When pending is no longer the sent board, both stay as they are. An authoritative copy
    // replaces a local board equal to the sent one even when older (oldTheirs at wall 3 over wall
    // 5), but a different local board yields only to a newer copy. Acceptance stamps the node and
    // clears pending, while refusal or no verdict without a copy keeps both. An empty node
    // compares as legacy.
    const Case cases[] = {
        {"another change waits", newer, newer, sent, true, theirs, newer, newer},
        {"another change waits, refused", sentBoard, newer, sent, false, std::nullopt, sentBoard, newer},
        {"accepted: the sent board is stamped", sentBoard, sentBoard, sent, true, std::nullopt, stamped, std::nullopt},
        {"accepted, local moved on without a pending change", newer, sentBoard, sent, true, std::nullopt, newer,
         std::nullopt},
        {"accepted without a pending change", sentBoard, std::nullopt, sent, true, std::nullopt, sentBoard,
         std::nullopt},
        {"authoritative replaces the sent board", sentBoard, sentBoard, sent, true, oldTheirs, oldTheirs,
         std::nullopt},
        {"authoritative, even when refused", sentBoard, sentBoard, sent, false, oldTheirs, oldTheirs, std::nullopt},
        {"authoritative, nothing held here", std::nullopt, sentBoard, sent, std::nullopt, theirs, theirs,
         std::nullopt},
        {"authoritative newer than an unsent local board", board("A", 1, 6), sentBoard, sent, std::nullopt, theirs,
         theirs, std::nullopt},
        {"authoritative older than an unsent local board", newer, sentBoard, sent, std::nullopt, theirs, newer,
         std::nullopt},
        {"refused", sentBoard, sentBoard, sent, false, std::nullopt, sentBoard, sentBoard},
        {"no verdict", sentBoard, sentBoard, sent, std::nullopt, std::nullopt, sentBoard, sentBoard},
        {"an empty node reads as legacy", board("A", 1, 5, "Work", ""), board("A", 1, 5, "Work", ""),
         SyncVersion{5, 0, "legacy"}, true, std::nullopt, board("A", 1, 5, "Work", "peer-1"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // "peer-1" is the node stamped onto an accepted board.
        const auto result = BoardPushReconcile::apply(c.local, c.pending, c.sent, "peer-1", c.accepted, c.authoritative);
        EXPECT_EQ(result.local, c.newLocal);
        EXPECT_EQ(result.pending, c.newPending);
    }
}

}  // namespace
}  // namespace quorvel
