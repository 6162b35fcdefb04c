// A replica killed during a long first pull, at whatever point its pages have reached, and started
// again: it goes on from its saved cursor, keeps the base of every record it applied and pushes none
// of them back. The replica runs in a child process (replica_crash_child) against a sync server over loopback TLS in the test's process.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "app/replica/desktop_replica.h"
#include "core/clip/clip_payload.h"
#include "core/host/host_fixture.h"
#include "core/host/peer_registry.h"
#include "core/host/sync_responder.h"
#include "core/util/digest.h"
#include "core/util/files.h"
#include "core/util/hex.h"
#include "core/util/json.h"
#include "net/sync_server.h"
#include "support/qt_app.h"
#include "support/task_finish.h"
#include "support/temp_dir.h"

extern char** environ;

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

constexpr int kClips = 2'500;  // 25 pages

std::shared_ptr<ClipStore> openReplicaStore(const fs::path& folder, testing::MemoryVault& vault) {
    const auto key = Files::read(folder / "key");
    return std::make_shared<ClipStore>(folder / "replica" / "library.sqlite", *key, vault.vault);
}

// The child process with its standard output read line by line.
class Child {
public:
    explicit Child(const fs::path& folder) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const std::string program = QUORVEL_CRASH_CHILD;
        std::string argument = folder.string();
        std::string clips = std::to_string(kClips);
        char* argv[] = {const_cast<char*>(program.c_str()), argument.data(), clips.data(), nullptr};
        const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        out_ = out[0];
        if (spawned != 0) throw std::runtime_error("spawn");
    }
    ~Child() {
        if (pid_ > 0) kill();
        ::close(out_);
    }
    // The child's next report without its prefix (the test framework's lines are passed over), or
    // nothing once the child closed its output or a minute passed.
    std::optional<std::string> line() {
        static const std::string prefix = "replica: ";
        const auto end = Steady::now() + std::chrono::seconds(60);
        for (;;) {
            if (const auto at = buffer_.find('\n'); at != std::string::npos) {
                std::string line = buffer_.substr(0, at);
                buffer_.erase(0, at + 1);
                if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
                continue;
            }
            if (Steady::now() > end) return std::nullopt;
            pollfd entry{out_, POLLIN, 0};
            if (::poll(&entry, 1, 100) <= 0) continue;
            char chunk[256];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    void kill() {
        ::kill(pid_, SIGKILL);
        wait();
    }
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

std::int64_t number(const std::string& line, const std::string& word) {
    if (line.rfind(word + " ", 0) != 0) throw std::runtime_error("unexpected line: " + line);
    return std::stoll(line.substr(word.size() + 1));
}

TEST(ReplicaCrashTest, AKilledPullGoesOnFromItsCursorWithEveryBaseAndPushesNothingBack) {
    ::signal(SIGPIPE, SIG_IGN);
    testing::qtApplication();
    testing::TempDir hostDir, work;
    testing::MemoryVault hostVault, replicaVault;
    const Bytes hostKey = Digest::randomBytes(32);
    auto host = std::make_shared<ClipStore>(hostDir / "library.sqlite", hostKey, hostVault.vault);
    host->execute("BEGIN IMMEDIATE");
    const double now = Clock::system().nowSeconds();
    std::set<std::string> hostIDs;
    for (int n = 0; n < kClips; ++n) {
        ClipMetadata clip;
        clip.title = "clip " + std::to_string(n);
        clip.text = "body of clip " + std::to_string(n);
        // The newest forty fall in the prefetch window, so the cycle also fetches bodies.
        clip.timestamp = now - (n < kClips - 40 ? 200.0 * 86'400 : 60.0) + n;
        ASSERT_TRUE(host->insert(clip, ClipPayload::fromText(clip.text)));
        hostIDs.insert(clip.id);
    }
    host->execute("COMMIT");
    const std::int64_t hostSequence = host->changeSequence();

    auto registry = std::make_shared<PeerRegistry>(hostDir.path(), hostKey);
    std::optional<SyncIdentity> identity;
    ASSERT_EQ(SyncIdentity::importArchive(testing::sharedArchive().pkcs12, testing::sharedArchive().password, &identity), 0);
    SyncServer::Options options;
    options.port = 0;
    options.loopbackOnly = true;
    SyncServer server(std::make_shared<SyncResponder>(host, registry), *identity, options);
    server.start();
    const PairingTicket ticket = registry->add("replica", "127.0.0.1", server.port(), identity->fingerprint(), false);
    Files::writeAtomic(work / "ticket.json", Json::dumpBytes(ticket.toJson()));
    Files::writeAtomic(work / "key", Digest::randomBytes(32));
    fs::create_directories(work / "replica");

    // Killed after a few pages each time, at whatever step the next page has reached by then.
    std::int64_t saved = 0;
    for (int pages : {2, 3, 5, 1}) {
        SCOPED_TRACE(pages);
        Child child(work.path());
        const auto start = child.line();
        ASSERT_TRUE(start);
        // Every page reported before the kill was saved: none of them is pulled again.
        EXPECT_GE(number(*start, "start"), saved);
        for (int seen = 0; seen < pages; ++seen) {
            const auto page = child.line();
            ASSERT_TRUE(page);
            saved = number(*page, "page");
        }
        child.kill();
    }
    {
        Child child(work.path());
        const auto start = child.line();
        ASSERT_TRUE(start);
        EXPECT_GE(number(*start, "start"), saved);
        std::optional<std::string> line;
        while ((line = child.line()) && *line != "done") {
        }
        ASSERT_EQ(line, std::optional<std::string>("done"));
        EXPECT_EQ(child.wait(), 0);
    }

    auto replica = openReplicaStore(work.path(), replicaVault);
    const auto counters = replica->verify();  // throws on a damaged library
    EXPECT_EQ(counters.at("items"), kClips);
    std::set<std::string> replicaIDs;
    for (const ClipMetadata& item : replica->list(true)) replicaIDs.insert(item.id);
    EXPECT_EQ(replicaIDs, hostIDs);
    // Every applied record keeps its base, in the library; the state file holds none of them.
    const auto bases = replica->desktopBases();
    for (const auto& [id, version] : replica->syncVersions()) {
        const auto base = bases.find(id);
        ASSERT_NE(base, bases.end()) << id;
        EXPECT_EQ(base->second, version) << id;
    }
    const auto state = replica->loadDesktopState<DesktopReplicaState>();
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->bases.empty());
    // Nothing went back to the mothership, and nothing would.
    EXPECT_EQ(host->changeSequence(), hostSequence);
    DesktopReplica again(replica, std::make_shared<DesktopClient>(ticket));
    again.capturePending();
    EXPECT_EQ(again.pendingCount(), 0);
    server.stop();
}

}  // namespace
}  // namespace quorvel
