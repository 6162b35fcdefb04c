// The TLS server in-process on loopback, with short deadlines, a real store and an OpenSSL client.
#include <gtest/gtest.h>
#include <signal.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "core/host/host_fixture.h"
#include "core/host/peer_registry.h"
#include "core/host/request_screen.h"
#include "core/host/sync_responder.h"
#include "core/util/digest.h"
#include "net/sync_server.h"
#include "net/tls_test_client.h"
#include "support/counting_heap.h"
#include "support/temp_dir.h"

// This program's heap is counted (a stranger's frame must cost its bytes and no JSON tree) and can
// refuse large blocks.
QUORVEL_COUNT_HEAP()

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::Client;
using testing::Steady;
using testing::timeUntilClosed;

// Imports the shared PKCS#12 archive once per process; every server uses this identity, and the
// ticket and client fingerprints are compared against it.
const SyncIdentity& identity() {
    static const SyncIdentity made = [] {
        std::optional<SyncIdentity> imported;
        SyncIdentity::importArchive(testing::sharedArchive().pkcs12, testing::sharedArchive().password, &imported);
        return std::move(*imported);
    }();
    return made;
}

class SyncServerTest : public ::testing::Test {
protected:
    // A client closing mid-write would otherwise raise SIGPIPE in a server thread, whose default
    // action ends the test binary.
    static void SetUpTestSuite() { ::signal(SIGPIPE, SIG_IGN); }

    // Port 0 asks for an ephemeral loopback port, recorded in port_ for the clients. Call once per
    // test, before any Client and after any replacement of responder_.
    void start(std::chrono::milliseconds request = 1000ms, std::chrono::milliseconds response = 2000ms) {
        SyncServer::Options options;
        options.port = 0;
        options.loopbackOnly = true;
        options.requestDeadline = request;
        options.responseDeadline = response;
        server_ = std::make_unique<SyncServer>(responder_, identity(), options);
        server_->start();
        port_ = server_->port();
    }
    // Authenticated with the paired ticket, so the server answers it ok.
    SyncRequest ping() const { return SyncRequest(ticket_.peerID, ticket_.token, "ping"); }

    testing::TempDir dir_;
    testing::MemoryVault memory_;
    // A fresh 32-byte random key per test, shared by the store and the registry.
    Bytes key_ = Digest::randomBytes(32);
    std::shared_ptr<ClipStore> store_ = std::make_shared<ClipStore>(dir_ / "library.sqlite", key_, memory_.vault);
    std::shared_ptr<PeerRegistry> registry_ = std::make_shared<PeerRegistry>(dir_.path(), key_);
    PairingTicket ticket_ = registry_->add("device", "127.0.0.1", 0, identity().fingerprint(), true);
    // start() hands this responder to the server, so a test needing another store replaces it
    // before start().
    std::shared_ptr<SyncResponder> responder_ = std::make_shared<SyncResponder>(store_, registry_);
    std::unique_ptr<SyncServer> server_;
    int port_ = 0;
};

TEST_F(SyncServerTest, FramesAreAssembledExactlyAndBadHeadersCloseWithoutAnAnswer) {
    start();
    {
        Client client(port_);
        // The handshake must succeed and present the identity whose fingerprint the ticket was
        // paired with.
        ASSERT_TRUE(client.handshaken());
        EXPECT_EQ(client.fingerprint(), identity().fingerprint());
        const auto answer = client.exchange(ping());
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->ok);
    }
    {
        // A body far over one read, in one piece.
        SyncRequest large = ping();
        // A 300,000-character query gives a frame that arrives over many reads; the server must
        // assemble it into one body before answering.
        large.query = std::string(300'000, 'q');
        Client client(port_);
        const auto answer = client.exchange(large);
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->ok);
    }
    {
        // The same frame a byte per TLS record.
        const std::string text = ping().toJson().dump();
        // frame() puts the 4-byte length header before the JSON; writing each byte separately
        // tests reassembly of both header and body across records.
        const Bytes frame = SyncSecurity::frame(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        Client client(port_);
        for (std::uint8_t byte : frame) ASSERT_TRUE(client.send(std::span(&byte, 1)));
        // The answer's first 4 bytes give its body length through SyncSecurity::length.
        const auto header = client.receive(4);
        ASSERT_TRUE(header);
        EXPECT_TRUE(client.receive(SyncSecurity::length(*header)));
    }
    // Both a zero length and one byte over maxFrameBytes must make the server close within 500 ms.
    for (std::uint32_t length : {0u, SyncSecurity::maxFrameBytes + 1}) {
        SCOPED_TRACE(length);
        Client client(port_);
        ASSERT_TRUE(client.sendHeader(length));
        const auto closed = timeUntilClosed(client.fd(), 500ms);
        EXPECT_TRUE(closed);
    }
    {
        // A peer that gives up halfway leaves the server serving.
        Client client(port_);
        // Announces 100 bytes, sends 10, then the Client is destroyed at the end of the block,
        // leaving the frame unfinished.
        ASSERT_TRUE(client.sendHeader(100));
        ASSERT_TRUE(client.send(Bytes(10, '{')));
    }
    // A fresh client after all the bad ones must still be served.
    Client after(port_);
    const auto answer = after.exchange(ping());
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->ok);
    EXPECT_TRUE(server_->serving());
}

