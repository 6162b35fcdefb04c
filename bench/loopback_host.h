/*
 * One process-wide server identity backs both the in-process server and its registry entry.
 * LoopbackHost fills a fresh SQLite library in a temp folder, registers one device, and starts a
 * SyncServer on an ephemeral loopback port. LoopbackConnection opens plain TCP to a given port and
 * then a TLS 1.3 session on it. exchange frames one request, writes it and reads a 4-byte header
 * followed by the body whose length that header gives. The host's destructor stops the server
 * before the store it serves goes and then deletes the folder.
 */
#pragma once
// The sync server on loopback over a library and a registry with one device, and a TLS 1.3 client of it:
// what the host benchmarks share.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "core/host/peer_registry.h"
#include "core/host/sync_identity.h"
#include "core/host/sync_responder.h"
#include "core/store/clip_store.h"
#include "core/sync/sync_request.h"
#include "core/sync/sync_response.h"
#include "core/sync/sync_security.h"
#include "core/util/digest.h"
#include "core/util/uuid.h"
#include "net/sync_server.h"
#include "no_vault.h"

namespace quorvel::bench {

// Built on first call and then shared; each call after that returns the same object. The generated
// archive is imported back, and a non-zero import result throws. A throwing initializer leaves the
// static uninitialised, so the next call tries again.
inline const SyncIdentity& serverIdentity() {
    static const SyncIdentity made = [] {
        const SyncIdentity::Archive archive = SyncIdentity::generate();
        std::optional<SyncIdentity> imported;
        if (SyncIdentity::importArchive(archive.pkcs12, archive.password, &imported) != 0) throw std::runtime_error("import");
        return std::move(*imported);
    }();
    return made;
}

// The request's JSON text is framed as raw bytes; answer reads the reply with the matching 4-byte
// header.
inline Bytes frameOf(const SyncRequest& request) {
    const std::string text = request.toJson().dump();
    return SyncSecurity::frame(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// One TLS 1.3 connection to the loopback server.
class LoopbackConnection {
public:
    explicit LoopbackConnection(int port) {
        // One client context for every connection, created on first construction and never freed;
        // a server offering nothing above TLS 1.2 fails the handshake.
        static SSL_CTX* context = [] {
            SSL_CTX* made = SSL_CTX_new(TLS_client_method());
            SSL_CTX_set_min_proto_version(made, TLS1_3_VERSION);
            return made;
        }();
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        // A constructor that throws runs no destructor, so the socket is closed here by hand.
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            throw std::runtime_error("connect");
        }
        // Without it the request waits behind the handshake's last segment for a delayed ACK (40 ms).
        const int on = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ssl_ = SSL_new(context);
        SSL_set_fd(ssl_, fd_);
        const int result = SSL_connect(ssl_);
        if (result != 1) {
            const int error = SSL_get_error(ssl_, result);
            // Same reason as above: both the SSL object and the socket are released before
            // throwing.
            SSL_free(ssl_);
            ::close(fd_);
            // The message carries the SSL error code, errno and the first queued OpenSSL error.
            throw std::runtime_error("handshake " + std::to_string(error) + " errno " + std::to_string(errno) + " " +
                                     ERR_error_string(ERR_get_error(), nullptr));
        }
    }
    ~LoopbackConnection() {
        SSL_free(ssl_);
        ::close(fd_);
    }
    LoopbackConnection(const LoopbackConnection&) = delete;
    LoopbackConnection& operator=(const LoopbackConnection&) = delete;

    // Writes in chunks of at most 1 MiB, so the int length never overflows; 2.5 MiB goes as 1 MiB,
    // 1 MiB and 0.5 MiB. The first failing write returns false, and whatever was already sent
    // stays sent.
    bool send(std::span<const std::uint8_t> bytes) {
        for (std::size_t sent = 0; sent < bytes.size();) {
            const int n = SSL_write(ssl_, bytes.data() + sent, static_cast<int>(std::min<std::size_t>(bytes.size() - sent, 1 << 20)));
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }
    // The answer's body, or nothing when the server closed without one.
    std::optional<Bytes> answer() {
        const std::optional<Bytes> header = read(4);
        if (!header) return std::nullopt;
        // A header of length zero yields an empty body, not nothing, because read's loop never
        // runs.
        return read(SyncSecurity::length(*header));
    }
    // Throws on a failed write or a missing answer; the response is decoded against the request it
    // answers.
    SyncResponse exchange(const SyncRequest& request) {
        if (!send(frameOf(request))) throw std::runtime_error("write");
        const std::optional<Bytes> body = answer();
        if (!body) throw std::runtime_error("read");
        return SyncResponse::answering(request, *body);
    }

private:
    // Loops because SSL_read may return fewer bytes than asked for. A close or error at any point
    // discards the partial data.
    std::optional<Bytes> read(std::size_t count) {
        Bytes out(count);
        for (std::size_t have = 0; have < count;) {
            const int n = SSL_read(ssl_, out.data() + have, static_cast<int>(count - have));
            if (n <= 0) return std::nullopt;
            have += static_cast<std::size_t>(n);
        }
        return out;
    }
    int fd_ = -1;
    SSL* ssl_ = nullptr;
};

// A library of `clips` ordinary clips, a registry with one device and a loopback server over them.
struct LoopbackHost {
    // Members initialise in declaration order, so folder and key exist before the constructor body
    // uses them; the random UUID keeps concurrent hosts apart.
    std::filesystem::path folder = std::filesystem::temp_directory_path() / ("quorvel-bench-host-" + Uuid::randomLower());
    // A single random 32-byte key opens both the store and the registry.
    Bytes key = Digest::randomBytes(32);
    std::shared_ptr<ClipStore> store;
    std::shared_ptr<PeerRegistry> registry;
    std::shared_ptr<SyncResponder> responder;
    std::unique_ptr<SyncServer> server;
    PairingTicket ticket;

    explicit LoopbackHost(int clips) {
        store = std::make_shared<ClipStore>(folder / "library.sqlite", key, std::make_shared<NoVault>());
        // One transaction around all inserts, so the whole library commits once.
        store->execute("BEGIN IMMEDIATE");
        for (int n = 0; n < clips; ++n) {
            ClipMetadata metadata;
            metadata.title = "Clip number " + std::to_string(n) + " of the benchmark library";
            // 300 copies of one letter, cycling a to z by clip number: clip 27 is all 'b'.
            metadata.text = std::string(300, static_cast<char>('a' + n % 26));
            // Consecutive seconds from 1,700,000,000, one per clip.
            metadata.timestamp = 1'700'000'000 + n;
            store->insert(metadata, ClipPayload::fromText(metadata.text));
        }
        store->execute("COMMIT");
        registry = std::make_shared<PeerRegistry>(folder, key);
        // The one device, registered with the server identity's fingerprint so a client holding
        // this ticket accepts the server.
        ticket = registry->add("bench", "127.0.0.1", 0, serverIdentity().fingerprint(), false);
        responder = std::make_shared<SyncResponder>(store, registry);
        SyncServer::Options options;
        // Port 0 lets the system pick a free port.
        options.port = 0;
        options.loopbackOnly = true;
        server = std::make_unique<SyncServer>(responder, serverIdentity(), options);
        server->start();
    }
    LoopbackHost(const LoopbackHost&) = delete;
    LoopbackHost& operator=(const LoopbackHost&) = delete;
    ~LoopbackHost() {
        // The server goes first, so nothing is served while the responder and store it uses are
        // released.
        server.reset();
        responder.reset();
        store.reset();
        // remove_all reports failure through this instead of throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

}  // namespace quorvel::bench
