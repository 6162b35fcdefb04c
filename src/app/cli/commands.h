#pragma once
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli/cli_environment.h"
#include "core/store/clip_store.h"
#include "core/vault/vault.h"

// The commands of the command line, each a branch of the dispatcher. Every one writes its one result
// to the environment's output only after all its work succeeded, and throws on failure.
namespace quorvel::Commands {

// Passes every call on and remembers the ids of the items it stored, so that an import can take
// back what its rolled-back inserts put into the keychain.
class RecordingVault final : public Vault {
public:
    explicit RecordingVault(std::shared_ptr<Vault> inner) : inner_(std::move(inner)) {}
    void put(std::span<const std::uint8_t> bytes, const std::string& id, bool isProtected) override;
    [[nodiscard]] Bytes get(const std::string& id, bool authenticate) override;
    void remove(const std::string& id) override { inner_->remove(id); }
    // The ids stored since the last call, forgotten by this call.
    std::vector<std::string> takeCreated();

private:
    std::shared_ptr<Vault> inner_;
    std::mutex lock_;
    std::vector<std::string> created_;  // guarded by lock_
};

void permissionStatus(const CommandEnvironment& env);
void keychainCheck(const CommandEnvironment& env);
void verifyVault(const CommandEnvironment& env);
void desktopStatus(const CommandEnvironment& env);
void protectionSummary(ClipStore& store, const CommandEnvironment& env);
void librarySummary(ClipStore& store, const CommandEnvironment& env);
void verify(ClipStore& store, const CommandEnvironment& env);

// The longest line an import stream may hold: a 32 MiB body as Base64 beside its text escaped in
// JSON, with room for the metadata.
inline constexpr std::size_t maxImportLineBytes = 128u * 1024 * 1024;

// A whole import stream, read from standard input and checked, kept sealed outside memory until it
// is stored.
class CheckedImport {
public:
    virtual ~CheckedImport() = default;
    // The next stored line, or false at the end.
    virtual bool next(std::string_view& line) = 0;
};

// Reads and checks the whole stream: nothing is opened or written, and no lock is held, while
// standard input is read.
std::unique_ptr<CheckedImport> readImport(const CommandEnvironment& env);
// Stores a checked stream in one immediate transaction; a failure rolls the transaction back and
// removes the vault items its inserts made. `vault` is the store's vault.
void applyImport(CheckedImport& stream, ClipStore& store, RecordingVault& vault, const CommandEnvironment& env);
// Both, in order.
void importStream(ClipStore& store, RecordingVault& vault, const CommandEnvironment& env);
void compareImport(ClipStore& store, const CommandEnvironment& env);

void secretsList(ClipStore& store, std::span<const std::string> arguments, const CommandEnvironment& env);
// Answers the process status: the child's, or 128 plus the signal that ended it.
int secretsRun(ClipStore& store, std::span<const std::string> arguments, const CommandEnvironment& env);

}  // namespace quorvel::Commands