TEST_F(SyncServerTest, AnnouncedFramesShareOneBudget) {
    // Long deadlines keep the four half-sent frames from timing out during the test.
    start(10s, 20s);
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 4; ++i) {
        // Each client announces a maximal frame and sends one body byte, so four frames reserve 4
        // × maxFrameBytes of the shared budget and a fifth announcement must be closed within 2 s.
        clients.push_back(std::make_unique<Client>(port_));
        ASSERT_TRUE(clients.back()->sendHeader(SyncSecurity::maxFrameBytes));
        ASSERT_TRUE(clients.back()->send(Bytes(1, '{')));
    }
    Client fifth(port_);
    ASSERT_TRUE(fifth.sendHeader(SyncSecurity::maxFrameBytes));
    EXPECT_TRUE(timeUntilClosed(fifth.fd(), 2s)) << "a frame over the budget was admitted";
    EXPECT_EQ(server_->bufferedFrameBytes(), 4u * SyncSecurity::maxFrameBytes);
    // 10 ms is only a quick check that none of the four holders was closed when the fifth was
    // refused.
    for (auto& client : clients) EXPECT_FALSE(timeUntilClosed(client->fd(), 10ms));
    {
        // While the budget is spent, even a small frame waits for room.
        Client small(port_);
        // exchange() comes back empty once either side gives up, at most after the client's
        // 10-second socket timeouts.
        EXPECT_FALSE(small.exchange(ping()));
    }
    // Destroying the four clients closes their connections; the loop waits up to 200 × 10 ms = 2 s
    // for the server to release their reservations.
    clients.clear();
    for (int i = 0; i < 200 && server_->bufferedFrameBytes() != 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(server_->bufferedFrameBytes(), 0u);
    Client small(port_);
    EXPECT_TRUE(small.exchange(ping()));
}

// A body of `size` bytes less at most 4: the given members, then an ignored list of one-letter ids.
std::string frameText(const std::string& members, std::size_t size) {
    std::string text = "{" + members + R"(,"itemIDs":[)";
    text.reserve(size);
    while (text.size() + 9 < size) text += "\"a\",";
    return text + "\"a\"]}";
}

