/*
 * Runs the mothership's TLS listener: one network thread drives every socket through poll, and
 * worker threads turn screened request frames into framed answers. Whole frames pass from the
 * network thread to the workers through a mutex-guarded job queue. Answers come back through a
 * done queue, and an eventfd wakes the network thread when one is ready. Every frame not yet
 * decoded holds bytes in one atomic budget through a Reservation, which moves from the connection
 * to the job and is given back once decode ends or the connection closes. start() must build the
 * TLS context, listener and eventfd before the threads run, and stop() joins the threads before
 * closing them.
 */
#include "net/sync_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "core/host/request_decoder.h"
#include "core/host/request_screen.h"
#include "core/sync/sync_security.h"
#include "core/util/error.h"
#include "core/util/json.h"
#include "net/tls_socket.h"

namespace quorvel {
namespace {

using Steady = std::chrono::steady_clock;
// Upper bound for one SSL_read, so a body buffer grows by at most 64 KiB per read attempt.
constexpr std::size_t kReadChunk = 65536;
// New connections accepted in one loop pass at most; the rest wait for the next pass.
constexpr int kAcceptsPerTurn = 4;
// Request bytes one connection may read and screen before the others get their turn.
constexpr std::size_t kReadPerTurn = 65536;

// Uses errno as it stands, so callers that close a descriptor first save errno and put it back.
[[noreturn]] void systemFailure(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// Listener descriptors need O_NONBLOCK so accept4 in the loop returns EAGAIN instead of blocking
// the network thread.
void setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) systemFailure("fcntl");
}

}  // namespace

// Frame bytes held against the shared budget; given back when released or destroyed.
class SyncServer::Reservation {
public:
    // An empty reservation has a null pool and zero bytes, so its release does nothing.
    Reservation() = default;
    Reservation(std::atomic<std::size_t>& pool, std::size_t bytes) : pool_(&pool), bytes_(bytes) {}
    // The source keeps its pool pointer but its byte count drops to zero, so the bytes are given
    // back exactly once, by the new owner.
    Reservation(Reservation&& other) noexcept : pool_(other.pool_), bytes_(std::exchange(other.bytes_, 0)) {}
    // Any bytes this object already holds go back to their pool before it takes over the other's.
    Reservation& operator=(Reservation&& other) noexcept {
        if (this != &other) {
            release();
            pool_ = other.pool_;
            bytes_ = std::exchange(other.bytes_, 0);
        }
        return *this;
    }
    ~Reservation() { release(); }
    // Idempotent: bytes_ is zeroed, so a second call or the destructor after release() subtracts
    // nothing.
    void release() noexcept {
        if (bytes_ != 0) pool_->fetch_sub(bytes_);
        bytes_ = 0;
    }

private:
    std::atomic<std::size_t>* pool_ = nullptr;
    std::size_t bytes_ = 0;
};

// What the network thread and the workers share: the request queue, the finished responses and the
// wake-up descriptor. Guarded by `mutex`.
struct SyncServer::Shared {
    // A whole frame that passed the screen, with its share of the budget until it is decoded.
    struct Job {
        // Matches the Connection id, so the network thread can find the socket for the answer, or
        // skip it if it was closed meanwhile.
        std::uint64_t id = 0;
        Bytes body;
        RequestCredentials credentials;
        Reservation reservation;
    };
    struct Done {
        std::uint64_t id;
        std::optional<Bytes> frame;  // nothing: close without an answer
    };

    std::mutex mutex;
    std::condition_variable jobsReady;
    std::deque<Job> jobs;
    std::deque<Done> done;
    // Once set under the mutex, workers return and the network loop leaves at its next pass.
    bool stopping = false;
    int wakeFd = -1;
    // Atomic rather than guarded by `mutex`: the network thread reserves with compare-exchange and
    // workers release without taking the lock.
    std::atomic<std::size_t> buffered{0};

    // Adds one to the eventfd counter so poll in the network thread returns. The result is
    // ignored: a write that cannot be done leaves a nonzero counter, which already reads as ready.
    void wake() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeFd, &one, sizeof one);
    }
};

// Per-socket state owned only by the network thread: handshake, then header, body, handling while
// a worker has the frame, then sending and draining.
struct SyncServer::Connection {
    enum class State { handshake, header, body, handling, sending, draining };

