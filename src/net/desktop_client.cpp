/*
 * Sends one sync request to a paired desktop over a fresh TCP and TLS 1.3 connection and returns
 * its answer. DesktopClient builds a SyncRequest from the ticket's peer ID and token, lets the
 * caller configure it and passes it to a transport. The default transport serialises the request
 * to JSON, frames it with SyncSecurity::frame and runs an Exchange. The Exchange connects,
 * handshakes, writes the frame, reads a 4-byte length and then that many bytes, all on one
 * non-blocking socket polled in short slices against a single deadline. The server certificate is
 * accepted by the SHA-256 pin from the ticket instead of by a CA chain.
 */
#include "net/desktop_client.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include "core/sync/sync_security.h"
#include "core/util/digest.h"
#include "core/util/error.h"
#include "core/util/hex.h"
#include "core/util/text.h"
#include "net/tls_socket.h"

namespace quorvel {
namespace {

using Steady = std::chrono::steady_clock;
// The slice length bounds how late a cancellation or the deadline is noticed, at about 50 ms.
constexpr int kSliceMillis = 50;
constexpr std::size_t kReadPiece = 65536;

PasteError connectFailed(const std::string& reason) {
    return PasteError::storage("ホストPCへの接続に失敗しました (" + reason + ")");
}
PasteError disconnected() { return PasteError::storage("ホストPCとの接続が切れました"); }

// Lowers the ticket's digest because Hex::lower produces lowercase and the comparison is exact.
std::string lowerHex(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// ERR_get_error returns the oldest queued error; the rest of the queue is cleared so that later
// messages do not pick up stale entries.
std::string tlsErrorText() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "TLS handshake failed";
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    return buffer;
}

// The pin decides: the leaf's DER digest must be the ticket's; the leaf is then checked as its own
// only anchor (signature and validity), without host names or any system root.
int verifyPinned(X509_STORE_CTX* context, void* argument) {
    // This replaces OpenSSL's whole chain verification for the context: 1 accepts and 0 rejects,
    // and with SSL_VERIFY_PEER a rejection ends the handshake.
    const auto* expected = static_cast<const std::string*>(argument);
    X509* leaf = X509_STORE_CTX_get0_cert(context);
    if (!leaf) return 0;
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_X509 allocates the DER buffer itself; it is freed right after
    // hashing.
    const int length = i2d_X509(leaf, &der);
    if (length <= 0) return 0;
    const std::string digest = Hex::lower(Digest::sha256(std::span<const std::uint8_t>(der, static_cast<std::size_t>(length))));
    OPENSSL_free(der);
    // The comparison is constant time, so it does not reveal how many leading characters of the
    // digest match.
    if (!SyncSecurity::constantTimeEqual(digest, *expected)) {
        X509_STORE_CTX_set_error(context, X509_V_ERR_CERT_REJECTED);
        return 0;
    }
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> anchors(X509_STORE_new(), X509_STORE_free);
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> check(X509_STORE_CTX_new(), X509_STORE_CTX_free);
    if (!anchors || !check || X509_STORE_add_cert(anchors.get(), leaf) != 1 ||
        X509_STORE_CTX_init(check.get(), anchors.get(), leaf, nullptr) != 1)
        return 0;
    // PARTIAL_CHAIN lets the leaf count as an anchor even when it is not self-signed, so only its
    // signature and validity period are checked.
    X509_STORE_CTX_set_flags(check.get(), X509_V_FLAG_PARTIAL_CHAIN);
    const int ok = X509_verify_cert(check.get());
    // The inner error is copied to the handshake's context so that SSL_get_verify_result in
    // handshake reports it.
    if (ok != 1) X509_STORE_CTX_set_error(context, X509_STORE_CTX_get_error(check.get()));
    return ok == 1 ? 1 : 0;
}

class Exchange {
public:
    // The deadline is fixed once, with the longer bodyTimeout for the payload and bodies methods,
    // and connect, handshake, write and read all draw on it.
    Exchange(const PairingTicket& ticket, const DesktopClient::Options& options, const SyncRequest& request,
             const CancellationToken& cancel)
        : ticket_(ticket), options_(options), cancel_(cancel), expected_(lowerHex(ticket.certificateSHA256)) {
        const bool bodies = request.method == "payload" || request.method == "bodies";
        deadline_ = Steady::now() + (bodies ? options.bodyTimeout : options.timeout);
    }
    // The SSL object is freed before its context and the descriptor is closed last; this also
    // covers a socket left open when await throws during connect.
    ~Exchange() {
        if (ssl_) SSL_free(ssl_);
        if (context_) SSL_CTX_free(context_);
        if (fd_ >= 0) ::close(fd_);
    }

