#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "core/host/sync_identity.h"
#include "core/host/sync_responder.h"
#include "core/platform/service_advertiser.h"

struct ssl_ctx_st;

namespace quorvel {

// The mothership's TLS 1.3 listener: one framed request and one framed response per connection.
//
// One network thread runs every socket (accept, handshake, reads, writes, deadlines) with non-blocking
// I/O, and screens each request body as it arrives (RequestScreen: one JSON object, its credentials).
// Whole frames go to a small pool of worker threads, which authorise the screened credentials, decode
// only an authorised frame and call SyncResponder::respond, so neither a stranger's frame, a large
// decode, a slow store operation nor a waiting prompt holds up the other connections; reads take turns
// of at most 64 KiB a connection, so neither does one fast sender. Bounds, all from
// the moment a connection is accepted: at most `maxConnections` open (handshakes included; the next one
// is closed at once), the request must be read within `requestDeadline` and the response sent within
// `responseDeadline`, and the frames not yet decoded (being read, or waiting for and in their decode)
// share one `frameBudget`: a connection whose announced frame does not fit is closed. Protocol failures,
// and a frame the screen refuses, close the connection silently.
class SyncServer {
public:
    static constexpr std::uint16_t defaultPort = 43219;
    static constexpr const char* serviceName = "Quorvel";
    static constexpr const char* serviceType = "_quorvel._tcp";

    struct Options {
        std::uint16_t port = defaultPort;  // 0 picks a free port (tests)
        bool loopbackOnly = false;         // bind 127.0.0.1 only and announce nothing
        std::chrono::milliseconds requestDeadline{std::chrono::seconds(30)};
        std::chrono::milliseconds responseDeadline{std::chrono::seconds(120)};
        std::size_t maxConnections = 16;
        std::size_t frameBudget = std::size_t{256} * 1024 * 1024;
        std::size_t workers = 4;
    };

    // `advertiser` may be null (nothing announced).
    SyncServer(std::shared_ptr<SyncResponder> responder, const SyncIdentity& identity, Options options,
               std::shared_ptr<ServiceAdvertiser> advertiser = nullptr);
    ~SyncServer();
    SyncServer(const SyncServer&) = delete;
    SyncServer& operator=(const SyncServer&) = delete;

    // Binds, listens, announces the service and starts the threads; writes "Quorvel TLS server ready on
    // port N" to standard error. Throws PasteError::integrity for an identity the TLS layer refuses and
    // std::system_error when the port cannot be bound. A server is started once.
    void start();
    // Withdraws the service, closes the listener and every connection (responses not yet sent are
    // dropped) and ends the threads. Idempotent.
    void stop();

    // The bound port (the chosen one when Options::port was 0); 0 before start().
    std::uint16_t port() const noexcept { return boundPort_.load(); }
    // Whether the network thread still serves; false after a fatal listener failure or stop().
    bool serving() const noexcept { return serving_.load(); }
    // Frame bytes currently reserved by frames not decoded yet.
    std::size_t bufferedFrameBytes() const noexcept;

    // Told true by start() once listening, and false from the network thread when the listener fails
    // later ("Quorvel TLS listener failed" on standard error). Set before start().
    std::function<void(bool)> stateChanged;

private:
    class Reservation;
    struct Shared;
    struct Connection;
    void networkLoop();
    void workerLoop();

    std::shared_ptr<SyncResponder> responder_;
    Options options_;
    std::shared_ptr<ServiceAdvertiser> advertiser_;
    std::shared_ptr<Shared> shared_;
    SyncIdentity identity_;
    ssl_ctx_st* tls_ = nullptr;
    int listenFd_ = -1;
    std::thread network_;
    std::vector<std::thread> workers_;
    std::atomic<std::uint16_t> boundPort_{0};
    std::atomic<bool> serving_{false};
    bool started_ = false;
};

}  // namespace quorvel