    std::uint64_t id = 0;
    int fd = -1;
    SSL* ssl = nullptr;
    State state = State::handshake;
    // Both deadlines are set from the accept time. The request one applies only until the frame is
    // whole.
    Steady::time_point requestDeadline;
    Steady::time_point responseDeadline;
    // Poll mask for the next wait; 0 while a worker holds the frame, so only errors and hang-ups
    // are reported.
    short events = POLLIN;
    // The 4-byte length prefix; headerHave counts how much of it has arrived across partial reads.
    std::uint8_t header[4] = {};
    std::size_t headerHave = 0;
    std::uint32_t length = 0;
    Reservation reserved;  // frame budget held by this connection until its frame goes to a worker
    Bytes body;
    RequestScreen screen;
    // The framed answer and how much of it SSL_write has taken so far, since partial writes are
    // enabled.
    Bytes out;
    std::size_t outSent = 0;
    // Keeps a retried SSL_shutdown after SSL_ERROR_WANT_WRITE from repeating the TCP half-close.
    bool shutdownSent = false;
    bool yielded = false;  // stopped reading to give others a turn: go on without waiting for the socket

    // Erasing a connection from the map therefore frees its SSL object and closes its socket.
    ~Connection() {
        if (ssl) SSL_free(ssl);
        if (fd >= 0) ::close(fd);
    }
};

namespace {

// Owns an SSL_CTX and frees it when destroyed.
struct Tls {
    SSL_CTX* context = nullptr;
    ~Tls() {
        if (context) SSL_CTX_free(context);
    }
};

SSL_CTX* makeContext(const SyncIdentity& identity) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context) throw PasteError::integrity();
    // d2i_X509 advances the pointer it is given, so a local copy of the data pointer is passed.
    const unsigned char* der = identity.certificateDER().data();
    X509* certificate = d2i_X509(nullptr, &der, static_cast<long>(identity.certificateDER().size()));
    // The context is usable only with TLS 1.3 as the minimum, a parsable certificate, the
    // identity's key, and a key that matches the certificate.
    const bool usable = certificate && SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION) == 1 &&
                        SSL_CTX_use_certificate(context, certificate) == 1 &&
                        SSL_CTX_use_PrivateKey(context, identity.privateKey()) == 1 &&
                        SSL_CTX_check_private_key(context) == 1;
    // The context keeps its own reference to the certificate, so this local one is freed on both
    // paths.
    X509_free(certificate);
    if (!usable) {
        SSL_CTX_free(context);
        // Clears the queued OpenSSL errors so they do not linger on this thread after the throw.
        ERR_clear_error();
        throw PasteError::integrity();
    }
    // One exchange per connection: no resumption tickets to send after the handshake.
    SSL_CTX_set_num_tickets(context, 0);
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    // Partial writes let SSL_write return after part of the buffer, which the sending state tracks
    // with outSent.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // No client certificate is asked for; workers decide on a client from the credentials screened
    // out of its request.
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    return context;
}

// Returns a non-blocking listening descriptor and reports the port actually bound through `bound`.
int bindListener(std::uint16_t port, bool loopbackOnly, std::uint16_t& bound) {
    int fd = -1;
    if (!loopbackOnly) {
        // Both families on one socket where IPv6 exists; IPv4 alone otherwise.
        fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0) {
            // With IPV6_V6ONLY off, the one socket also accepts IPv4 clients as mapped addresses.
            const int off = 0, on = 1;
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            sockaddr_in6 address{};
            address.sin6_family = AF_INET6;
            address.sin6_addr = in6addr_any;
            address.sin6_port = htons(port);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                // Only a host without usable IPv6 falls back to IPv4. Any other bind error, such
                // as the port being in use, is thrown.
                if (errno != EAFNOSUPPORT && errno != EADDRNOTAVAIL) {
                    // close() may overwrite errno, so the bind error is kept and restored for
                    // systemFailure.
                    const int error = errno;
                    ::close(fd);
                    errno = error;
                    systemFailure("bind");
                }
                ::close(fd);
                fd = -1;
            }
        }
    }
    // Reached for loopbackOnly, when the IPv6 socket could not be created, or when its bind was
    // refused as unsupported.
    if (fd < 0) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) systemFailure("socket");
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(loopbackOnly ? INADDR_LOOPBACK : INADDR_ANY);
        address.sin_port = htons(port);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            const int error = errno;
            ::close(fd);
            errno = error;
            systemFailure("bind");
        }
    }
    // Backlog of 64 pending connections. The maxConnections limit is applied only after accept.
    if (::listen(fd, 64) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        systemFailure("listen");
    }
    setNonBlocking(fd);
    // Reads the port back, so a request for port 0 reports the port the kernel picked.
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size);
    bound = local.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port)
                                        : ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    return fd;
}

}  // namespace

