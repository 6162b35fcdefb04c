#pragma once
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/store/clip_store.h"
#include "core/util/digest.h"
#include "core/vault/keychain_vault.h"
#include "support/memory_keychain.h"
#include "support/scripted_authenticator.h"
#include "support/temp_dir.h"

namespace quorvel::testing {

// A vault that runs a hook before each read, so a test can act while the store waits for the user.
class HookedVault final : public Vault {
public:
    explicit HookedVault(std::shared_ptr<Vault> inner) : inner_(std::move(inner)) {}
    void put(std::span<const std::uint8_t> bytes, const std::string& id, bool isProtected) override {
        ++puts;
        inner_->put(bytes, id, isProtected);
    }
    Bytes get(const std::string& id, bool authenticate) override {
        ++gets;
        if (beforeGet) beforeGet();
        return inner_->get(id, authenticate);
    }
    void remove(const std::string& id) override {
        removed.push_back(id);
        inner_->remove(id);
    }
    std::function<void()> beforeGet;
    int puts = 0;
    int gets = 0;
    std::vector<std::string> removed;

private:
    std::shared_ptr<Vault> inner_;
};

// A second, raw connection to the library file for looking at and tampering with rows directly.
class RawLibrary {
public:
    explicit RawLibrary(const std::filesystem::path& file);
    ~RawLibrary();
    RawLibrary(const RawLibrary&) = delete;
    RawLibrary& operator=(const RawLibrary&) = delete;

    void exec(const std::string& sql);
    std::int64_t integer(const std::string& sql, const std::string& parameter = {});
    std::string text(const std::string& sql, const std::string& parameter = {});
    // The blob of the first row's first column; nothing for NULL or no row.
    std::optional<Bytes> blob(const std::string& sql, const std::string& parameter);
    void setBlob(const std::string& sql, const Bytes& value, const std::string& parameter);

private:
    sqlite3_stmt* prepare(const std::string& sql, const std::string& parameter);
    sqlite3* db_ = nullptr;
};

// A fresh library with a known key, a manual clock and a keychain vault whose user always says yes
// unless a test scripts otherwise.
class StoreTest : public ::testing::Test {
protected:
    StoreTest();

    std::filesystem::path file() const { return dir_ / "library.sqlite"; }
    ClipStore& store() { return *store_; }
    void reopen();
    RawLibrary& raw();

    // An ordinary text clip at the given time.
    static ClipMetadata textClip(const std::string& title, const std::string& text, double timestamp = 1'700'000'000);

    std::int64_t changeCount(const std::string& operation = {});
    std::int64_t rowCount(const std::string& table);

    TempDir dir_;
    ManualClock clock_{1'700'000'000'000};
    Bytes key_ = Digest::randomBytes(32);
    std::shared_ptr<ScriptedAuthenticator> authenticator_ = std::make_shared<ScriptedAuthenticator>();
    std::shared_ptr<MemoryKeychain> keychain_ = std::make_shared<MemoryKeychain>(authenticator_);
    std::shared_ptr<HookedVault> vault_;
    std::unique_ptr<ClipStore> store_;
    std::unique_ptr<RawLibrary> raw_;
};

// The PasteError f throws, or a failure of the test when it throws none.
PasteError thrownPasteError(const std::function<void()>& f);

}  // namespace quorvel::testing
