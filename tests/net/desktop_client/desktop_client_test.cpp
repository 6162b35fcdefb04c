// The pinned client against a scripted TLS server on loopback and against the real sync server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "core/host/host_fixture.h"
#include "core/host/peer_registry.h"
#include "core/host/sync_responder.h"
#include "core/store/clip_store.h"
#include "core/sync/sync_security.h"
#include "core/util/digest.h"
#include "core/util/error.h"
#include "core/util/json.h"
#include "net/desktop_client.h"
#include "net/sync_server.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// Imports the shared PKCS#12 archive on the first call only; every later call returns the same
// identity.
const SyncIdentity& identity() {
    static const SyncIdentity made = [] {
        std::optional<SyncIdentity> imported;
        SyncIdentity::importArchive(testing::sharedArchive().pkcs12, testing::sharedArchive().password, &imported);
        return std::move(*imported);
    }();
    return made;
}

// Wraps text in the sync protocol's frame so the scripted replies look like a real server's
// answers.
Bytes frameOf(const std::string& text) {
    return SyncSecurity::frame(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// One connection served by a script: the handshake with the shared identity, the request read whole,
// then what `reply` gives back for it (raw bytes, any framing), after `delay`.
class ScriptedServer {
public:
    using Reply = std::function<Bytes(const SyncRequest&)>;

    // Binding to port 0 lets the kernel pick a free loopback port, which getsockname then reports.
    // The TLS context is fully set up before the thread starts, because serve reads it.
    ScriptedServer(Reply reply, std::chrono::milliseconds delay = 0ms) : reply_(std::move(reply)), delay_(delay) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listen_, 4);
        socklen_t size = sizeof address;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        context_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_set_min_proto_version(context_, TLS1_3_VERSION);
        const unsigned char* der = identity().certificateDER().data();
        X509* certificate = d2i_X509(nullptr, &der, static_cast<long>(identity().certificateDER().size()));
        SSL_CTX_use_certificate(context_, certificate);
        // SSL_CTX_use_certificate takes its own reference, so the local one is released here.
        X509_free(certificate);
        SSL_CTX_use_PrivateKey(context_, identity().privateKey());
        thread_ = std::thread([this] { serve(); });
    }
    // serve checks stop_ between short waits, so setting it before the join ends the thread
    // quickly. The socket and context are freed only after the thread is done with them.
    ~ScriptedServer() {
        stop_ = true;
        thread_.join();
        ::close(listen_);
        SSL_CTX_free(context_);
    }

    int port() const { return port_; }
    bool handshaken() const { return handshaken_; }
    std::size_t applicationBytes() const { return received_; }

private:
    // Serves one connection and then returns. It waits up to 10 s for a client, in 20 ms polls. It
    // then does the TLS handshake, reads the 4-byte length header and that many body bytes, waits
    // out the delay and writes whatever the script returns.
    void serve() {
        pollfd entry{listen_, POLLIN, 0};
        const auto end = Steady::now() + 10s;
        while (!stop_ && Steady::now() < end && ::poll(&entry, 1, 20) <= 0) {
        }
        if (stop_ || !(entry.revents & POLLIN)) return;
        const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        // A 5 s receive timeout keeps SSL_read from blocking forever on a client that goes silent.
        const timeval limit{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        SSL* ssl = SSL_new(context_);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            handshaken_ = true;
            Bytes header(4);
            if (readExactly(ssl, header)) {
                received_ += 4;
                Bytes body(SyncSecurity::length(header));
                if (readExactly(ssl, body)) {
                    received_ += body.size();
                    const SyncRequest request = SyncRequest::fromJson(Json::parse(body));
                    const auto until = Steady::now() + delay_;
                    while (!stop_ && Steady::now() < until) std::this_thread::sleep_for(5ms);
                    const Bytes answer = reply_(request);
                    // An empty reply sends nothing, so the client only sees the connection close.
                    if (!stop_ && !answer.empty()) SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
                }
            }
        } else {
            // A refused handshake: whatever came later would be application data; there must be none.
            char byte;
            // Any byte counted here would be request data sent over a connection whose handshake
            // this server refused.
            if (SSL_read(ssl, &byte, 1) > 0) ++received_;
        }
        // Clears OpenSSL's error queue for this thread, so a failed handshake leaves no queued
        // errors behind.
        ERR_clear_error();
        SSL_free(ssl);
        ::close(fd);
    }
    // SSL_read may return fewer bytes than asked, so it loops until the buffer is full. It returns
    // false on close or error.
    static bool readExactly(SSL* ssl, Bytes& into) {
        std::size_t have = 0;
        while (have < into.size()) {
            const int n = SSL_read(ssl, into.data() + have, static_cast<int>(into.size() - have));
            if (n <= 0) return false;
            have += static_cast<std::size_t>(n);
        }
        return true;
    }

    Reply reply_;
    std::chrono::milliseconds delay_;
    int listen_ = -1;
    int port_ = 0;
    SSL_CTX* context_ = nullptr;
    std::thread thread_;
    // These three flags are shared between the serving thread and the test thread, hence atomic.
    std::atomic<bool> stop_{false};
    std::atomic<bool> handshaken_{false};
    std::atomic<std::size_t> received_{0};
};

