#pragma once
#include <vector>

#include "core/clip/pinboard.h"

namespace quorvel {

struct BoardCatalogMergeResult {
    std::vector<Pinboard> boards;            // the new local catalogue, by ascending order
    std::vector<Pinboard> remainingPending;  // local changes still unconfirmed
    bool changed = false;                    // a board was adopted or a pending change confirmed
};

// Folds the other side's board catalogue into the local one without losing local board changes
// that still wait to be pushed.
namespace BoardCatalogMerge {

BoardCatalogMergeResult apply(const std::vector<Pinboard>& local, const std::vector<Pinboard>& pending,
                              const std::vector<Pinboard>& incoming);

}  // namespace BoardCatalogMerge
}  // namespace quorvel
