#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/host/pairing_file.h"
#include "core/sync/sync_security.h"
#include "core/util/digest.h"
#include "core/util/files.h"
#include "core/util/json.h"
#include "core/host/host_fixture.h"
#include "support/temp_dir.h"
#include "support/thrown.h"

namespace quorvel {
namespace {

class PairingFileTest : public ::testing::Test {
protected:
    testing::TempDir dir_;
    testing::MemoryVault memory_;
    PeerRegistry registry_{dir_.path(), Digest::randomBytes(32)};
    SyncIdentity identity_ = [this] {
        memory_.holdSharedIdentity();
        return SyncIdentity(*memory_.vault);
    }();
};

TEST_F(PairingFileTest, WritesAPrivateTicketWithTheCertificate) {
    const auto path = dir_ / "new" / "folder" / "device.qvpair";
    PairingFile::pair(registry_, identity_, path, "Büro-iPad", "mac.local", 43219, false);

    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(path.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    const PairingTicket ticket = PairingTicket::fromJson(Json::parse(*Files::read(path)));
    ticket.validateDesktop();
    EXPECT_EQ(ticket.host, "mac.local");
    EXPECT_EQ(ticket.port, 43219);
    EXPECT_EQ(ticket.name, "Büro-iPad");
    EXPECT_EQ(ticket.certificateSHA256, identity_.fingerprint());
    EXPECT_EQ(ticket.certificateDER, identity_.certificateDER());
    const auto peers = registry_.peers();
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_EQ(peers[0].id, ticket.peerID);
    EXPECT_EQ(peers[0].tokenHash, SyncSecurity::hash(ticket.token));
    EXPECT_FALSE(peers[0].canRequestSecrets);
    EXPECT_FALSE(peers[0].revoked);
}

TEST_F(PairingFileTest, RefusalsBeforeRegistering) {
    const auto existing = dir_ / "existing.qvpair";
    Files::writeAtomic(existing, Bytes{'o', 'l', 'd'});
    struct Case {
        const char* name;
        std::filesystem::path path;
        std::string deviceName;
        std::string host;
        std::int64_t port;
        std::optional<std::string> storageText;  // nothing: invalidImport
    };
    const Case cases[] = {
        {"existing file", existing, "iPad", "mac.local", 43219, "Pairing file already exists"},
        {"host with a space", dir_ / "a.qvpair", "iPad", "my mac", 43219, std::nullopt},
        {"host with a slash", dir_ / "b.qvpair", "iPad", "mac/1", 43219, std::nullopt},
        {"empty host", dir_ / "c.qvpair", "iPad", "", 43219, std::nullopt},
        {"name of 201 characters", dir_ / "d.qvpair", std::string(201, 'n'), "mac.local", 43219, std::nullopt},
        {"port 0", dir_ / "e.qvpair", "iPad", "mac.local", 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = [&] { PairingFile::pair(registry_, identity_, c.path, c.deviceName, c.host, c.port, false); };
        if (c.storageText) {
            EXPECT_EQ(testing::thrownStorageText(run), c.storageText);
        } else {
            EXPECT_EQ(testing::thrownKind(run), PasteError::Kind::invalidImport);
            EXPECT_FALSE(std::filesystem::exists(c.path));
        }
    }
    EXPECT_TRUE(registry_.peers().empty());
    EXPECT_EQ(*Files::read(existing), (Bytes{'o', 'l', 'd'}));
}

TEST_F(PairingFileTest, AFailedWriteRevokesTheNewDevice) {
    Files::writeAtomic(dir_ / "plain-file", Bytes{1});
    EXPECT_ANY_THROW(PairingFile::pair(registry_, identity_, dir_ / "plain-file" / "x.qvpair", "iPad", "mac.local",
                                       43219, true));
    const auto peers = registry_.peers();
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_TRUE(peers[0].revoked);
}

}  // namespace
}  // namespace quorvel
