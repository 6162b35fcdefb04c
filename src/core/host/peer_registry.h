#pragma once
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/sync/pairing_ticket.h"
#include "core/sync/sync_peer.h"
#include "core/sync/sync_request.h"
#include "core/util/bytes.h"

namespace quorvel {

// The paired devices of this mothership in "sync-peers.sealed": a JSON list of SyncPeer sealed with the
// library key, replaced atomically with mode 0600 from creation. Only token hashes are kept.
//
// Locking: every operation but peers() holds `mutex_` and an exclusive flock on "sync-peers.lock" beside
// the file for its whole read-modify-write, so the application and the command line never overwrite
// each other's changes. peers() takes neither: each write replaces the file whole.
// Failures: read, open and decode errors of the file pass through; nothing is written then.
class PeerRegistry {
public:
    static constexpr const char* fileName = "sync-peers.sealed";
    static constexpr const char* lockFileName = "sync-peers.lock";
    static constexpr std::size_t maxNameCharacters = 100;
    static constexpr std::size_t maxTokenCharacters = 256;

    PeerRegistry(std::filesystem::path root, Bytes key);

    const std::filesystem::path& file() const noexcept { return file_; }

    // The stored list in the order devices were added; empty without a file.
    std::vector<SyncPeer> peers() const;
    // Registers a new device (name cut to 100 characters) and answers its ticket carrying the token in
    // clear and the name as given. When the write fails the device is not left usable: if the new list
    // did reach the disk, the entry is revoked before the error is passed on.
    PairingTicket add(const std::string& name, const std::string& host, std::int64_t port,
                      const std::string& fingerprint, bool allowSecrets);
    // The unrevoked device that the request's version, peer id and token identify, or nothing. The
    // token's hash is always computed and compared, so an unknown id costs what a known one costs.
    std::optional<SyncPeer> authorize(const SyncRequest& request);
    // storage("端末が見つかりません") for an unknown or revoked device.
    void setVaultAccess(const std::string& id, bool enabled);
    // Marks the device revoked; answers whether a device had this id (an unknown id changes nothing).
    bool revoke(const std::string& id);

private:
    class FileLock;
    std::vector<SyncPeer> read() const;
    void save(const std::vector<SyncPeer>& peers);

    std::filesystem::path root_;
    std::filesystem::path file_;
    Bytes key_;
    std::mutex mutex_;
};

}  // namespace quorvel