// Prefixes text with the sync length header via SyncSecurity::frame.
Bytes framed(const std::string& text) {
    return SyncSecurity::frame(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

TEST_F(SyncServerTest, AStrangersLargestFrameIsRefusedUndecodedWhilePairedPingsAreAnswered) {
    start(20s, 40s);
    SyncRequest stranger("stranger", "guess", "ping");
    stranger.requestID = "stranger-request";
    const Bytes frame = framed(frameText(
        R"("version":1,"requestID":"stranger-request","peerID":"stranger","token":"guess","method":"ping")",
        SyncSecurity::maxFrameBytes));
    // The header comes on top of a body of at most maxFrameBytes, so the frame is at least that
    // size while its body stays within the limit.
    ASSERT_GE(frame.size(), SyncSecurity::maxFrameBytes);

    // The returned value is the baseline that the later peak is measured from.
    const std::size_t before = testing::heap::resetPeak();
    std::promise<void> halfSent;
    // On its own thread the stranger sends half the frame, signals, then sends the rest, so paired
    // pings run while the stranger's frame is still being received.
    auto answer = std::async(std::launch::async, [&]() -> std::optional<SyncResponse> {
        Client client(port_);
        const std::span<const std::uint8_t> bytes(frame);
        const bool first = client.send(bytes.first(bytes.size() / 2));
        halfSent.set_value();
        if (!first || !client.send(bytes.subspan(bytes.size() / 2))) return std::nullopt;
        const auto header = client.receive(4);
        if (!header) return std::nullopt;
        const auto body = client.receive(SyncSecurity::length(*header));
        if (!body) return std::nullopt;
        return SyncResponse::answering(stranger, *body);
    });
    halfSent.get_future().wait();
    int pings = 0;
    // At least one ping runs after the first half is in, and pings continue until the stranger's
    // answer arrives; each must be answered ok.
    do {
        Client paired(port_);
        const auto pong = paired.exchange(ping());
        ASSERT_TRUE(pong) << "a paired ping went unanswered while the stranger's frame was handled";
        EXPECT_TRUE(pong->ok);
        ++pings;
    } while (answer.wait_for(0s) != std::future_status::ready);
    EXPECT_GE(pings, 1);

    const std::optional<SyncResponse> refused = answer.get();
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->ok);
    EXPECT_EQ(refused->error, "unauthorized_peer");
    const std::size_t grown = testing::heap::peak.load() - before;
    // A frame of N bytes may raise the heap peak by less than 1.125 N, room for buffering the
    // frame but not much more.
    EXPECT_LT(grown, frame.size() + frame.size() / 8) << "the stranger's frame cost " << grown << " bytes of heap";
    // Up to 2 s for the server to release the stranger's reservation.
    for (int i = 0; i < 200 && server_->bufferedFrameBytes() != 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(server_->bufferedFrameBytes(), 0u);
}

TEST_F(SyncServerTest, OnlyAnAuthorisedFrameIsDecoded) {
    start(10s, 20s);
    // 4 × 1024 × 1024 = 4,194,304-byte bodies, so a tree built from their many "a" items would
    // show in the heap peak.
    constexpr std::size_t kSize = 4 * 1024 * 1024;
    const std::string paired = R"("version":1,"requestID":"r","peerID":")" + ticket_.peerID + R"(","token":")" + ticket_.token +
                               R"(","method":"ping")";
    // Tokens one character over the registry's limit and over the screen's; both must be answered
    // unauthorized_peer without decoding.
    const std::string tooLongForTheRegistry(PeerRegistry::maxTokenCharacters + 1, 't');
    const std::string tooLongToKeep(RequestScreen::maxKeptBytes + 1, 't');
    const auto withToken = [&](const std::string& token) {
        return R"("version":1,"requestID":"r","peerID":")" + ticket_.peerID + R"(","token":")" + token + R"(","method":"ping")";
    };
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> answer;  // "" for ok; nothing for a close without an answer
        bool decoded;
    };
    // Only the paired frame is decoded and answered ok; over-long tokens get unauthorized_peer,
    // while a frame without a token or whose top level is an array is closed unanswered.
    const std::vector<Case> cases = {
        {"paired", frameText(paired, kSize), "", true},
        {"token over the registry's limit", frameText(withToken(tooLongForTheRegistry), kSize), "unauthorized_peer", false},
        {"token over the screen's limit", frameText(withToken(tooLongToKeep), kSize), "unauthorized_peer", false},
        {"no token", frameText(R"("version":1,"requestID":"r","peerID":"p","method":"ping")", kSize), std::nullopt, false},
        {"not an object", "[" + frameText(paired, kSize) + "]", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes frame = framed(c.text);
        const std::size_t before = testing::heap::resetPeak();
        std::optional<std::string> answer;
        {
            Client client(port_);
            client.send(frame);  // may fail once the server has closed
            // A header arrives only when the server answered; a close makes receive return nothing
            // and leaves answer empty.
            if (const auto header = client.receive(4)) {
                const auto body = client.receive(SyncSecurity::length(*header));
                ASSERT_TRUE(body);
                SyncRequest request;
                // Only requestID "r", carried by every case's frame, is set on this request.
                request.requestID = "r";
                const SyncResponse response = SyncResponse::answering(request, *body);
                // ok becomes "" and an error its text, with "?" when no error is given, to compare
                // with the case's answer.
                answer = response.ok ? std::string() : response.error.value_or("?");
            }
        }
        EXPECT_EQ(answer, c.answer);
        const std::size_t grown = testing::heap::peak.load() - before;
        // Undecoded cases may raise the peak by less than the frame plus a quarter; the decoded
        // case has no bound since it builds a tree.
        if (!c.decoded) {
            EXPECT_LT(grown, frame.size() + frame.size() / 4) << "a tree was built: " << grown << " bytes";
        }
        // Up to 2 s for the buffered frame to be released before the next case measures the heap.
        for (int i = 0; i < 200 && server_->bufferedFrameBytes() != 0; ++i) std::this_thread::sleep_for(10ms);
    }
}

