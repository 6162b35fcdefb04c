// The import's all-or-none over the library and the vault, in process with an in-memory keychain.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "app/cli/commands.h"
#include "core/util/error.h"
#include "import_stream.h"
#include "support/memory_keychain.h"
#include "support/scripted_authenticator.h"
#include "support/temp_dir.h"

namespace quorvel::testing {
namespace {

// The keychain vault, failing every put after the first `allowed` ones.
class FailingVault final : public Vault {
public:
    FailingVault(std::shared_ptr<Vault> inner, int allowed) : inner_(std::move(inner)), allowed_(allowed) {}
    void put(std::span<const std::uint8_t> bytes, const std::string& id, bool isProtected) override {
        if (allowed_-- <= 0) throw PasteError::keychain(KeychainStatus::notAvailable);
        inner_->put(bytes, id, isProtected);
    }
    Bytes get(const std::string& id, bool authenticate) override { return inner_->get(id, authenticate); }

private:
    std::shared_ptr<Vault> inner_;
    int allowed_;
};

class ImportRollbackTest : public ::testing::Test {
protected:
    TempDir folder;
    std::shared_ptr<MemoryKeychain> keychain =
        std::make_shared<MemoryKeychain>(std::make_shared<ScriptedAuthenticator>());
    std::ostringstream out, err;

    // Imports the stream through a vault that lets `allowedPuts` protected bodies through.
    void import(const std::string& stream, int allowedPuts, std::shared_ptr<ClipStore>& store) {
        const auto input = folder / "stream";
        std::ofstream(input, std::ios::binary) << stream;
        auto keychainVault = std::make_shared<KeychainVault>(keychain);
        auto recording = std::make_shared<Commands::RecordingVault>(std::make_shared<FailingVault>(keychainVault, allowedPuts));
        store = std::make_shared<ClipStore>(folder / "library.sqlite", keychainVault->storageKey(), recording);
        CommandEnvironment env;
        env.root = folder.path();
        env.keychain = keychain;
        env.input = ::open(input.c_str(), O_RDONLY);
        env.out = &out;
        env.err = &err;
        try {
            Commands::importStream(*store, *recording, env);
        } catch (...) {
            ::close(env.input);
            throw;
        }
        ::close(env.input);
    }
};

TEST_F(ImportRollbackTest, AFailedStreamLeavesNoRowsAndNoVaultItems) {
    const std::string stream = textItem("one", "鍵1", kCredential + "1") + textItem("plain", "メモ", "本文") +
                               textItem("two", "鍵2", kCredential + "2") + endLine(3, 0);
    std::shared_ptr<ClipStore> store;
    EXPECT_THROW(import(stream, 1, store), PasteError);
    EXPECT_EQ(keychain->size(), 1u) << "only the library key may remain";
    EXPECT_TRUE(store->list(true).empty());
    EXPECT_EQ(store->changeSequence(), 0);
    EXPECT_EQ(out.str(), "");

    // The same stream goes through whole once the vault works.
    import(stream, 2, store);
    EXPECT_EQ(out.str(), "{\"imported\":3,\"skipped\":0,\"boards\":0}\n");
    EXPECT_EQ(keychain->size(), 3u);
    EXPECT_EQ(store->list(false).size(), 3u);
}

}  // namespace
}  // namespace quorvel::testing