// Copies the identity and creates the shared state. Nothing is opened or started until start().
SyncServer::SyncServer(std::shared_ptr<SyncResponder> responder, const SyncIdentity& identity, Options options,
                       std::shared_ptr<ServiceAdvertiser> advertiser)
    : responder_(std::move(responder)), options_(options), advertiser_(std::move(advertiser)),
      shared_(std::make_shared<Shared>()), identity_(identity) {}

// Joins the threads and closes every descriptor if the server is still running.
SyncServer::~SyncServer() { stop(); }

std::size_t SyncServer::bufferedFrameBytes() const noexcept { return shared_->buffered.load(); }

// Each step that fails undoes the ones before it: the context is freed if binding fails, and the
// listener and context if the eventfd fails.
void SyncServer::start() {
    // A second start while already started throws instead of opening a second listener.
    if (started_) throw PasteError::integrity();
    tls_ = makeContext(identity_);
    std::uint16_t bound = 0;
    try {
        listenFd_ = bindListener(options_.port, options_.loopbackOnly, bound);
    } catch (...) {
        SSL_CTX_free(tls_);
        tls_ = nullptr;
        throw;
    }
    shared_->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (shared_->wakeFd < 0) {
        const int error = errno;
        ::close(listenFd_);
        listenFd_ = -1;
        SSL_CTX_free(tls_);
        tls_ = nullptr;
        errno = error;
        systemFailure("eventfd");
    }
    started_ = true;
    // Stored before any thread runs, so port() is valid as soon as start() returns.
    boundPort_.store(bound);
    serving_.store(true);
    // At least one worker even when Options::workers is 0, otherwise no frame would ever be
    // answered.
    for (std::size_t i = 0; i < std::max<std::size_t>(options_.workers, 1); ++i) workers_.emplace_back([this] { workerLoop(); });
    network_ = std::thread([this] { networkLoop(); });
    // A loopback-only server is never announced.
    if (advertiser_ && !options_.loopbackOnly) advertiser_->announce(serviceName, serviceType, bound);
    std::fprintf(stderr, "Quorvel TLS server ready on port %u\n", static_cast<unsigned>(bound));
    std::fflush(stderr);
    // Called on the thread that called start(), after the threads are running.
    if (stateChanged) stateChanged(true);
}

// Order: set the stop flag and wake both sides, join every thread, and only then close the
// eventfd, the listener and the context they use.
void SyncServer::stop() {
    if (!started_) return;
    // Cleared first, so a second call, including the one from the destructor, returns at once.
    started_ = false;
    if (advertiser_ && !options_.loopbackOnly) advertiser_->withdraw();
    {
        std::lock_guard guard(shared_->mutex);
        shared_->stopping = true;
        // Queued jobs are dropped, and their Reservation destructors give their bytes back to the
        // budget.
        shared_->jobs.clear();
    }
    shared_->jobsReady.notify_all();
    // Wakes the network thread from poll so it sees `stopping` without waiting for a time-out.
    shared_->wake();
    if (network_.joinable()) network_.join();
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
    // serving_ goes false only after every thread has ended.
    serving_.store(false);
    ::close(shared_->wakeFd);
    shared_->wakeFd = -1;
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
    // Freed last: the connections' SSL objects were made from this context and are destroyed when
    // the network loop ends.
    SSL_CTX_free(tls_);
    tls_ = nullptr;
}

