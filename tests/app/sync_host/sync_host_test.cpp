// The sync command line and its server as separate processes over loopback TLS. Runs under
// run_with_keyring.sh: a private bus and a throwaway keyring; every test has its own data folder.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/sync/pairing_ticket.h"
#include "core/sync/sync_request.h"
#include "core/sync/sync_response.h"
#include "core/sync/sync_security.h"
#include "core/util/digest.h"
#include "core/util/files.h"
#include "core/util/hex.h"
#include "core/util/json.h"
#include "net/tls_test_client.h"
#include "support/free_port.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using testing::Client;
using testing::connectTcp;
using testing::timeUntilClosed;

// Both deadlines reach each driver through QUORVEL_TEST_REQUEST_MS and QUORVEL_TEST_RESPONSE_MS,
// so a silent client is closed after 1.5 s rather than the server's own deadline; the timing
// checks below measure against kRequestDeadline.
constexpr auto kRequestDeadline = 1500ms;
constexpr auto kResponseDeadline = 4000ms;

// exitCode holds the exit status, or the negated signal number when the driver was killed; it
// stays -1 until finish fills it.
struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Reads whatever the descriptor has until `until` returns true or the time is up.
bool readUntil(int fd, std::string& into, std::chrono::milliseconds limit, const std::function<bool()>& until) {
    // The limit becomes an absolute end once, so each pass polls only for the time still left and
    // output arriving in pieces never stretches the wait.
    const auto end = Steady::now() + limit;
    while (!until()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Steady::now()).count();
        if (left <= 0) return false;
        pollfd entry{fd, POLLIN, 0};
        // A poll that times out or is interrupted returns to the loop head, where the remaining
        // time is checked again.
        if (::poll(&entry, 1, static_cast<int>(left)) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // On end of file or a read error, the answer is whether what already arrived satisfies the
        // condition, so a driver that printed its line and then closed the stream still counts.
        if (n <= 0) return until();
        into.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

// One run of the driver with its own data folder and shortened server deadlines.
class Driver {
public:
    // Forks the driver with stdout and stderr on two pipes and stdin on /dev/null; the data folder
    // and both deadlines go through the environment, where driver.cpp reads them. Throws if a pipe
    // cannot be made.
    Driver(const std::filesystem::path& data, std::vector<std::string> arguments,
           std::chrono::milliseconds requestDeadline = kRequestDeadline,
           std::chrono::milliseconds responseDeadline = kResponseDeadline) {
        int out[2], err[2];
        // O_CLOEXEC closes the original pipe ends at exec, while the dup2 copies on 1 and 2 do not
        // carry the flag, so the driver keeps only its stdout and stderr.
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            // Reads from stdin meet end of file at once, so the driver never waits for input from
            // the test.
            const int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, 0);
            ::setenv("XDG_DATA_HOME", data.c_str(), 1);
            ::setenv("QUORVEL_TEST_REQUEST_MS", std::to_string(requestDeadline.count()).c_str(), 1);
            ::setenv("QUORVEL_TEST_RESPONSE_MS", std::to_string(responseDeadline.count()).c_str(), 1);
            // The same path is argv[0] and the program execv runs.
            std::vector<char*> argv{const_cast<char*>(QUORVEL_SYNC_DRIVER)};
            // arguments is a copy owned by the child, so data() gives writable buffers that live
            // until execv replaces the process.
            for (std::string& argument : arguments) argv.push_back(argument.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        // The parent keeps only the read ends; with the write ends closed above, reads see end of
        // file once the driver exits.
        out_ = out[0];
        err_ = err[0];
    }
    // After finish pid_ is -1; otherwise, as when an assertion ends a test early, the driver is
    // killed and reaped so no server outlives the test.
    ~Driver() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
        ::close(err_);
    }

    // Used to read the server's /proc status for its memory peak.
    pid_t pid() const { return pid_; }

    // Waits for the end (bounded) and collects both streams.
    Outcome finish(std::chrono::milliseconds limit = 60s) {
        Outcome outcome;
        // Both pipes are drained each round because a driver blocked on a full pipe would never
        // exit and waitpid would never report it.
        const auto end = Steady::now() + limit;
        int status = 0;
        for (;;) {
            drain(outcome);
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) break;
            // Past the limit the driver is killed, so exitCode becomes -9.
            if (Steady::now() > end) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            // Waits up to 50 ms for output before checking the process again; the poll's result is
            // ignored because drain reads whatever is there.
            pollfd entries[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
            ::poll(entries, 2, 50);
        }
        // Cleared so the destructor does not signal a pid that may since have been reused.
        pid_ = -1;
        // A last drain after exit collects output written just before the driver ended.
        drain(outcome);
        // Text that awaitReady already took from the pipes goes first, so each stream reads in
        // order.
        outcome.out = out_text_ + outcome.out;
        outcome.err = err_text_ + outcome.err;
        // For example exit(1) gives 1 and SIGKILL gives -9.
        outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        return outcome;
    }

    // Waits for the server's ready line; answers the port or nothing.
    std::optional<int> awaitReady() {
        // The ready line comes on stderr; the wait ends only when its newline has arrived, so the
        // port number is never cut off.
        const std::string marker = "Quorvel TLS server ready on port ";
        const bool ready = readUntil(err_, err_text_, 60s, [&] {
            const auto at = err_text_.find(marker);
            return at != std::string::npos && err_text_.find('\n', at) != std::string::npos;
        });
        if (!ready) return std::nullopt;
        // stoi reads the digits after the marker and stops at the newline, so "…port 43219\n"
        // gives 43219.
        return std::stoi(err_text_.substr(err_text_.find(marker) + marker.size()));
    }

    // SIGTERM lets the server end on its own, which the tests expect to give status 0; finish
    // kills it after 30 s.
    Outcome terminate() {
        ::kill(pid_, SIGTERM);
        return finish(30s);
    }

private:
    // A zero poll timeout makes this read only what is already buffered, never blocking; text
    // points into the outcome's strings.
    void drain(Outcome& outcome) {
        for (auto [fd, text] : {std::pair{out_, &outcome.out}, std::pair{err_, &outcome.err}}) {
            for (;;) {
                pollfd entry{fd, POLLIN, 0};
                if (::poll(&entry, 1, 0) <= 0) break;
                char buffer[4096];
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n <= 0) break;
                text->append(buffer, static_cast<std::size_t>(n));
            }
        }
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string out_text_;
    // Holds the stderr that awaitReady read before finish runs.
    std::string err_text_;
};

// Each test's TempDir is both XDG_DATA_HOME for every driver it starts and the folder for its
// ticket files, so peers, libraries and tickets never carry over between tests.
class SyncHostTest : public ::testing::Test {
protected:
    // A write to a connection the server closed must fail, not end the test.
    static void SetUpTestSuite() { ::signal(SIGPIPE, SIG_IGN); }

    // A one-shot command with the default deadlines; the Driver is destroyed right after finish.
    Outcome run(std::vector<std::string> arguments) { return Driver(data_.path(), std::move(arguments)).finish(); }

    // A fresh number per call keeps each output path new, avoiding the "Pairing file already
    // exists" refusal shown below.
    PairingTicket pair(const std::string& name, bool vault = false, std::vector<std::string> extra = {}) {
        const auto path = data_ / ("ticket-" + std::to_string(++tickets_) + ".qvpair");
        std::vector<std::string> arguments{"--pair-device", name, "--pair-output", path.string()};
        if (vault) arguments.push_back("--allow-vault");
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const Outcome outcome = run(arguments);
        EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
        EXPECT_EQ(outcome.out, "Pairing ticket saved to " + path.string() + ". Treat this file as a device credential.\n");
        return PairingTicket::fromJson(Json::parse(*Files::read(path)));
    }

    // A server on a free port; the ticket's port is the one it listens on.
    std::unique_ptr<Driver> serve(std::vector<std::string> extra = {},
                                  std::chrono::milliseconds requestDeadline = kRequestDeadline,
                                  std::chrono::milliseconds responseDeadline = kResponseDeadline) {
        // A new free port each time, kept in port_ for the clients that follow; EXPECT rather than
        // ASSERT because the helper returns a value, so a mismatch is reported and the driver
        // still returned.
        port_ = testing::freePort();
        std::vector<std::string> arguments{"--sync-server", "--port", std::to_string(port_)};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        auto driver = std::make_unique<Driver>(data_.path(), arguments, requestDeadline, responseDeadline);
        const auto ready = driver->awaitReady();
        EXPECT_EQ(ready, port_);
        return driver;
    }

    // Carries the peer id and token that the ticket holds.
    static SyncRequest request(const PairingTicket& ticket, std::string method) {
        return SyncRequest(ticket.peerID, ticket.token, std::move(method));
    }

    testing::TempDir data_;
    int tickets_ = 0;
    int port_ = 0;
};

TEST_F(SyncHostTest, CommandLinesAndExitCodes) {
    Outcome outcome = run({"--sync-peers"});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "[]\n");

    const PairingTicket ticket = pair("iPad", true);
    EXPECT_EQ(ticket.host, "127.0.0.1");
    // Without --port, pairing writes 43219 into the ticket.
    EXPECT_EQ(ticket.port, 43219);
    ASSERT_TRUE(ticket.certificateDER);
    // The pinned fingerprint is the lower-case hex SHA-256 of the DER certificate carried in the
    // ticket.
    EXPECT_EQ(ticket.certificateSHA256, Hex::lower(Digest::sha256(*ticket.certificateDER)));
    struct stat info {};
    ASSERT_EQ(::stat((data_ / "ticket-1.qvpair").c_str(), &info), 0);
    // The ticket is a device credential, so only its owner may read or write it.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    outcome = run({"--sync-peers"});
    const Json::Value listed = Json::parse(outcome.out);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].at("id"), ticket.peerID);
    EXPECT_EQ(listed[0].at("name"), "iPad");
    EXPECT_EQ(listed[0].at("revoked"), false);
    EXPECT_EQ(listed[0].at("vaultAccess"), true);

    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string out;
        std::string err;
    };
    const std::string existing = (data_ / "ticket-1.qvpair").string();
    // The cases run in order; the last revokes the paired device, which the listing after the loop
    // checks.
    const Case cases[] = {
        {{"--pair-device", "x", "--pair-output", "relative.qvpair"}, 1, "",
         "QuorvelPaste failed: 保存エラー: --pair-output requires a private absolute file path\n"},
        {{"--pair-device", "x"}, 1, "", "QuorvelPaste failed: 保存エラー: --pair-output requires a private absolute file path\n"},
        {{"--pair-device", "x", "--pair-output", existing}, 1, "", "QuorvelPaste failed: 保存エラー: Pairing file already exists\n"},
        {{"--revoke-peer", "no-such-device"}, 1, "", "QuorvelPaste failed: 保存エラー: Unknown peer id\n"},
        {{"--sync-peers", "--port", "70000"}, 1, "", "QuorvelPaste failed: 保存エラー: --port requires a port number from 1 to 65535\n"},
        {{"--sync-peers", "--port", "abc"}, 1, "", "QuorvelPaste failed: 保存エラー: --port requires a port number from 1 to 65535\n"},
        {{"--sync-server", "--identity-regression-test"}, 0,
         "{\"legacyECFailureContained\":false,\"malformedIdentityRejected\":true}\n", ""},
        {{"--revoke-peer", ticket.peerID}, 0, "Peer revoked\n", ""},
    };
    for (const Case& c : cases) {
        // Failures are labelled with the first one or two arguments.
        SCOPED_TRACE(c.arguments.front() + " " + (c.arguments.size() > 1 ? c.arguments[1] : ""));
        outcome = run(c.arguments);
        EXPECT_EQ(outcome.exitCode, c.exitCode);
        EXPECT_EQ(outcome.out, c.out);
        EXPECT_EQ(outcome.err, c.err);
    }
    outcome = run({"--sync-peers"});
    const Json::Value after = Json::parse(outcome.out);
    ASSERT_EQ(after.size(), 1u);  // refused pairings registered nothing
    EXPECT_EQ(after[0].at("revoked"), true);
}