TEST_F(SyncServerTest, AFrameWhoseBufferCannotBeAllocatedClosesThatConnectionAlone) {
    start(10s, 20s);
    Client earlier(port_);  // open before the failure, answered after it
    ASSERT_TRUE(earlier.handshaken());
    {
        // While noLargeBlocks lives, the counting heap refuses blocks from a 1024 × 1024-byte
        // threshold, so the 4,194,304-byte buffer the stranger announces cannot be allocated.
        const testing::heap::Refusal noLargeBlocks(1024 * 1024);
        Client stranger(port_);
        ASSERT_TRUE(stranger.sendHeader(4 * 1024 * 1024));
        EXPECT_TRUE(timeUntilClosed(stranger.fd(), 2s)) << "a frame without its buffer was kept open";
    }
    // The failed frame's reservation must be returned to the shared budget.
    EXPECT_EQ(server_->bufferedFrameBytes(), 0u) << "the failed frame kept its share of the budget";
    const auto earlierAnswer = earlier.exchange(ping());
    ASSERT_TRUE(earlierAnswer);
    EXPECT_TRUE(earlierAnswer->ok);
    Client later(port_);
    const auto laterAnswer = later.exchange(ping());
    ASSERT_TRUE(laterAnswer);
    EXPECT_TRUE(laterAnswer->ok);
    EXPECT_TRUE(server_->serving());
}

TEST_F(SyncServerTest, StopClosesEveryConnectionAndTheListener) {
    start(5s, 10s);
    Client idle(port_);
    ASSERT_TRUE(idle.handshaken());
    // stop() must close open connections as well as the listener.
    server_->stop();
    EXPECT_TRUE(timeUntilClosed(idle.fd(), 2s));
    EXPECT_FALSE(server_->serving());
    Client refused(port_);
    // The handshake fails because nothing listens on the port any more.
    EXPECT_FALSE(refused.handshaken());
}

// A user at the mothership who answers only when the test says so.
class LateUser final : public Authenticator {
public:
    // Releases verifyUser; notify_all also reaches any thread in awaitPrompt, since both waits
    // share one condition variable.
    void answer() {
        std::lock_guard guard(mutex_);
        answered_ = true;
        changed_.notify_all();
    }
    // Blocks until the server thread has entered verifyUser.
    void awaitPrompt() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return prompted_; });
    }

protected:
    // Marks the prompt, then holds the calling server thread until answer(); it returns cancelled
    // only after the test answers.
    AuthenticationOutcome verifyUser(const std::string&) override {
        std::unique_lock lock(mutex_);
        prompted_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return answered_; });
        return AuthenticationOutcome::cancelled;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool prompted_ = false;
    bool answered_ = false;
};

TEST_F(SyncServerTest, AnAnswerNotReadyByTheResponseDeadlineIsNeverSent) {
    auto user = std::make_shared<LateUser>();
    // The vault's keychain asks user to verify, so reading a secret blocks in
    // LateUser::verifyUser.
    auto vault = std::make_shared<KeychainVault>(std::make_shared<testing::MemoryKeychain>(user));
    testing::TempDir dir;
    auto store = std::make_shared<ClipStore>(dir / "library.sqlite", key_, vault);
    ClipMetadata secret;
    secret.id = "secret";
    secret.isSecret = true;
    ASSERT_TRUE(store->insert(secret, ClipPayload::fromText("hidden")));
    // Replaced before start() so the server serves this store, which holds the secret item.
    responder_ = std::make_shared<SyncResponder>(store, registry_);
    // Request deadline 500 ms, response deadline 800 ms; the response deadline is the one expected
    // to end this connection.
    start(500ms, 800ms);

    // Taken before connecting, so closedAfter includes the handshake.
    const auto accepted = Steady::now();
    Client client(port_);
    SyncRequest request(ticket_.peerID, ticket_.token, "payload");
    request.itemID = "secret";
    // Asking for a secret item with includeSecrets sends the responder through the keychain, which
    // prompts the late user.
    request.includeSecrets = true;
    const std::string text = request.toJson().dump();
    ASSERT_TRUE(client.send(SyncSecurity::frame(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))));
    user->awaitPrompt();
    // receive blocks until the server closes; no header means no answer was sent.
    EXPECT_FALSE(client.receive(4)) << "an answer arrived although the user never answered";
    const auto closedAfter = Steady::now() - accepted;
    // The close must come near the 800 ms response deadline: no earlier than 700 ms and under 2.8
    // s.
    EXPECT_GE(closedAfter, 800ms - 100ms);
    EXPECT_LT(closedAfter, 800ms + 2000ms);
    user->answer();  // lets the worker finish before the server stops
}

}  // namespace
}  // namespace quorvel
