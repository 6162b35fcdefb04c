// A client's library as a pull leaves it, checked by the command line: the pull runs in this
// process against a mothership answered here, into the program user's own library and keyring.
#include <gtest/gtest.h>

#include "app/cli/cli_environment.h"
#include "app/replica/desktop_replica.h"
#include "core/clip/clip_payload.h"
#include "core/host/host_fixture.h"
#include "core/host/peer_registry.h"
#include "core/host/sync_responder.h"
#include "core/util/digest.h"
#include "core/util/json.h"
#include "platform/file_defaults.h"
#include "platform/secret_service_keychain.h"
#include "quorvel_process.h"
#include "support/qt_app.h"
#include "support/scripted_authenticator.h"
#include "support/task_finish.h"

namespace quorvel::testing {
namespace {

ClipMetadata clip(const std::string& text, double timestamp) {
    ClipMetadata metadata;
    metadata.title = text;
    metadata.text = text;
    metadata.timestamp = timestamp;
    return metadata;
}

// Bodies the pull left out (an old clip on no board, a protected clip) are missing on the client,
// not damaged: "--verify" passes and counts them. A held body that does not open still fails it.
TEST(ClientLibraryTest, VerifyCountsBodiesNotHeldAsMissingAndFailsOnAHeldOneThatDoesNotOpen) {
    qtApplication();
    ProgramUser user;
    TempDir hostRoot;
    MemoryVault hostVault;
    auto host = std::make_shared<ClipStore>(hostRoot / "library.sqlite", Digest::randomBytes(32), hostVault.vault);
    const double now = Clock::system().nowSeconds();
    const ClipMetadata recent = clip("recent", now);
    ASSERT_TRUE(host->insert(recent, ClipPayload::fromText("recent")));
    ASSERT_TRUE(host->insert(clip("two hundred days old", now - 200 * 86400.0), ClipPayload::fromText("old")));
    ASSERT_TRUE(host->insert(clip("Deploy key", now), ClipPayload::fromText("sk-" + std::string(40, 'z')), true));
    auto registry = std::make_shared<PeerRegistry>(hostRoot.path(), Digest::randomBytes(32));
    const PairingTicket ticket = registry->add("client", "127.0.0.1", 43219, std::string(64, 'c'), false);
    auto responder = std::make_shared<SyncResponder>(host, registry);

    CommandEnvironment env;
    env.root = user.dataRoot();
    env.keychain = std::make_shared<SecretServiceKeychain>(std::make_shared<ScriptedAuthenticator>(),
                                                           user.scratch("keychain.lock"));
    env.defaults = std::make_shared<FileDefaults>(user.scratch("config") / "QuorvelPaste" / "defaults.json");
    const std::string id = env.profiles().registerTicket(ticket);
    env.defaults->set(DesktopProfiles::selectedKey, id);
    {
        auto store = env.profiles().open(id, env.defaultVault());
        DesktopReplica replica(store, std::make_shared<DesktopClient>(ticket, [responder](const SyncRequest& request, const CancellationToken&) {
            return responder->respond(request);
        }));
        finish(replica.sync());
        ASSERT_EQ(store->list(false).size(), 3u);
        ASSERT_EQ(store->idsWithoutLocalBody().size(), 2u);
    }

    const auto verified = user.run({"--verify"});
    ASSERT_EQ(verified.status, 0) << verified.err;
    EXPECT_EQ(verified.out, "{\"boards\":0,\"items\":3,\"missingPayloads\":2,\"normalPayloadsVerified\":1,\"secrets\":1}\n");

    // The one body held here, overwritten with bytes that do not open.
    env.profiles().open(id, env.defaultVault())->execute("UPDATE items SET payload=randomblob(64) WHERE id='" + recent.id + "'");
    const auto damaged = user.run({"--verify"});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_EQ(damaged.err, "QuorvelPaste failed: 暗号化されたデータを認証できません (鍵か保存場所が違うか、データが壊れています)\n");
    EXPECT_TRUE(damaged.out.empty());
}

}  // namespace
}  // namespace quorvel::testing