TEST_F(SyncHostTest, FixtureModeSeedsOnceInItsOwnFolderAndPort) {
    // Two fixture-mode runs before pairing, so the records pulled below come from a folder seeded
    // more than once.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(run({"--sync-fixture", "--sync-peers"}).exitCode, 0);
    const PairingTicket ticket = pair("fixture device", false, {"--sync-fixture"});
    // Fixture mode writes 43220, apart from the normal 43219, and keeps its library in SyncFixture
    // beside the normal one.
    EXPECT_EQ(ticket.port, 43220);
    EXPECT_FALSE(std::filesystem::exists(data_ / "QuorvelPaste" / "library.sqlite"));
    EXPECT_TRUE(std::filesystem::exists(data_ / "QuorvelPaste" / "SyncFixture" / "library.sqlite"));

    auto server = serve({"--sync-fixture"});
    Client client(port_);
    ASSERT_TRUE(client.handshaken());
    EXPECT_EQ(client.fingerprint(), ticket.certificateSHA256);
    const auto pulled = client.exchange(request(ticket, "pull"));
    ASSERT_TRUE(pulled && pulled->ok) << (pulled ? pulled->error.value_or("") : "no answer");
    std::map<std::string, SyncRecord> records;
    // Keyed by id, so each check below reads one clip by name; five entries means five distinct
    // ids.
    for (const SyncRecord& record : pulled->page->records) records[record.metadata.id] = record;
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records["fixture-3"].metadata.boardID, "fixture-board");
    EXPECT_EQ(records["fixture-2"].metadata.text, "https://example.com/guide");
    EXPECT_TRUE(records["fixture-secret"].metadata.isSecret);
    EXPECT_EQ(records["fixture-secret"].metadata.text.find("shielded"), std::string::npos);
    EXPECT_EQ(pulled->page->boards.size(), 1u);
    EXPECT_EQ(server->terminate().exitCode, 0);
}

