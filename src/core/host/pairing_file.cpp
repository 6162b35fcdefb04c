#include "core/host/pairing_file.h"

#include <cerrno>
#include <system_error>

#include "core/util/error.h"
#include "core/util/files.h"
#include "core/util/json.h"

namespace quorvel::PairingFile {
namespace {

PasteError exists() { return PasteError::storage("Pairing file already exists"); }

}  // namespace

PairingTicket pair(PeerRegistry& registry, const SyncIdentity& identity, const std::filesystem::path& path,
                   const std::string& name, const std::string& host, std::int64_t port, bool allowSecrets) {
    // What the client's reader would refuse is refused before a device exists for it.
    PairingTicket probe(host, port, identity.fingerprint(), "pending", std::string(44, 'A'), name);
    probe.validateDesktop();
    std::error_code ignored;
    if (std::filesystem::symlink_status(path, ignored).type() != std::filesystem::file_type::not_found) throw exists();

    PairingTicket ticket = registry.add(name, host, port, identity.fingerprint(), allowSecrets);
    ticket.certificateDER = identity.certificateDER();
    const std::string text = ticket.toJson().dump();
    const Bytes bytes(text.begin(), text.end());
    try {
        Files::createDirectories(path.parent_path());
        Files::writeNoReplace(path, bytes, 0600);
    } catch (const std::system_error& error) {
        const bool raced = error.code() == std::errc::file_exists;
        try {
            registry.revoke(ticket.peerID);
        } catch (...) {
        }
        // A late failure (the folder's sync) may follow a completed rename: take back only our own file.
        if (!raced) {
            try {
                if (Files::read(path, bytes.size()) == bytes) std::filesystem::remove(path);
            } catch (...) {
            }
        }
        if (raced) throw exists();
        throw;
    }
    return ticket;
}

}  // namespace quorvel::PairingFile
