// Registration, a full cycle and a push against the real sync host running as a second process.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoroTask>

#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "app/replica/desktop_profiles.h"
#include "app/replica/desktop_replica.h"
#include "core/clip/clip_payload.h"
#include "core/platform/defaults.h"
#include "core/util/error.h"
#include "core/util/files.h"
#include "core/util/json.h"
#include "support/free_port.h"
#include "support/memory_keychain.h"
#include "support/scripted_authenticator.h"
#include "support/qt_app.h"
#include "support/qt_wait.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// The driver with its own data folder; standard error is collected for the ready line.
class Host {
public:
    Host(const std::filesystem::path& data, std::vector<std::string> arguments) {
        int err[2];
        if (::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(err[1], 2);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::setenv("XDG_DATA_HOME", data.c_str(), 1);
            std::vector<char*> argv{const_cast<char*>(QUORVEL_SYNC_DRIVER)};
            for (std::string& argument : arguments) argv.push_back(argument.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(err[1]);
        err_ = err[0];
    }
    ~Host() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(err_);
    }
    int wait() {
        int status = 0;
        const auto end = Steady::now() + 60s;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (Steady::now() > end) ::kill(pid_, SIGKILL);
            std::this_thread::sleep_for(10ms);
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool awaitReady() {
        const std::string marker = "Quorvel TLS server ready on port ";
        const auto end = Steady::now() + 60s;
        while (Steady::now() < end) {
            if (text_.find(marker) != std::string::npos && text_.find('\n', text_.find(marker)) != std::string::npos)
                return true;
            pollfd entry{err_, POLLIN, 0};
            if (::poll(&entry, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(err_, buffer, sizeof buffer);
            if (n <= 0) return false;
            text_.append(buffer, static_cast<std::size_t>(n));
        }
        return false;
    }

private:
    pid_t pid_ = -1;
    int err_ = -1;
    std::string text_;
};

QCoro::Task<void> settle(QCoro::Task<void> task, bool* done, std::exception_ptr* error) {
    try {
        co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
}

void finish(QCoro::Task<void> task) {
    bool done = false;
    std::exception_ptr error;
    QCoro::Task<void> waiting = settle(std::move(task), &done, &error);
    if (!testing::waitUntil([&] { return done; }, 60000)) throw std::runtime_error("no end");
    if (error) std::rethrow_exception(error);
}

TEST(ReplicaHostTest, RegistersPullsAndPushesAgainstTheHostProcess) {
    ::signal(SIGPIPE, SIG_IGN);
    testing::qtApplication();
    testing::TempDir hostData, replicaRoot;
    const auto ticketPath = hostData / "device.qvpair";
    ASSERT_EQ(Host(hostData.path(), {"--sync-fixture", "--pair-device", "replica", "--pair-output", ticketPath.string()}).wait(), 0);
    const int port = testing::freePort();
    Host host(hostData.path(), {"--sync-fixture", "--sync-server", "--port", std::to_string(port)});
    ASSERT_TRUE(host.awaitReady());
    // The ticket names the fixture's usual port; this run listens on a free one.
    PairingTicket ticket = PairingTicket::fromJson(Json::parse(*Files::read(ticketPath)));
    ticket.port = port;
    Files::writeAtomic(ticketPath, Json::dumpBytes(ticket.toJson()));

    auto keychain = std::make_shared<testing::MemoryKeychain>(std::make_shared<testing::ScriptedAuthenticator>());
    auto vault = std::make_shared<KeychainVault>(keychain);
    DesktopProfiles profiles(replicaRoot.path(), std::make_shared<MemoryDefaults>(), [vault] { return vault; });
    // A wrong expected certificate registers nothing.
    EXPECT_THROW(registerDesktopHost(profiles, ticketPath, std::string(64, 'b')), PasteError);
    EXPECT_EQ(profiles.choices().size(), 1u);
    const std::string id = registerDesktopHost(profiles, ticketPath, ticket.certificateSHA256);
    EXPECT_EQ(id, ticket.certificateSHA256);
    EXPECT_TRUE(std::filesystem::exists(profiles.directory(id) / "connection.enc"));

    auto store = profiles.open(id, vault);
    auto replica = std::make_unique<DesktopReplica>(store, std::make_shared<DesktopClient>(profiles.ticket(id)));
    finish(replica->sync());
    const auto pulled = store->list(false);
    EXPECT_EQ(pulled.size(), 5u);
    // Every recent ordinary item came with its body.
    const auto withoutBody = store->idsWithoutLocalBody();
    const double window = Clock::system().nowSeconds() - DesktopReplica::prefetchWindowSeconds;
    std::size_t prefetched = 0;
    for (const ClipMetadata& item : pulled) {
        if (item.isSecret || item.timestamp < window) continue;
        EXPECT_EQ(withoutBody.count(item.id), 0u) << item.title;
        ++prefetched;
    }
    EXPECT_GT(prefetched, 0u);

    ClipMetadata mine;
    mine.title = mine.text = "pushed over TLS";
    ASSERT_TRUE(store->insert(mine, ClipPayload::fromText(mine.text)));
    finish(replica->sync());
    EXPECT_EQ(replica->pendingCount(), 0);
    EXPECT_TRUE(store->desktopIntentIDs().empty());
    // What the host now serves includes the pushed clip with its body.
    const auto found = [&] {
        bool done = false;
        std::exception_ptr error;
        std::vector<std::string> ids;
        auto run = [](DesktopReplica* replica, std::vector<std::string>* ids, bool* done,
                      std::exception_ptr* error) -> QCoro::Task<void> {
            try {
                *ids = co_await replica->search("pushed over");
            } catch (...) {
                *error = std::current_exception();
            }
            *done = true;
        };
        QCoro::Task<void> task = run(replica.get(), &ids, &done, &error);
        EXPECT_TRUE(testing::waitUntil([&] { return done; }, 30000));
        if (error) std::rethrow_exception(error);
        return ids;
    }();
    EXPECT_EQ(found, std::vector<std::string>{mine.id});
}

}  // namespace
}  // namespace quorvel