// Each pass takes one job, decides and encodes its answer outside the lock, and posts the result
// to the done queue.
void SyncServer::workerLoop() {
    for (;;) {
        Shared::Job job;
        {
            std::unique_lock lock(shared_->mutex);
            shared_->jobsReady.wait(lock, [&] { return shared_->stopping || !shared_->jobs.empty(); });
            // Returns as soon as stopping is set, even with jobs left; stop() clears them anyway.
            if (shared_->stopping) return;
            job = std::move(shared_->jobs.front());
            shared_->jobs.pop_front();
        }
        std::optional<Bytes> frame;
        try {
            // Swapping with an empty buffer frees the body's memory, which clear() would keep, and
            // gives the frame's bytes back to the budget.
            const auto drop = [&job] {
                Bytes().swap(job.body);
                job.reservation.release();
            };
            // A stranger's frame is refused from its screened credentials alone, never decoded.
            std::optional<SyncResponse> response = responder_->admit(job.credentials);
            // admit returned an answer, so the client is refused without its body being decoded.
            if (response) {
                drop();
                if (!job.credentials.requestID) response.reset();  // no id to echo: close without an answer
            } else {
                // A body that does not decode gives no response, so the connection is closed
                // without an answer.
                const std::optional<SyncRequest> request = RequestDecoder::decode(job.body);
                drop();  // the budget covers the frame until its decode has finished
                if (request) response = responder_->respond(*request);
            }
            if (response) {
                // The answer is serialised to JSON text and wrapped in its length-prefixed frame.
                // Any throw here is caught below.
                const std::string text = response->toJson().dump();
                frame = SyncSecurity::frame(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
            }
        } catch (...) {
            frame.reset();  // an answer that cannot be encoded or framed closes the connection
        }
        try {
            std::lock_guard guard(shared_->mutex);
            // Once stopping is set, the answer is dropped, because the network thread no longer
            // reads the done queue.
            if (shared_->stopping) return;
            shared_->done.push_back({job.id, std::move(frame)});
        } catch (const std::bad_alloc&) {
            continue;  // no room to hand the answer over: the connection ends at its deadline
        }
        // Wakes the network thread only after the answer is queued, so it finds the answer when it
        // drains the queue.
        shared_->wake();
    }
}

void SyncServer::networkLoop() {
    // Owned only by this thread; ordered by id, so poll order follows accept order.
    std::map<std::uint64_t, std::unique_ptr<Connection>> connections;
    std::uint64_t nextID = 1;
    Shared& shared = *shared_;

    // Gives back the frame budget and frees the body before erasing, so the budget drops even
    // while other owners of the state remain.
    auto release = [&](Connection& connection) {
        connection.reserved.release();
        Bytes().swap(connection.body);
    };
    // Looks the connection up by id, so an id already closed this pass is ignored.
    auto close = [&](std::uint64_t id) {
        auto found = connections.find(id);
        if (found == connections.end()) return;
        release(*found->second);
        connections.erase(found);
    };

    // Advances one connection as far as its socket allows; false when it is to be closed.
    auto advanceOnce = [&](Connection& c) -> bool {
        // Per call: the 64 KiB turn limit counts only bytes read in this call.
        std::size_t readThisTurn = 0;
        c.yielded = false;
        for (;;) {
            switch (c.state) {
            case Connection::State::handshake: {
                // Non-blocking: WANT_READ or WANT_WRITE becomes the poll mask for the next
                // attempt.
                const int result = SSL_accept(c.ssl);
                if (result == 1) {
                    c.state = Connection::State::header;
                    // Moves straight on to read the header, since the client's first bytes may
                    // already be buffered.
                    continue;
                }
                const int error = SSL_get_error(c.ssl, result);
                if (error == SSL_ERROR_WANT_READ) return c.events = POLLIN, true;
                if (error == SSL_ERROR_WANT_WRITE) return c.events = POLLOUT, true;
                return false;
            }
            case Connection::State::header:
            case Connection::State::body: {
                const bool inHeader = c.state == Connection::State::header;
                // Bytes still needed: with headerHave 1, the header needs 3. For a 100000-byte
                // frame with 70000 read, the body needs 30000.
                std::size_t missing = inHeader ? 4 - c.headerHave : c.length - c.body.size();
                std::uint8_t* target;
                const std::size_t want = std::min(missing, kReadChunk);
                if (inHeader) {
                    target = c.header + c.headerHave;
                } else {
                    const std::size_t old = c.body.size();
                    // The buffer is grown before the read and trimmed after. Capacity was reserved
                    // for the whole frame, so growth never reallocates.
                    c.body.resize(old + want);
                    target = c.body.data() + old;
                }
                const int result = SSL_read(c.ssl, target, static_cast<int>(want));
                if (result <= 0) {
                    // A read that gave nothing removes the whole speculative growth again.
                    if (!inHeader) c.body.resize(c.body.size() - want);
                    const int error = SSL_get_error(c.ssl, result);
                    if (error == SSL_ERROR_WANT_READ) return c.events = POLLIN, true;
                    if (error == SSL_ERROR_WANT_WRITE) return c.events = POLLOUT, true;
                    return false;  // end of stream or failure before the whole frame
                }
                if (inHeader) {
                    c.headerHave += static_cast<std::size_t>(result);
                    if (c.headerHave < 4) continue;
                    try {
                        // A length that SyncSecurity refuses throws and closes the connection.
                        c.length = SyncSecurity::length(std::span(c.header, 4));
                    } catch (...) {
                        return false;
                    }
                    // One budget for every frame not yet decoded and authorised.
                    std::size_t current = shared.buffered.load();
                    do {
                        if (current + c.length > options_.frameBudget) return false;
                    } while (!shared.buffered.compare_exchange_weak(current, current + c.length));
                    // Created only after the exchange succeeds, so it owns exactly this frame's
                    // length.
                    c.reserved = Reservation(shared.buffered, c.length);
                    // The budget already counts the whole frame: one block, with no copies while it
                    // grows. Its pages are touched only as bytes arrive.
                    c.body.reserve(c.length);
                    c.state = Connection::State::body;
                    continue;
                }
                // Trims the growth to what was actually read: wanting 65536 and getting 1000 grows
                // the body by 1000.
                c.body.resize(c.body.size() - want + static_cast<std::size_t>(result));
                // Screened as it arrives: a frame that cannot be one request object ends here.
                if (!c.screen.feed(std::span(target, static_cast<std::size_t>(result)))) return false;
                if (c.body.size() < c.length) {
                    readThisTurn += static_cast<std::size_t>(result);
                    // TLS may hold decrypted bytes that poll cannot see: come back without waiting.
                    if (readThisTurn >= kReadPerTurn) return c.yielded = true, c.events = POLLIN, true;
                    continue;
                }
                // The screen's final verdict: credentials for a complete request object, or
                // nothing, which closes the connection.
                std::optional<RequestCredentials> credentials = c.screen.finish();
                if (!credentials) return false;
                c.state = Connection::State::handling;
                // No reads while a worker holds the frame; the next step comes from the done
                // queue.
                c.events = 0;
                {
                    std::lock_guard guard(shared.mutex);
                    // Body, credentials and reservation all move into the job, so the budget keeps
                    // counting the frame until its decode ends.
                    shared.jobs.push_back({c.id, std::move(c.body), std::move(*credentials), std::move(c.reserved)});
                }
                // Leaves the moved-from body as a known empty buffer with no capacity.
                Bytes().swap(c.body);
                shared.jobsReady.notify_one();
                return true;
            }
            case Connection::State::handling:
                c.events = 0;
                return true;
            case Connection::State::sending: {
                // At most 1 MiB per SSL_write call; partial writes advance outSent, and WANT_*
                // waits for the socket.
                while (c.outSent < c.out.size()) {
                    const int result = SSL_write(c.ssl, c.out.data() + c.outSent,
                                                 static_cast<int>(std::min<std::size_t>(c.out.size() - c.outSent, 1 << 20)));
                    if (result <= 0) {
                        const int error = SSL_get_error(c.ssl, result);
                        if (error == SSL_ERROR_WANT_WRITE) return c.events = POLLOUT, true;
                        if (error == SSL_ERROR_WANT_READ) return c.events = POLLIN, true;
                        return false;
                    }
                    c.outSent += static_cast<std::size_t>(result);
                }
                Bytes().swap(c.out);
                if (!c.shutdownSent) {
                    // Sends close_notify. A result of 0 means the peer's has not arrived yet,
                    // which is accepted as done.
                    const int result = SSL_shutdown(c.ssl);
                    if (result < 0) {
                        const int error = SSL_get_error(c.ssl, result);
                        if (error == SSL_ERROR_WANT_WRITE) return c.events = POLLOUT, true;
                        return false;
                    }
                    c.shutdownSent = true;
                    ::shutdown(c.fd, SHUT_WR);
                }
                // The connection now only waits for the client's close or any further bytes,
                // either of which ends it.
                c.state = Connection::State::draining;
                c.events = POLLIN;
                return true;
            }
            case Connection::State::draining:
                return false;  // the client closed, sent more, or failed: done either way
            }
        }
    };
    // A failure while serving one connection (an allocation above all: a frame's buffer is taken as
    // soon as its header arrives) closes that connection; the others go on.
    auto advance = [&](Connection& c) noexcept -> bool {
        try {
            return advanceOnce(c);
        } catch (...) {
            return false;
        }
    };

    // What the loop itself needs is taken once, here: a turn allocates only for a connection, and a
    // connection's failure closes that connection alone (advance, accept). Anything else that throws
    // ends the loop as a failed listener, never the process.
    bool failed = false;
    // Buffers are reserved up front: fds holds the listener, the eventfd and at most
    // maxConnections sockets, which the accept check keeps.
    try {
        std::vector<pollfd> fds;
        std::vector<std::uint64_t> order;
        std::deque<Shared::Done> finished;
        fds.reserve(options_.maxConnections + 2);
        order.reserve(options_.maxConnections);
        while (!failed) {
            {
                std::lock_guard guard(shared.mutex);
                // The flag is read under the mutex, because stop() sets it from another thread.
                if (shared.stopping) break;
            }
            // Deadlines, and the poll time-out to the next one.
            const auto now = Steady::now();
            int timeout = -1;
            for (auto it = connections.begin(); it != connections.end();) {
                Connection& c = *it->second;
                // Until the frame is whole, the earlier deadline applies. With 30 s and 120 s, a
                // client still sending closes at 30 s, and an answer still being prepared or sent
                // closes at 120 s.
                const bool requestPhase = c.state == Connection::State::handshake ||
                                          c.state == Connection::State::header || c.state == Connection::State::body;
                const auto deadline =
                    requestPhase ? std::min(c.requestDeadline, c.responseDeadline) : c.responseDeadline;
                if (deadline <= now) {
                    release(c);
                    it = connections.erase(it);
                    continue;
                }
                // One extra millisecond keeps poll from waking just before the deadline: 0.4 ms
                // left counts as 0 ms and becomes 1 ms.
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
                // The wait is capped at 60 s even when the nearest deadline is later.
                if (timeout < 0 || left < timeout) timeout = static_cast<int>(std::min<long long>(left, 60'000));
                ++it;
            }

            fds.clear();
            order.clear();
            fds.push_back({listenFd_, POLLIN, 0});
            fds.push_back({shared.wakeFd, POLLIN, 0});
            for (auto& [id, c] : connections) {
                fds.push_back({c->fd, c->events, 0});
                order.push_back(id);
                // A connection that yielded its turn needs a timeout of 0, so poll returns at once
                // and the connection can read its TLS-buffered bytes.
                if (c->yielded) timeout = 0;
            }
            const int ready = ::poll(fds.data(), fds.size(), timeout);
            if (ready < 0) {
                // An interrupted poll simply starts the pass again, deadlines included.
                if (errno == EINTR) continue;
                failed = true;
                break;
            }

            if (fds[1].revents & POLLIN) {
                std::uint64_t count;
                // Drains the eventfd counter until the non-blocking read fails, so the next wake
                // is seen again.
                while (::read(shared.wakeFd, &count, sizeof count) > 0) {
                }
                {
                    std::lock_guard guard(shared.mutex);
                    // Takes every finished answer in one short locked swap; `finished` is reused
                    // across passes.
                    finished.swap(shared.done);
                }
                for (Shared::Done& item : finished) {
                    auto found = connections.find(item.id);
                    if (found == connections.end()) continue;  // closed by its deadline meanwhile
                    Connection& c = *found->second;
                    // No frame means the worker refused or failed, so the connection closes
                    // without an answer.
                    if (!item.frame) {
                        close(item.id);
                        continue;
                    }
                    c.out = std::move(*item.frame);
                    // Sends at once, without waiting for POLLOUT, because the socket is usually
                    // writable.
                    c.state = Connection::State::sending;
                    if (!advance(c)) close(item.id);
                }
                finished.clear();
            }

            // Entry i+2 of fds belongs to order[i]; connections closed earlier in this pass are
            // skipped by the lookup.
            for (std::size_t i = 0; i < order.size(); ++i) {
                const pollfd& entry = fds[i + 2];
                auto found = connections.find(order[i]);
                if (found == connections.end()) continue;
                Connection& c = *found->second;
                // Without events, only a connection that yielded its turn is advanced again.
                if (!entry.revents) {
                    if (c.yielded && !advance(c)) close(order[i]);
                    continue;
                }
                // A hang-up that still has readable data is read first, so final bytes and an
                // orderly close are handled.
                if ((entry.revents & (POLLERR | POLLNVAL)) ||
                    ((entry.revents & POLLHUP) && !(entry.revents & POLLIN))) {
                    close(order[i]);
                    continue;
                }
                // While a worker holds the frame, readiness is ignored; deadlines or the answer
                // move it on.
                if (c.state == Connection::State::handling) continue;
                if (!advance(c)) close(order[i]);
            }

            if (fds[0].revents & POLLIN) {
                // A few at a time: a steady stream of new clients must not starve the open connections.
                for (int turn = 0; turn < kAcceptsPerTurn; ++turn) {
                    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (fd < 0) {
                        // These errors retry within the same turn, using up one of its accepts.
                        if (errno == EINTR || errno == ECONNABORTED) continue;
                        // No pending client, or out of descriptors or memory: accepting stops for
                        // this pass and the listener is polled again next pass.
                        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EMFILE || errno == ENFILE ||
                            errno == ENOBUFS || errno == ENOMEM)
                            break;
                        // Any other accept error ends the loop as a failed listener.
                        failed = true;
                        break;
                    }
                    // Handshakes count: the connection after the limit is closed before any TLS work.
                    if (connections.size() >= options_.maxConnections) {
                        ::close(fd);
                        continue;
                    }
                    const int on = 1;
                    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                    std::unique_ptr<Connection> c;
                    try {
                        c = std::make_unique<Connection>();
                    } catch (const std::bad_alloc&) {
                        ::close(fd);
                        continue;
                    }
                    c->id = nextID++;
                    c->fd = fd;
                    // If SSL_new or the attach fails, `c` goes out of scope and its destructor
                    // closes the socket.
                    c->ssl = SSL_new(tls_);
                    if (!TlsSocket::attach(c->ssl, fd)) {
                        ERR_clear_error();
                        continue;
                    }
                    const auto accepted = Steady::now();
                    // Both deadlines run from acceptance, handshake included.
                    c->requestDeadline = accepted + options_.requestDeadline;
                    c->responseDeadline = accepted + options_.responseDeadline;
                    const std::uint64_t id = c->id;
                    // A reference is taken before the move, so the new connection can be advanced
                    // once the map owns it.
                    Connection& ref = *c;
                    try {
                        connections.emplace(id, std::move(c));
                    } catch (const std::bad_alloc&) {
                        continue;  // `c` still owns the socket and closes it
                    }
                    // Starts the handshake at once instead of waiting for the next poll.
                    if (!advance(ref)) close(id);
                }
            }
            // Empties this thread's OpenSSL error queue each pass, so one connection's errors do
            // not affect the next calls.
            ERR_clear_error();
        }
    } catch (...) {
        failed = true;
    }

    // Gives back every connection's budget before the map and its sockets are destroyed.
    for (auto& [id, c] : connections) release(*c);
    connections.clear();
    // Only a failure is reported here; a stop() exit leaves serving_ and the callback to stop().
    if (failed) {
        serving_.store(false);
        std::fprintf(stderr, "Quorvel TLS listener failed\n");
        std::fflush(stderr);
        if (stateChanged) stateChanged(false);
    }
}

}  // namespace quorvel
