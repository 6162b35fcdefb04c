#include "core/host/peer_registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/crypto/cipher.h"
#include "core/crypto/contexts.h"
#include "core/sync/sync_security.h"
#include "core/util/base64.h"
#include "core/util/digest.h"
#include "core/util/error.h"
#include "core/util/files.h"
#include "core/util/json.h"
#include "core/util/text.h"
#include "core/util/uuid.h"

namespace quorvel {

// An exclusive flock on the registry's lock file, held between processes for one read-modify-write.
class PeerRegistry::FileLock {
public:
    explicit FileLock(const std::filesystem::path& path) {
        Files::createDirectories(path.parent_path());
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) throw Files::Error(errno, std::generic_category(), "open " + path.string());
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd_);
            throw Files::Error(error, std::generic_category(), "lock " + path.string());
        }
    }
    ~FileLock() {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

PeerRegistry::PeerRegistry(std::filesystem::path root, Bytes key)
    : root_(std::move(root)), file_(root_ / fileName), key_(std::move(key)) {}

std::vector<SyncPeer> PeerRegistry::read() const {
    const std::optional<Bytes> sealed = Files::read(file_);
    if (!sealed) return {};
    const Bytes plain = Cipher::open(*sealed, key_, CipherContext::kPeerRegistry);
    const Json::Value list = Json::parse(plain);
    if (!list.is_array()) throw Json::Error("peer registry is not a list");
    std::vector<SyncPeer> peers;
    peers.reserve(list.size());
    for (const Json::Value& entry : list) peers.push_back(SyncPeer::fromJson(entry));
    return peers;
}

void PeerRegistry::save(const std::vector<SyncPeer>& peers) {
    Json::Value list = Json::Value::array();
    for (const SyncPeer& peer : peers) list.push_back(peer.toJson());
    const std::string text = list.dump();
    const Bytes sealed =
        Cipher::seal(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), key_,
                     CipherContext::kPeerRegistry);
    Files::createDirectories(root_);
    Files::writeAtomic(file_, sealed);
}

std::vector<SyncPeer> PeerRegistry::peers() const { return read(); }

PairingTicket PeerRegistry::add(const std::string& name, const std::string& host, std::int64_t port,
                                const std::string& fingerprint, bool allowSecrets) {
    std::lock_guard guard(mutex_);
    FileLock lock(root_ / lockFileName);
    const std::string token = Base64::encode(Digest::randomBytes(32));
    const std::string id = Uuid::randomLower();
    std::vector<SyncPeer> list = read();
    list.push_back(SyncPeer{id, Text::prefixCharacters(name, maxNameCharacters), SyncSecurity::hash(token),
                            allowSecrets, false});
    try {
        save(list);
    } catch (...) {
        // The rename may have landed before a later step failed: never leave a working entry whose
        // ticket nobody received.
        try {
            std::vector<SyncPeer> stored = read();
            for (SyncPeer& peer : stored) {
                if (peer.id == id && !peer.revoked) {
                    peer.revoked = true;
                    save(stored);
                    break;
                }
            }
        } catch (...) {
        }
        throw;
    }
    return PairingTicket(host, port, fingerprint, id, token, name);
}

std::optional<SyncPeer> PeerRegistry::authorize(const SyncRequest& request) {
    // Writers replace the file whole, so a read needs no file lock to see one complete list.
    std::lock_guard guard(mutex_);
    if (request.version != 1) return std::nullopt;
    if (Text::exceedsCharacters(request.token, maxTokenCharacters)) return std::nullopt;
    const std::vector<SyncPeer> list = read();
    const SyncPeer* found = nullptr;
    for (const SyncPeer& peer : list) {
        if (peer.id == request.peerID && !peer.revoked) {
            found = &peer;
            break;
        }
    }
    // Hash and compare whether or not the id is known, so the answer's timing tells nothing.
    static const std::string unknownHash(64, '0');
    const std::string presented = SyncSecurity::hash(request.token);
    const bool equal = SyncSecurity::constantTimeEqual(found ? found->tokenHash : unknownHash, presented);
    if (!found || !equal) return std::nullopt;
    return *found;
}

void PeerRegistry::setVaultAccess(const std::string& id, bool enabled) {
    std::lock_guard guard(mutex_);
    FileLock lock(root_ / lockFileName);
    std::vector<SyncPeer> list = read();
    for (SyncPeer& peer : list) {
        if (peer.id == id && !peer.revoked) {
            peer.canRequestSecrets = enabled;
            save(list);
            return;
        }
    }
    throw PasteError::storage("端末が見つかりません");
}

bool PeerRegistry::revoke(const std::string& id) {
    std::lock_guard guard(mutex_);
    FileLock lock(root_ / lockFileName);
    std::vector<SyncPeer> list = read();
    for (SyncPeer& peer : list) {
        if (peer.id == id) {
            peer.revoked = true;
            save(list);
            return true;
        }
    }
    return false;
}

}  // namespace quorvel