TEST_F(SyncHostTest, ServesPairedDevicesOnlyAndRefusesRevokedOnesAtOnce) {
    const PairingTicket ticket = pair("phone");
    auto server = serve();
    {
        Client client(port_);
        ASSERT_TRUE(client.handshaken());
        EXPECT_EQ(client.fingerprint(), ticket.certificateSHA256);
        const auto answer = client.exchange(request(ticket, "ping"));
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->ok);
    }
    {
        Client client(port_);
        SyncRequest wrong = request(ticket, "ping");
        // The same peer id with another token gets an error answer rather than a dropped
        // connection.
        wrong.token = std::string(44, 'A');
        const auto answer = client.exchange(wrong);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->error, "unauthorized_peer");
    }
    // Revoked by another process while the server runs.
    EXPECT_EQ(run({"--revoke-peer", ticket.peerID}).out, "Peer revoked\n");
    {
        Client client(port_);
        const auto answer = client.exchange(request(ticket, "ping"));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->error, "unauthorized_peer");
    }
    {
        // A client built with TLS1_2_VERSION is expected not to complete the handshake.
        Client tls12(port_, TLS1_2_VERSION);
        EXPECT_FALSE(tls12.handshaken());
    }
    {
        // Bytes that are no request: the connection closes without an answer.
        Client client(port_);
        ASSERT_TRUE(client.handshaken());
        // A correctly framed empty object that is no request: the connection is expected to close
        // with no answer bytes.
        const Bytes garbage = SyncSecurity::frame(Bytes{'{', '}'});
        ASSERT_TRUE(client.send(garbage));
        EXPECT_FALSE(client.receive(4));
    }
    const Outcome stopped = server->terminate();
    EXPECT_EQ(stopped.exitCode, 0);
    EXPECT_EQ(stopped.out, "");
}

