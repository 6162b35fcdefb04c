/*
 * Holds the OpenSSL client the sync server tests drive and two socket helpers. connectTcp opens a
 * loopback socket with 10-second send and receive timeouts; Client performs the TLS handshake on
 * it in its constructor and records the SHA-256 fingerprint of the server's certificate. Tests
 * then send raw bytes, 4-byte big-endian length headers or whole framed requests, and read exact
 * byte counts back. timeUntilClosed watches a raw descriptor, below TLS, for the peer closing it.
 */
#pragma once
// A test client of the sync server over OpenSSL, and the socket helpers its tests share.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <span>
#include <string>

#include "core/sync/sync_request.h"
#include "core/sync/sync_response.h"
#include "core/sync/sync_security.h"
#include "core/util/digest.h"
#include "core/util/hex.h"

namespace quorvel::testing {

using Steady = std::chrono::steady_clock;

// On a failed connect the descriptor is closed and -1 returned; callers treat a negative fd as no
// connection.
inline int connectTcp(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    // 10 s bounds each blocking read and write, so a silent server makes send or receive fail
    // rather than hang the test.
    const timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return fd;
}

// How long until the peer closes the socket (reads return end or an error), bounded.
inline std::optional<std::chrono::milliseconds> timeUntilClosed(int fd, std::chrono::milliseconds limit) {
    const auto start = Steady::now();
    for (;;) {
        // Remaining time is recomputed each pass, and poll waits at most 100 ms, so the limit is
        // checked again even when nothing arrives.
        const auto left = limit - std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start);
        if (left.count() <= 0) break;
        pollfd entry{fd, POLLIN, 0};
        // A poll timeout or error just loops back to the deadline check.
        if (::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 100))) <= 0) continue;
        char byte;
        const ssize_t n = ::recv(fd, &byte, 1, 0);
        // 0 (orderly close) or an error counts as closed; a received byte is discarded and waiting
        // continues, so data sent before the close is ignored.
        if (n <= 0) return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start);
    }
    return std::nullopt;
}

// A test client over OpenSSL: TLS 1.3 (or a chosen version), the server's certificate pinned by digest.
class Client {
public:
    Client(int port, int version = TLS1_3_VERSION) {
        context_ = SSL_CTX_new(TLS_client_method());
        // Equal minimum and maximum pin the handshake to exactly that version.
        SSL_CTX_set_min_proto_version(context_, version);
        SSL_CTX_set_max_proto_version(context_, version);
        fd_ = connectTcp(port);
        // A failed connect leaves ssl_ null and handshaken_ false.
        if (fd_ < 0) return;
        ssl_ = SSL_new(context_);
        SSL_set_fd(ssl_, fd_);
        handshaken_ = SSL_connect(ssl_) == 1;
        if (handshaken_) {
            X509* certificate = SSL_get1_peer_certificate(ssl_);
            unsigned char* der = nullptr;
            const int length = i2d_X509(certificate, &der);
            // Lower-case hex of SHA-256 over the certificate's DER encoding, the form compared
            // with identity().fingerprint().
            fingerprint_ = Hex::lower(Digest::sha256(std::span(der, static_cast<std::size_t>(length))));
            OPENSSL_free(der);
            X509_free(certificate);
        }
        // Clears OpenSSL's error queue on this thread so a failed handshake leaves nothing for
        // later calls.
        ERR_clear_error();
    }
    // SSL_free does not close a descriptor given by SSL_set_fd, so the fd is closed separately.
    ~Client() {
        if (ssl_) SSL_free(ssl_);
        if (fd_ >= 0) ::close(fd_);
        SSL_CTX_free(context_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool handshaken() const { return handshaken_; }
    const std::string& fingerprint() const { return fingerprint_; }
    int fd() const { return fd_; }

    bool send(std::span<const std::uint8_t> bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            // At most 65,536 bytes per call keeps the count within int; a shorter return advances
            // sent until every byte is written.
            const int n = SSL_write(ssl_, bytes.data() + sent, static_cast<int>(std::min<std::size_t>(bytes.size() - sent, 1 << 16)));
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }
    bool sendHeader(std::uint32_t length) {
        // Big-endian: length 300 gives the bytes 00 00 01 2C.
        const std::uint8_t header[4] = {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                                        static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
        return send(header);
    }
    std::optional<Bytes> receive(std::size_t count) {
        // Reads until exactly count bytes arrive; a close, an error or the 10-second socket
        // timeout returns nothing.
        Bytes out(count);
        std::size_t have = 0;
        while (have < count) {
            const int n = SSL_read(ssl_, out.data() + have, static_cast<int>(count - have));
            if (n <= 0) return std::nullopt;
            have += static_cast<std::size_t>(n);
        }
        return out;
    }
    // One request, one response; nothing when the server closed without an answer.
    std::optional<SyncResponse> exchange(const SyncRequest& request) {
        const std::string text = request.toJson().dump();
        if (!send(SyncSecurity::frame(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))))
            return std::nullopt;
        const auto header = receive(4);
        if (!header) return std::nullopt;
        // The reply's length header sets how many body bytes to read.
        const auto body = receive(SyncSecurity::length(*header));
        if (!body) return std::nullopt;
        return SyncResponse::answering(request, *body);
    }

private:
    SSL_CTX* context_ = nullptr;
    SSL* ssl_ = nullptr;
    int fd_ = -1;
    bool handshaken_ = false;
    std::string fingerprint_;
};

}  // namespace quorvel::testing
