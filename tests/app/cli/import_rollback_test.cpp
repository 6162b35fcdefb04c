// The import's all-or-none over the library and the vault, in process with an in-memory keychain.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>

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
    void remove(const std::string& id) override { inner_->remove(id); }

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

    // Imports the stream through a vault that lets `allowedPuts` protected bodies through, from a
    // file (read twice) or from a pipe (kept in a sealed spool between the passes).
    void import(const std::string& stream, int allowedPuts, std::shared_ptr<ClipStore>& store, bool pipe = false) {
        const auto input = folder / "stream";
        ::unlink(input.c_str());
        if (!pipe) std::ofstream(input, std::ios::binary) << stream;
        if (pipe) {
            ASSERT_EQ(::mkfifo(input.c_str(), 0600), 0);
        }
        std::jthread writer([&] {
            if (pipe) std::ofstream(input, std::ios::binary) << stream;
        });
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
    for (bool pipe : {false, true}) {
        EXPECT_THROW(import(stream, 1, store, pipe), PasteError);
        EXPECT_EQ(keychain->size(), 1u) << "only the library key may remain";
        EXPECT_TRUE(store->list(true).empty());
        EXPECT_EQ(store->changeSequence(), 0);
        EXPECT_EQ(out.str(), "");
    }

    // The same stream goes through whole once the vault works.
    import(stream, 2, store, true);
    EXPECT_EQ(out.str(), "{\"imported\":3,\"skipped\":0,\"boards\":0}\n");
    EXPECT_EQ(keychain->size(), 3u);
    EXPECT_EQ(store->list(false).size(), 3u);
}

}  // namespace
}  // namespace quorvel::testing