// Builds a ticket for loopback at `port`, pinned to the shared identity's fingerprint unless
// another is given. The other fields are fixed-length filler.
PairingTicket ticketFor(int port, std::string fingerprint = identity().fingerprint()) {
    return PairingTicket("127.0.0.1", port, std::move(fingerprint), std::string(36, 'A'), std::string(44, 'T'), "host");
}

// Echoes the request's ID with ok set to true, which is what a client accepts as a matching
// answer.
Bytes answer(const SyncRequest& request) { return frameOf(SyncResponse(request.requestID, true, std::nullopt).toJson().dump()); }

// Short limits keep the tests fast. "pull" must finish within 400 ms, while "payload" gets 3000
// ms, as the deadline test relies on.
DesktopClient::Options quick() {
    DesktopClient::Options options;
    options.timeout = 400ms;
    options.bodyTimeout = 3000ms;
    options.retryDelay = 50ms;
    return options;
}

// Turns the client's two failure types into text so tests can compare messages. Any other
// exception propagates and fails the test.
std::string failureText(const std::function<void()>& call) {
    try {
        call();
    } catch (const PasteError& error) {
        return error.errorDescription();
    } catch (const DesktopCancelled&) {
        return "cancelled";
    }
    return "no failure";
}

class DesktopClientTest : public ::testing::Test {
protected:
    // Writes to a socket the peer has closed would otherwise raise SIGPIPE and end the test
    // process.
    static void SetUpTestSuite() { ::signal(SIGPIPE, SIG_IGN); }
};

TEST_F(DesktopClientTest, PinDecidesBeforeAnyRequestByte) {
    {
        // Upper-case fingerprints match too.
        ScriptedServer server(answer);
        std::string upper = identity().fingerprint();
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const SyncResponse response = DesktopClient(ticketFor(server.port(), upper), quick()).request("ping");
        EXPECT_TRUE(response.ok);
        // More than 4 bytes means the header and at least part of the body reached the server.
        EXPECT_GT(server.applicationBytes(), 4u);
    }
    {
        std::string other = identity().fingerprint();
        // Changing only the last character gives a fingerprint that differs from the real one.
        other.back() = other.back() == '0' ? '1' : '0';
        ScriptedServer server(answer);
        const std::string text = failureText([&] { DesktopClient(ticketFor(server.port(), other), quick()).request("ping"); });
        EXPECT_EQ(text.rfind("保存エラー: ホストPCへの接続に失敗しました (", 0), 0u) << text;
        // With a wrong pin the handshake never completes on the server side, and not one request
        // byte arrives.
        EXPECT_FALSE(server.handshaken());
        EXPECT_EQ(server.applicationBytes(), 0u);
    }
    {
        PairingTicket broken = ticketFor(1);
        // Port 0 makes the ticket invalid, and the client reports an invalid import without
        // connecting.
        broken.port = 0;
        EXPECT_EQ(failureText([&] { DesktopClient(broken, quick()).request("ping"); }),
                  PasteError::invalidImport().errorDescription());
    }
}

