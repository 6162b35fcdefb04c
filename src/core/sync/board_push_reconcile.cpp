/*
 * Settles one board's local copy and pending change after a push answer. When another change than
 * the one sent waits, both are returned untouched. An authoritative board wins if the local board
 * was the one sent, is absent, or is older, and the pending change is cleared. An acceptance keeps
 * the local board and clears the pending change; any other answer changes nothing.
 */
#include "core/sync/board_push_reconcile.h"

namespace quorvel {

BoardPushReconcileResult BoardPushReconcile::apply(const std::optional<Pinboard>& local,
                                                   const std::optional<Pinboard>& pending, const SyncVersion& sent,
                                                   const std::string& outgoingNode, std::optional<bool> accepted,
                                                   const std::optional<Pinboard>& authoritative) {
    // Another change than the one sent waits: the answer settles nothing of it.
    if (pending && pending->version() != sent) return {local, pending};

    const bool localWasSent = pending && local && local->version() == sent;
    if (authoritative) {
        const bool takeTheirs = localWasSent || !local || local->version() < authoritative->version();
        return {takeTheirs ? authoritative : local, std::nullopt};
    }
    if (accepted == true) {
        std::optional<Pinboard> settled = local;
        // Only the board that was actually sent is restamped, keeping its wall and counter but
        // taking outgoingNode.
        if (localWasSent) settled->setVersion(SyncVersion{sent.wall, sent.counter, outgoingNode});
        return {settled, std::nullopt};
    }
    return {local, pending};
}

}  // namespace quorvel