    // SyncSecurity::length reads the 4-byte header, and only the bytes after it are returned.
    Bytes run(const Bytes& frame) {
        connect();
        handshake();
        write(frame);
        const Bytes header = read(4);
        const std::uint32_t length = SyncSecurity::length(header);
        return read(length);
    }

private:
    void checkCancel() const {
        if (cancel_.isCancelled()) throw DesktopCancelled();
    }
    // Appends the last connect or resolve failure so that a time-out tells what was being waited
    // for.
    PasteError timedOut() const {
        std::string text = "接続が時間切れになりました";
        if (!lastWaiting_.empty()) text += " (" + lastWaiting_ + ")";
        return PasteError::storage(text);
    }
    // Waits for the socket in short slices, so that cancellation and the deadline are noticed.
    void await(short events) {
        // Example: with 120 ms left, poll waits 50, 50 and then 20 ms. EINTR is retried, other
        // poll failures count as disconnection, and any returned event, errors included, ends the
        // wait so the next call sees the outcome.
        for (;;) {
            checkCancel();
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Steady::now()).count();
            if (left <= 0) throw timedOut();
            pollfd entry{fd_, events, 0};
            const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, kSliceMillis)));
            if (ready > 0) return;
            if (ready < 0 && errno != EINTR) throw disconnected();
        }
    }
    // Waits retryDelay but never past the deadline, sleeping in slices so that cancellation is
    // still checked.
    void pause() {
        const auto until = std::min(deadline_, Steady::now() + options_.retryDelay);
        while (Steady::now() < until) {
            checkCancel();
            std::this_thread::sleep_for(std::min<Steady::duration>(until - Steady::now(), std::chrono::milliseconds(kSliceMillis)));
        }
    }

    // Tries every address until one accepts; refusals and unreachable networks are waits.
    void connect() {
        // Each round resolves the host again, so an address that changes between attempts is
        // picked up.
        for (;;) {
            checkCancel();
            if (Steady::now() >= deadline_) throw timedOut();
            if (tryConnect()) return;
            pause();
        }
    }
    bool tryConnect() {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* found = nullptr;
        const std::string port = std::to_string(ticket_.port);
        const int status = ::getaddrinfo(ticket_.host.c_str(), port.c_str(), &hints, &found);
        if (status != 0) {
            lastWaiting_ = ::gai_strerror(status);
            return false;
        }
        std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);
        for (addrinfo* address = found; address; address = address->ai_next) {
            // A non-blocking socket makes connect return EINPROGRESS, so await can bound the wait
            // by the deadline and cancellation.
            fd_ = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address->ai_protocol);
            if (fd_ < 0) continue;
            int error = 0;
            if (::connect(fd_, address->ai_addr, address->ai_addrlen) != 0) {
                error = errno;
                // SO_ERROR gives the result of the pending connect once the socket becomes
                // writable.
                if (error == EINPROGRESS) {
                    await(POLLOUT);
                    socklen_t size = sizeof error;
                    ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size);
                }
            }
            if (error == 0) {
                const int on = 1;
                ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                return true;
            }
            // The reason is kept for the time-out message and the next address is tried.
            lastWaiting_ = std::strerror(error);
            ::close(fd_);
            fd_ = -1;
        }
        return false;
    }

    void handshake() {
        context_ = SSL_CTX_new(TLS_client_method());
        if (!context_ || SSL_CTX_set_min_proto_version(context_, TLS1_3_VERSION) != 1) throw connectFailed(tlsErrorText());
        // With SSL_VERIFY_PEER a rejection by verifyPinned fails SSL_connect instead of only being
        // recorded.
        SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
        // The callback API takes a non-const void*, and verifyPinned only reads the string.
        SSL_CTX_set_cert_verify_callback(context_, verifyPinned, const_cast<std::string*>(&expected_));
        ssl_ = SSL_new(context_);
        if (!TlsSocket::attach(ssl_, fd_)) throw connectFailed(tlsErrorText());
        // Clearing the queue first means tlsErrorText reports only errors from this handshake.
        ERR_clear_error();
        for (;;) {
            const int result = SSL_connect(ssl_);
            if (result == 1) return;
            const int error = SSL_get_error(ssl_, result);
            if (error == SSL_ERROR_WANT_READ) {
                await(POLLIN);
            } else if (error == SSL_ERROR_WANT_WRITE) {
                await(POLLOUT);
            } else {
                // A verification failure, such as the pin mismatch set in verifyPinned, is
                // reported in preference to the generic TLS queue text.
                const long verify = SSL_get_verify_result(ssl_);
                std::string reason = tlsErrorText();
                if (verify != X509_V_OK) reason = X509_verify_cert_error_string(verify);
                throw connectFailed(reason);
            }
        }
    }

    void write(const Bytes& frame) {
        std::size_t sent = 0;
        while (sent < frame.size()) {
            // Writes are capped at 1 MiB so the length fits SSL_write's int; a retry after
            // WANT_READ or WANT_WRITE resends from the same offset.
            const int chunk = static_cast<int>(std::min<std::size_t>(frame.size() - sent, 1 << 20));
            const int result = SSL_write(ssl_, frame.data() + sent, chunk);
            if (result > 0) {
                sent += static_cast<std::size_t>(result);
                continue;
            }
            const int error = SSL_get_error(ssl_, result);
            if (error == SSL_ERROR_WANT_READ) {
                await(POLLIN);
            } else if (error == SSL_ERROR_WANT_WRITE) {
                await(POLLOUT);
            } else {
                throw PasteError::storage("送信できません");
            }
        }
    }

    // Exactly `count` bytes, read in pieces of at most 64 KiB into a buffer that grows as they come.
    Bytes read(std::size_t count) {
        Bytes buffer;
        // The 64 KiB piece lives on the stack, and the result grows only by what actually arrives.
        std::uint8_t piece[kReadPiece];
        while (buffer.size() < count) {
            const int want = static_cast<int>(std::min(count - buffer.size(), kReadPiece));
            const int result = SSL_read(ssl_, piece, want);
            if (result > 0) {
                buffer.insert(buffer.end(), piece, piece + result);
                continue;
            }
            const int error = SSL_get_error(ssl_, result);
            if (error == SSL_ERROR_WANT_READ) {
                await(POLLIN);
            } else if (error == SSL_ERROR_WANT_WRITE) {
                await(POLLOUT);
            } else {
                throw disconnected();
            }
        }
        return buffer;
    }

    const PairingTicket& ticket_;
    const DesktopClient::Options& options_;
    const CancellationToken& cancel_;
    const std::string expected_;
    Steady::time_point deadline_;
    std::string lastWaiting_;
    int fd_ = -1;
    SSL_CTX* context_ = nullptr;
    SSL* ssl_ = nullptr;
};

}  // namespace

