#pragma once
#include <optional>
#include <string>

#include "core/clip/pinboard.h"
#include "core/sync/sync_version.h"

namespace quorvel {

struct BoardPushReconcileResult {
    std::optional<Pinboard> local;
    std::optional<Pinboard> pending;

    friend bool operator==(const BoardPushReconcileResult&, const BoardPushReconcileResult&) = default;
};

// Settles one board after a change of it was pushed, from the other side's answer.
namespace BoardPushReconcile {

// `sent` is the version that was pushed; `outgoingNode` is stamped on a local board whose push was
// accepted; `accepted` and `authoritative` are the other side's verdict and board, when given.
BoardPushReconcileResult apply(const std::optional<Pinboard>& local, const std::optional<Pinboard>& pending,
                               const SyncVersion& sent, const std::string& outgoingNode,
                               std::optional<bool> accepted, const std::optional<Pinboard>& authoritative);

}  // namespace BoardPushReconcile
}  // namespace quorvel
