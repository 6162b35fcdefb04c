#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/host/peer_registry.h"
#include "core/host/sync_identity.h"
#include "core/sync/pairing_ticket.h"

// Pairing a device: registering it and writing its connection-settings file (plain ticket JSON with the
// certificate, 0600, never over an existing file). Shared by the command line and the application.
namespace quorvel::PairingFile {

// Registers a device named `name` and writes its ticket to `path`. The ticket is validated as a client
// will read it (host, port, name) before anything is registered; an existing file is refused with
// storage("Pairing file already exists") and nothing registered. When the file cannot be written, the
// new device is revoked, a file this call wrote is removed, and the write's error is passed on.
PairingTicket pair(PeerRegistry& registry, const SyncIdentity& identity, const std::filesystem::path& path,
                   const std::string& name, const std::string& host, std::int64_t port, bool allowSecrets);

}  // namespace quorvel::PairingFile