TEST_F(SyncHostTest, SixteenConnectionsAtMostCountingHandshakes) {
    const PairingTicket ticket = pair("phone");
    auto server = serve();
    std::vector<int> held;
    // Plain TCP connections with no TLS handshake still take up the 16 places.
    for (int i = 0; i < 16; ++i) {
        held.push_back(connectTcp(port_));
        ASSERT_GE(held.back(), 0);
    }
    // The 17th is closed at once, long before any deadline.
    const int extra = connectTcp(port_);
    // Waits at most half the request deadline, so a close caused by the deadline cannot pass this
    // check.
    const auto closed = timeUntilClosed(extra, kRequestDeadline / 2);
    ASSERT_TRUE(closed) << "the 17th connection stayed open";
    ::close(extra);
    // Each of the 16 must still be open after the refusal.
    for (int fd : held) EXPECT_FALSE(timeUntilClosed(fd, 10ms)) << "one of the 16 was closed early";

    // Once one of the 16 goes, a new client is served again (bounded retries while the server notices).
    ::close(held.back());
    held.pop_back();
    bool served = false;
    // Up to 50 tries, because the server may not yet have noticed the closed socket.
    for (int attempt = 0; attempt < 50 && !served; ++attempt) {
        Client client(port_);
        if (!client.handshaken()) continue;
        const auto answer = client.exchange(request(ticket, "ping"));
        served = answer && answer->ok;
    }
    EXPECT_TRUE(served);
    for (int fd : held) ::close(fd);
    EXPECT_EQ(server->terminate().exitCode, 0);
}

