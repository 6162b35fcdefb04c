#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "core/host/peer_registry.h"
#include "core/sync/sync_security.h"
#include "core/util/base64.h"
#include "core/util/digest.h"
#include "core/util/files.h"
#include "core/util/text.h"
#include "support/temp_dir.h"
#include "support/thrown.h"

namespace quorvel {
namespace {

class PeerRegistryTest : public ::testing::Test {
protected:
    static SyncRequest request(const PairingTicket& ticket, std::string method = "ping") {
        return SyncRequest(ticket.peerID, ticket.token, std::move(method));
    }
    PairingTicket add(const std::string& name = "iPad", bool vault = false) {
        return registry_.add(name, "mac.local", 43219, std::string(64, 'a'), vault);
    }

    testing::TempDir dir_;
    Bytes key_ = Digest::randomBytes(32);
    PeerRegistry registry_{dir_.path(), key_};
};

TEST_F(PeerRegistryTest, FreshRegistryHasNoDevicesAndRefusesEverything) {
    EXPECT_TRUE(registry_.peers().empty());
    PairingTicket stranger("h", 1, std::string(64, 'a'), "someone", std::string(44, 'x'), "n");
    EXPECT_FALSE(registry_.authorize(request(stranger)));
    EXPECT_FALSE(registry_.revoke("someone"));
    EXPECT_EQ(testing::thrownStorageText([&] { registry_.setVaultAccess("someone", true); }), "端末が見つかりません");
    EXPECT_FALSE(std::filesystem::exists(registry_.file()));
}

TEST_F(PeerRegistryTest, AddStoresOnlyTheHashInAPrivateFileAndAuthorisesTheTicket) {
    const std::string longName(150, 'n');
    const PairingTicket ticket = add(longName, true);
    EXPECT_EQ(ticket.version, 1);
    EXPECT_EQ(ticket.host, "mac.local");
    EXPECT_EQ(ticket.port, 43219);
    EXPECT_EQ(ticket.name, longName);
    EXPECT_EQ(ticket.token.size(), 44u);
    EXPECT_EQ(Base64::decode(ticket.token)->size(), 32u);
    EXPECT_FALSE(ticket.certificateDER);

    struct stat info {};
    ASSERT_EQ(::stat(registry_.file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const Bytes sealed = *Files::read(registry_.file());
    const std::string raw(sealed.begin(), sealed.end());
    EXPECT_EQ(raw.find(ticket.token), std::string::npos);

    const auto peers = registry_.peers();
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_EQ(peers[0].id, ticket.peerID);
    EXPECT_EQ(peers[0].name, std::string(100, 'n'));
    EXPECT_EQ(peers[0].tokenHash, SyncSecurity::hash(ticket.token));
    EXPECT_TRUE(peers[0].canRequestSecrets);
    EXPECT_FALSE(peers[0].revoked);
    EXPECT_EQ(registry_.authorize(request(ticket)), peers[0]);

    const PairingTicket other = add("iPad");
    EXPECT_NE(other.peerID, ticket.peerID);
    EXPECT_NE(other.token, ticket.token);
}

TEST_F(PeerRegistryTest, RequestsThatDoNotMatchAreRefused) {
    const PairingTicket ticket = add();
    const PairingTicket other = add("other");
    struct Case {
        const char* name;
        std::function<void(SyncRequest&)> change;
    };
    const Case cases[] = {
        {"token differs in one character", [](SyncRequest& r) { r.token.back() = r.token.back() == 'A' ? 'B' : 'A'; }},
        {"token of 257 characters", [](SyncRequest& r) { r.token = std::string(257, 'a'); }},
        {"version 0", [](SyncRequest& r) { r.version = 0; }},
        {"version 2", [](SyncRequest& r) { r.version = 2; }},
        {"another device's token", [&](SyncRequest& r) { r.token = other.token; }},
        {"unknown id", [](SyncRequest& r) { r.peerID = "unknown"; }},
        {"id in other case", [](SyncRequest& r) { r.peerID = Text::upper(r.peerID); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SyncRequest r = request(ticket);
        c.change(r);
        EXPECT_FALSE(registry_.authorize(r));
    }
    EXPECT_TRUE(registry_.authorize(request(ticket)));
}

TEST_F(PeerRegistryTest, VaultAccessAndRevocation) {
    const PairingTicket ticket = add();
    registry_.setVaultAccess(ticket.peerID, true);
    EXPECT_TRUE(registry_.authorize(request(ticket))->canRequestSecrets);
    registry_.setVaultAccess(ticket.peerID, false);
    EXPECT_FALSE(registry_.authorize(request(ticket))->canRequestSecrets);

    EXPECT_TRUE(registry_.revoke(ticket.peerID));
    EXPECT_FALSE(registry_.authorize(request(ticket)));
    ASSERT_EQ(registry_.peers().size(), 1u);
    EXPECT_TRUE(registry_.peers()[0].revoked);
    EXPECT_EQ(testing::thrownStorageText([&] { registry_.setVaultAccess(ticket.peerID, true); }), "端末が見つかりません");
    // Revoking again finds the entry and keeps it revoked.
    EXPECT_TRUE(registry_.revoke(ticket.peerID));
    EXPECT_TRUE(registry_.peers()[0].revoked);
}

TEST_F(PeerRegistryTest, AFileSealedWithAnotherKeyFailsEveryOperationAndStaysUntouched) {
    const PairingTicket ticket = add();
    const Bytes before = *Files::read(registry_.file());
    PeerRegistry stranger(dir_.path(), Digest::randomBytes(32));
    EXPECT_ANY_THROW(stranger.peers());
    EXPECT_ANY_THROW(stranger.authorize(request(ticket)));
    EXPECT_ANY_THROW(stranger.add("x", "h", 1, std::string(64, 'a'), false));
    EXPECT_ANY_THROW(stranger.revoke(ticket.peerID));
    EXPECT_ANY_THROW(stranger.setVaultAccess(ticket.peerID, true));
    EXPECT_EQ(*Files::read(registry_.file()), before);
}

TEST_F(PeerRegistryTest, AFailedWriteRegistersNoUsableDevice) {
    add();
    const auto size = std::filesystem::file_size(registry_.file());
    // A child whose files may not grow past the current list: the longer list cannot be written.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{size + 8, size + 8};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        PeerRegistry own(dir_.path(), key_);
        try {
            own.add("late", "h", 1, std::string(64, 'a'), false);
        } catch (...) {
            ::_exit(0);
        }
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the add did not fail";
    EXPECT_EQ(registry_.peers().size(), 1u);
}

TEST_F(PeerRegistryTest, ChangesFromSeveralProcessesAtOnceAreAllKept) {
    constexpr int processes = 4;
    constexpr int perProcess = 5;
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            PeerRegistry own(dir_.path(), key_);
            for (int i = 0; i < perProcess; ++i) own.add("device", "h", 1, std::string(64, 'a'), false);
            ::_exit(0);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(registry_.peers().size(), static_cast<std::size_t>(processes * perProcess));
}

}  // namespace
}  // namespace quorvel
