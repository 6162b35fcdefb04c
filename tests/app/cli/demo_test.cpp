// Demo mode's vault, sample library and session folders.
#include <gtest/gtest.h>

#include <fstream>

#include "app/cli/cli_environment.h"
#include "app/shell/demo_library.h"
#include "app/shell/demo_session.h"
#include "app/shell/demo_vault.h"
#include "core/util/digest.h"
#include "core/util/error.h"
#include "platform/secret_service_keychain.h"
#include "quorvel_process.h"
#include "support/scripted_authenticator.h"
#include "support/thrown.h"

namespace quorvel::testing {
namespace {
namespace fs = std::filesystem;

// The vault keeps only the latest bytes put under an id, so item-1, put first as protected and
// then as plain, reads back "second". A read succeeds only with authenticate set: both reads
// without it, and a read of an id never put, must throw secretLocked.
TEST(DemoVaultTest, ReadsOnlyWithAuthenticationAndReplacesOnPut) {
    DemoVault vault;
    vault.put(toBytes("first"), "item-1", true);
    vault.put(toBytes("second"), "item-1", false);
    vault.put(toBytes("plain"), "item-2", false);
    EXPECT_EQ(vault.get("item-1", true), toBytes("second"));
    EXPECT_EQ(vault.get("item-2", true), toBytes("plain"));
    // Each pair is an id and the authenticate flag; "never" shows that a missing id also reports
    // secretLocked, not a separate not-found kind.
    const std::vector<std::pair<std::string, bool>> refused = {{"item-1", false}, {"item-2", false}, {"never", true}};
    for (const auto& [id, authenticate] : refused) {
        EXPECT_EQ(thrownKind([&] { (void)vault.get(id, authenticate); }), PasteError::Kind::secretLocked) << id;
    }
}

// Each test gets a fresh temporary folder, a manual clock and a store over library.sqlite with a
// random 32-byte key, whose protected bodies go to a DemoVault.
class DemoLibraryTest : public ::testing::Test {
protected:
    TempDir folder;
    // The clock counts milliseconds: 1'800'000'000'000 ms is the 1'800'000'000 s from which the
    // expected timestamps below subtract.
    ManualClock clock{1'800'000'000'000};
    std::shared_ptr<ClipStore> store =
        std::make_shared<ClipStore>(folder / "library.sqlite", Digest::randomBytes(32), std::make_shared<DemoVault>());
};

// Seeding gives three boards, seven clips with the protected clip second in list order, and
// exactly one clip placed on a board.
TEST_F(DemoLibraryTest, SeedsBoardsClipsAndOneProtectedClip) {
    DemoLibrary::seed(*store, clock);
    std::vector<std::string> names;
    for (const auto& board : store->boards()) names.push_back(board.name);
    EXPECT_EQ(names, (std::vector<std::string>{"アイデア", "コード", "参考リンク"}));

    const auto items = store->list(false);
    ASSERT_EQ(items.size(), 7u);
    std::vector<std::string> order;
    for (const auto& item : items) order.push_back(item.id);
    EXPECT_EQ(order, (std::vector<std::string>{"demo-0", "protected-demo", "demo-1", "demo-2", "demo-3", "demo-4", "demo-5"}));

    const auto& secret = items[1];
    EXPECT_TRUE(secret.isSecret);
    EXPECT_EQ(secret.kind, "secret");
    // The protected clip is stamped 300 s before the clock, 1'800'000'000 − 300 = 1'799'999'700.
    EXPECT_EQ(secret.timestamp, 1'800'000'000.0 - 300);
    // Without authentication the protected body is refused; with it the text is a key-shaped value
    // starting "sk-proj-".
    EXPECT_EQ(thrownKind([&] { (void)store->payload(secret.id, false); }), PasteError::Kind::secretLocked);
    EXPECT_TRUE(store->payload(secret.id, true).text().starts_with("sk-proj-"));

    EXPECT_EQ(items[6].kind, "color");
    EXPECT_EQ(store->payload("demo-5", false), ClipPayload::fromText("#2459BC"));
    // In the expected order items[4] is demo-3, the only clip with a board, the "ideas" board id.
    EXPECT_EQ(items[4].boardID, std::optional<std::string>("ideas"));
    EXPECT_EQ(std::count_if(items.begin(), items.end(), [](const ClipMetadata& m) { return m.boardID.has_value(); }), 1);
    // items[5] is demo-4, stamped 4 × 340 = 1360 s before the clock.
    EXPECT_EQ(items[5].timestamp, 1'800'000'000.0 - 4 * 340);
    EXPECT_EQ(items[2].source, "Safari");
}

// removeStale deletes folders under root/Demo that no live session holds, whether they contain a
// leftover session.lock or no lock at all, and leaves the running session's folder. Dropping the
// session object removes its own folder.
TEST(DemoSessionTest, AnEndedSessionTakesItsFolderAndStaleOnesGoAtTheNextStart) {
    TempDir root;
    auto running = DemoSession::begin(root.path());
    const fs::path stale = root / "Demo" / "STALE";
    fs::create_directories(stale);
    // An empty session.lock makes the folder look like a session's; the file's presence alone must
    // not keep it.
    std::ofstream(stale / "session.lock") << "";
    const fs::path unlocked = root / "Demo" / "NO-LOCK";
    fs::create_directories(unlocked);

    DemoSession::removeStale(root.path());
    EXPECT_TRUE(fs::exists(running->folder())) << "a running session lost its library";
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_FALSE(fs::exists(unlocked));

    const fs::path folder = running->folder();
    // Releasing the only owner ends the session, and its folder must be gone at once.
    running.reset();
    EXPECT_FALSE(fs::exists(folder));
}

// The sample library stored in a user's own library, read by the commands.
TEST(DemoSeedCommandsTest, SummariesOfASeededLibrary) {
    ProgramUser user;
    {
        // The environment lives in its own block, so the seeded library and keychain are released
        // before the commands below run the program on the same data root.
        CommandEnvironment env;
        env.root = user.dataRoot();
        env.keychain = std::make_shared<SecretServiceKeychain>(std::make_shared<ScriptedAuthenticator>(),
                                                               user.scratch("keychain.lock"));
        env.defaults = std::make_shared<MemoryDefaults>();
        // open("local") yields the library at the data root, the one the commands read.
        DemoLibrary::seed(*env.profiles().open("local"));
    }
    auto summary = Json::parse(user.run({"--library-summary"}).out);
    EXPECT_EQ(summary.at("items"), 7);
    EXPECT_EQ(summary.at("boards"), 3);
    EXPECT_EQ(summary.at("secrets"), 1);
    // The single protected clip is kept only as a vault reference, with no body in the normal
    // database, so the middle count is 0.
    EXPECT_EQ(user.run({"--protection-summary"}).out, "{\"items\":7,\"vaultItemsWithNormalDBPayload\":0,\"vaultReferences\":1}\n");
    // Only the six unprotected bodies are verified; the seventh clip is counted under secrets.
    EXPECT_EQ(user.run({"--verify"}).out, "{\"boards\":3,\"items\":7,\"missingPayloads\":0,\"normalPayloadsVerified\":6,\"secrets\":1}\n");
    auto listed = Json::parse(user.run({"--secrets-list"}).out);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].at("label"), "OpenAI · 保護された項目");
}

}  // namespace
}  // namespace quorvel::testing