DesktopClient::DesktopClient(PairingTicket ticket) : DesktopClient(std::move(ticket), Options{}) {}

DesktopClient::DesktopClient(PairingTicket ticket, Options options) : ticket_(std::move(ticket)), options_(options) {
    // The lambda captures copies of the ticket and options, so it stays valid when the transport
    // is copied or outlives this object.
    transport_ = [ticket = ticket_, options = options_](const SyncRequest& request, const CancellationToken& cancel) {
        return exchange(ticket, request, options, cancel);
    };
}

DesktopClient::DesktopClient(PairingTicket ticket, Transport transport)
    : ticket_(std::move(ticket)), transport_(std::move(transport)) {}

SyncResponse DesktopClient::request(const std::string& method, const std::function<void(SyncRequest&)>& configure,
                                    const CancellationToken& cancel) const {
    // The ticket is validated and cancellation is checked on every call, before any request is
    // built or sent.
    ticket_.validateDesktop();
    if (cancel.isCancelled()) throw DesktopCancelled();
    SyncRequest request(ticket_.peerID, ticket_.token, method);
    // configure may be empty, in which case the request carries only the peer ID, token and
    // method.
    if (configure) configure(request);
    return transport_(request, cancel);
}

SyncResponse DesktopClient::exchange(const PairingTicket& ticket, const SyncRequest& request, const Options& options,
                                     const CancellationToken& cancel) {
    // Each call runs a whole fresh connection, handshake and exchange; no socket is kept between
    // requests.
    const std::string body = request.toJson().dump();
    const Bytes frame = SyncSecurity::frame(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
    Exchange exchange(ticket, options, request, cancel);
    const Bytes answer = exchange.run(frame);
    return SyncResponse::answering(request, answer);
}

}  // namespace quorvel