TEST_F(DesktopClientTest, AnswersThatDoNotBelongToTheRequestAndBrokenFrames) {
    const std::string integrity = PasteError::integrity().errorDescription();
    struct Case {
        const char* name;
        ScriptedServer::Reply reply;
        std::string expected;
    };
    const Case cases[] = {
        {"other request id", [](const SyncRequest&) { return frameOf(SyncResponse("other", true, std::nullopt).toJson().dump()); },
         integrity},
        {"version 2",
         [](const SyncRequest& request) {
             SyncResponse response(request.requestID, true, std::nullopt);
             response.version = 2;
             return frameOf(response.toJson().dump());
         },
         integrity},
        {"zero length header", [](const SyncRequest&) { return Bytes{0, 0, 0, 0}; }, integrity},
        {"oversized header", [](const SyncRequest&) { return Bytes{0x04, 0, 0, 1}; }, integrity},
        {"closed after three header bytes", [](const SyncRequest&) { return Bytes{0, 0, 0}; },
         "保存エラー: ホストPCとの接続が切れました"},
        {"not JSON", [](const SyncRequest&) { return frameOf("not json"); }, integrity},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.reply);
        EXPECT_EQ(failureText([&] { DesktopClient(ticketFor(server.port()), quick()).request("ping"); }), c.expected);
    }
    // An answer with ok false is the caller's to judge.
    ScriptedServer server([](const SyncRequest& request) {
        return frameOf(SyncResponse(request.requestID, false, "unknown_method").toJson().dump());
    });
    // An answer with ok false is returned, not thrown.
    const SyncResponse response = DesktopClient(ticketFor(server.port()), quick()).request("fingerprints");
    EXPECT_FALSE(response.ok);
    EXPECT_EQ(response.error, "unknown_method");
}

TEST_F(DesktopClientTest, DeadlinesWaitsAndCancellation) {
    {
        // 1 s late: too late for "pull" (0.4 s), in time for "payload" (3 s).
        ScriptedServer slowPull(answer, 1000ms);
        // The reply comes 1000 ms late, past the 400 ms limit for "pull".
        EXPECT_EQ(failureText([&] { DesktopClient(ticketFor(slowPull.port()), quick()).request("pull"); }),
                  "保存エラー: 接続が時間切れになりました");
        ScriptedServer slowPayload(answer, 1000ms);
        // The same 1000 ms delay fits within the 3000 ms body limit for "payload".
        EXPECT_TRUE(DesktopClient(ticketFor(slowPayload.port()), quick()).request("payload").ok);
    }
    {
        // Nobody listens: the refusals are waited out and named in the time-out.
        int port = 0;
        {
            ScriptedServer gone(answer);
            // Once the server is destroyed its port has no listener, so connecting is refused.
            port = gone.port();
        }
        const auto start = Steady::now();
        const std::string text = failureText([&] { DesktopClient(ticketFor(port), quick()).request("ping"); });
        // The client keeps retrying refused connections until close to its 400 ms deadline,
        // allowing 50 ms of slack.
        EXPECT_GE(Steady::now() - start, 350ms);
        EXPECT_EQ(text, "保存エラー: 接続が時間切れになりました (" + std::string(std::strerror(ECONNREFUSED)) + ")");
    }
    {
        ScriptedServer silent(answer, 5000ms);
        CancellationToken cancel;
        DesktopClient::Options options = quick();
        // With a 5 s timeout and a 5 s server delay, only cancellation can end the call within 2
        // s.
        options.timeout = 5000ms;
        // The stopper thread holds a copy of the token, so the test passes only if copies share
        // their cancelled state.
        std::thread stopper([cancel] {
            std::this_thread::sleep_for(150ms);
            cancel.cancel();
        });
        const auto start = Steady::now();
        EXPECT_EQ(failureText([&] { DesktopClient(ticketFor(silent.port()), options).request("ping", {}, cancel); }),
                  "cancelled");
        EXPECT_LT(Steady::now() - start, 2s);
        stopper.join();
    }
}

TEST_F(DesktopClientTest, TalksToTheSyncServer) {
    testing::TempDir dir;
    testing::MemoryVault memory;
    const Bytes key = Digest::randomBytes(32);
    // The real server stack (store, registry, responder) runs on a random key in a temporary
    // directory.
    auto store = std::make_shared<ClipStore>(dir / "library.sqlite", key, memory.vault);
    auto registry = std::make_shared<PeerRegistry>(dir.path(), key);
    auto responder = std::make_shared<SyncResponder>(store, registry);
    SyncServer::Options options;
    // Port 0 lets the server pick a free port, which registry->add reads back through
    // server.port().
    options.port = 0;
    options.loopbackOnly = true;
    SyncServer server(responder, identity(), options);
    server.start();
    const PairingTicket ticket = registry->add("replica", "127.0.0.1", server.port(), identity().fingerprint(), false);
    const DesktopClient client(ticket, quick());
    EXPECT_TRUE(client.request("ping").ok);
    // The hook sets the cursor to 0. The store is fresh, so the page must report that nothing more
    // follows.
    const SyncResponse pulled = client.request("pull", [](SyncRequest& request) { request.cursor = 0; });
    ASSERT_TRUE(pulled.ok) << pulled.error.value_or("");
    ASSERT_TRUE(pulled.page);
    EXPECT_FALSE(pulled.page->hasMore);
    server.stop();
}

}  // namespace
}  // namespace quorvel
