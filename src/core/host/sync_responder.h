#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "core/host/peer_registry.h"
#include "core/host/request_screen.h"
#include "core/platform/image_codec.h"
#include "core/store/clip_store.h"
#include "core/sync/sync_request.h"
#include "core/sync/sync_response.h"
#include "core/util/clock.h"

namespace quorvel {

// The mothership's answer to one decoded request: authorisation against the peer registry, the
// method against the clip store, and every failure mapped to an error code. No sockets here; the
// server calls respond() from its worker pool, several requests at once.
//
// Shared state: the vault gate (an atomic flag) admits one protected-body request at a time; a second
// one is answered "vault_busy" at once. The prompt behind a protected body is bounded: after
// `promptLimit` the gate is released and the request fails, while the prompt itself ends on its own.
class SyncResponder {
public:
    struct Options {
        std::chrono::milliseconds promptLimit{std::chrono::seconds(100)};
    };

    static constexpr std::int64_t pageSize = 100;
    static constexpr std::int64_t searchSize = 100;
    static constexpr std::size_t maxBodiesIDs = 32;
    static constexpr std::size_t maxFingerprintIDs = 32;
    static constexpr std::size_t recordTextCharacters = 2048;
    static constexpr double bodyAgeWindowSeconds = 7'776'000;
    static constexpr std::size_t bodiesAllowance = 1024;
    static constexpr std::size_t bodiesSoftTotal = 8'388'608;
    static constexpr std::size_t maxPushTextBytes = 2'097'152;
    static constexpr std::size_t maxPushTitleCharacters = 300;
    static constexpr std::size_t maxBoardNameCharacters = 100;
    static constexpr std::size_t maxPushParts = 128;
    static constexpr std::size_t maxPushBodyBytes = 33'554'432;

    // `codec` may be null: previews are then unavailable.
    SyncResponder(std::shared_ptr<ClipStore> store, std::shared_ptr<PeerRegistry> peers,
                  std::shared_ptr<const ImageCodec> codec, Options options, const Clock& clock = Clock::system());
    SyncResponder(std::shared_ptr<ClipStore> store, std::shared_ptr<PeerRegistry> peers,
                  std::shared_ptr<const ImageCodec> codec = nullptr)
        : SyncResponder(std::move(store), std::move(peers), std::move(codec), Options{}) {}

    // Called on the responding thread after a pushed dictionary changed the local one. Set it before
    // the first request.
    std::function<void()> dictionaryChanged;

    // Before a frame is decoded: nothing when the registry authorises its credentials, else the answer
    // respond() would give such a request ("unauthorized_peer", or "operation_failed" when the registry
    // cannot be read). respond() still authorises the decoded request: a device may be revoked meanwhile.
    // Never throws.
    std::optional<SyncResponse> admit(const RequestCredentials& credentials);
    // Never throws; every failure is a response with `ok` false.
    SyncResponse respond(const SyncRequest& request);

private:
    void run(const SyncRequest& request, const SyncPeer& peer, SyncResponse& response);
    void bodies(const SyncRequest& request, SyncResponse& response);
    void protectedPayload(const SyncRequest& request, SyncResponse& response);
    void push(const SyncRequest& request, const SyncPeer& peer, SyncResponse& response);

    std::shared_ptr<ClipStore> store_;
    std::shared_ptr<PeerRegistry> peers_;
    std::shared_ptr<const ImageCodec> codec_;
    Options options_;
    const Clock& clock_;
    std::atomic<bool> vaultBusy_{false};
};

}  // namespace quorvel
