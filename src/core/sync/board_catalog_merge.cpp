/*
 * Folds the other side's board list into the local catalogue while keeping local changes that
 * still wait to be pushed. Pending boards are first indexed by id, keeping the highest version
 * seen, and local boards are indexed as they stand. Each incoming board is skipped when it is
 * older than the pending change for its id or, with none pending, older than the local board;
 * otherwise it replaces the local board and clears the pending entry. Pending boards that remain
 * are then laid over the local index, and the result is stable-sorted by `order`, so boards with
 * equal order keep first-appearance order.
 */
#include "core/sync/board_catalog_merge.h"

#include <algorithm>
#include <map>
#include <string>

namespace quorvel {
namespace {

// Boards by id, remembering the order in which ids first appeared so the result does not depend on
// the map's ordering.
class BoardIndex {
public:
    Pinboard* find(const std::string& id) {
        auto it = boards_.find(id);
        return it == boards_.end() ? nullptr : &it->second;
    }
    void put(const Pinboard& board) {
        auto [it, inserted] = boards_.insert_or_assign(board.id, board);
        // A replaced board keeps the position of its first appearance.
        if (inserted) order_.push_back(board.id);
    }
    // The id stays in order_; values() skips ids no longer in the map.
    bool erase(const std::string& id) { return boards_.erase(id) > 0; }

    std::vector<Pinboard> values() const {
        std::vector<Pinboard> out;
        out.reserve(boards_.size());
        for (const auto& id : order_) {
            if (auto it = boards_.find(id); it != boards_.end()) out.push_back(it->second);
        }
        return out;
    }

private:
    std::map<std::string, Pinboard> boards_;
    std::vector<std::string> order_;
};

BoardIndex indexPending(const std::vector<Pinboard>& pending) {
    BoardIndex index;
    for (const auto& board : pending) {
        const Pinboard* held = index.find(board.id);
        // A later pending change with an equal version replaces the earlier one.
        if (!held || !(board.version() < held->version())) index.put(board);
    }
    return index;
}

BoardIndex indexLocal(const std::vector<Pinboard>& local) {
    BoardIndex index;
    for (const auto& board : local) index.put(board);
    return index;
}

// Stores `board` unless the same board is already there; says whether it stored it.
bool adopt(BoardIndex& index, const Pinboard& board) {
    const Pinboard* held = index.find(board.id);
    if (held && *held == board) return false;
    index.put(board);
    return true;
}

}  // namespace

BoardCatalogMergeResult BoardCatalogMerge::apply(const std::vector<Pinboard>& local,
                                                 const std::vector<Pinboard>& pending,
                                                 const std::vector<Pinboard>& incoming) {
    BoardIndex pendingIndex = indexPending(pending);
    BoardIndex localIndex = indexLocal(local);
    bool changed = false;

    for (const auto& board : incoming) {
        if (const Pinboard* waiting = pendingIndex.find(board.id)) {
            // An equal version is not skipped: it is taken as the other side confirming the
            // pending change, which is then erased below.
            if (board.version() < waiting->version()) continue;  // the local change is newer
        } else if (const Pinboard* held = localIndex.find(board.id); held && board.version() < held->version()) {
            continue;
        }
        if (adopt(localIndex, board)) changed = true;
        if (pendingIndex.erase(board.id)) changed = true;  // the other side confirmed the change
    }

    std::vector<Pinboard> remaining = pendingIndex.values();
    for (const auto& board : remaining) {
        // Unconfirmed local changes override the catalogue; `changed` is set only where they
        // differ from the held board.
        if (adopt(localIndex, board)) changed = true;
    }

    std::vector<Pinboard> boards = localIndex.values();
    std::stable_sort(boards.begin(), boards.end(),
                     [](const Pinboard& a, const Pinboard& b) { return a.order < b.order; });
    return {std::move(boards), std::move(remaining), changed};
}

}  // namespace quorvel