TEST_F(SyncHostTest, SilentAndSlowClientsAreClosedAtTheRequestDeadline) {
    pair("phone");
    auto server = serve();
    const auto start = Steady::now();
    const int silent = connectTcp(port_);
    Client slow(port_);
    ASSERT_TRUE(slow.handshaken());
    // The header announces a 1000-byte body, far more than the loop below will send.
    ASSERT_TRUE(slow.sendHeader(1000));
    // One byte at a time, never the whole body: the deadline counts from acceptance, not from the last byte.
    // The bytes begin a request object, which the server reads on.
    bool closedWhileSending = false;
    // Each round sends one byte and waits up to 50 ms for a close, so 100 rounds span at least 5
    // s, well past the 1.5 s deadline; the loop ends when the server closes.
    for (int i = 0; i < 100 && !closedWhileSending; ++i) {
        const std::uint8_t byte = i == 0 ? '{' : ' ';
        if (!slow.send(std::span(&byte, 1))) closedWhileSending = true;
        else if (timeUntilClosed(slow.fd(), 50ms)) closedWhileSending = true;
    }
    const auto slowClosed = Steady::now() - start;
    EXPECT_TRUE(closedWhileSending);
    // With 1500 ms the slow client must close between 1300 ms and 3500 ms after the start.
    EXPECT_GE(slowClosed, kRequestDeadline - 200ms);
    EXPECT_LT(slowClosed, kRequestDeadline + 2000ms);
    // The silent connection was opened at the same moment, so it must close within the same
    // window.
    const auto silentClosed = timeUntilClosed(silent, 5s);
    ASSERT_TRUE(silentClosed);
    EXPECT_LT(Steady::now() - start, kRequestDeadline + 2000ms);
    ::close(silent);
    EXPECT_EQ(server->terminate().exitCode, 0);
}

TEST_F(SyncHostTest, APortThatCannotBeBoundEndsTheRunWithStatusOne) {
    // Another listener holds the port.
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 lets the kernel choose a free port, which getsockname reads back.
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    socklen_t size = sizeof address;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &size);
    const Outcome outcome = run({"--sync-server", "--port", std::to_string(ntohs(address.sin_port))});
    ::close(holder);
    EXPECT_EQ(outcome.exitCode, 1);
    // rfind at position 0 is a starts-with check.
    EXPECT_EQ(outcome.err.rfind("QuorvelPaste failed: ", 0), 0u) << outcome.err;
    // The server never reached its ready line.
    EXPECT_EQ(outcome.err.find("server ready"), std::string::npos);
}

// VmHWM is the process's peak resident size in kB; in "VmHWM:  12345 kB" stol skips the spaces
// after the 6-character prefix and stops at " kB". Gives -1 when the line or process is missing.
long highWaterKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

TEST_F(SyncHostTest, FramesOfSilentPeersShareOneBudget) {
    pair("phone");
    // Long enough that the admitted clients finish sending before their deadlines, which count from
    // accept, even on a loaded machine.
    auto server = serve({}, 30s, 60s);
    const long before = highWaterKiB(server->pid());
    ASSERT_GT(before, 0);
    // The largest frame the server accepts, 64 MiB as the comment below counts it.
    constexpr std::uint32_t announced = SyncSecurity::maxFrameBytes;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 16; ++i) {
        clients.push_back(std::make_unique<Client>(port_));
        ASSERT_TRUE(clients.back()->handshaken());
    }
    // Each announces 64 MiB and sends all but the last byte of a request object with one long text, so
    // nothing is ever decoded.
    std::vector<std::thread> senders;
    // Atomic because the sender threads count refusals at the same time.
    std::atomic<int> refused{0};
    const std::string opening = R"({"x":")";
    const Bytes chunk(1 << 20, 'x');
    for (auto& client : clients) {
        // Each thread holds its own client pointer; the vector outlives the threads because all
        // are joined before clear.
        senders.emplace_back([&, c = client.get()] {
            // The comma expression counts the refusal and then returns from the void lambda; a
            // failed send means the server closed the connection.
            if (!c->sendHeader(announced)) return refused.fetch_add(1), void();
            if (!c->send(std::span(reinterpret_cast<const std::uint8_t*>(opening.data()), opening.size())))
                return refused.fetch_add(1), void();
            std::size_t sent = opening.size();
            // With a 6-byte opening and 1 MiB chunks this sends 63 chunks, 63 MiB plus 6 bytes, so
            // the 64 MiB frame never completes.
            while (sent + chunk.size() < announced) {
                if (!c->send(chunk)) return refused.fetch_add(1), void();
                sent += chunk.size();
            }
        });
    }
    for (std::thread& sender : senders) sender.join();
    // Read after every sender is done, so the peak includes all admitted frames.
    const long after = highWaterKiB(server->pid());
    // 256 MiB hold four frames of 64 MiB; the twelve others are closed at their header.
    EXPECT_EQ(refused.load(), 12);
    // Bounds in KiB: four admitted frames of about 63 MiB each raise the peak by roughly 252 MiB,
    // between 200 and 300 MiB.
    EXPECT_GT(after - before, 200L * 1024) << "the admitted frames were not buffered";
    EXPECT_LT(after - before, 300L * 1024) << "the server buffered more than its budget";
    // Closes every connection before the server is asked to stop.
    clients.clear();
    EXPECT_EQ(server->terminate().exitCode, 0);
}

}  // namespace
}  // namespace quorvel
