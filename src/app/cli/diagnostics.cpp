// The diagnostic commands: permission, keychain, vault read-back, profile status and the library's
// counters.
#include <ostream>

#include "app/cli/commands.h"
#include "app/cli/start_options.h"
#include "core/crypto/cipher.h"
#include "core/crypto/contexts.h"
#include "core/util/error.h"
#include "core/util/text.h"
#include "core/util/uuid.h"

namespace quorvel::Commands {
namespace {

// The fixed answer of keychainCheck, printed only after every step has passed; none of its fields
// is computed.
constexpr std::string_view kKeychainCheckResult =
    R"({"keychain":true,"protectedItemCreated":true,"readWithoutAuthenticationDenied":true,"aesRoundtrip":true})";
// 21 ASCII bytes; never printed.
constexpr std::string_view kProbeText = "QuorvelPaste probe v1";
// The reason text given to verifyVault's authentication context; its 90-second lifetime becomes
// 90000 ms there.
constexpr std::string_view kVerifyVaultReason = "QuorvelのAPI金庫を読み戻して検証します。キーの値は表示しません。";
constexpr std::chrono::seconds kVerifyVaultLifetime{90};

void print(const CommandEnvironment& env, const Json::Value& value) { *env.out << Json::dump(value) << '\n' << std::flush; }

void printText(const CommandEnvironment& env, std::string_view text) { *env.out << text << '\n' << std::flush; }

// Copies each counter name and value into a JSON object under the name the store gives it.
Json::Value counters(const ClipStore::Counters& values) {
    Json::Value object = Json::Value::object();
    for (const auto& [key, value] : values) object[key] = value;
    return object;
}

// These keychain refusals show that a protected item cannot be read without the user: interaction
// not allowed, failed authentication, or a cancelled prompt.
bool refusedAsExpected(const PasteError& error) {
    return error.isKeychain(KeychainStatus::interactionNotAllowed) || error.isKeychain(KeychainStatus::authFailed) ||
           error.isKeychain(KeychainStatus::userCanceled);
}

}  // namespace

// If pasteAllowed is unset, it is not called and false is reported.
void permissionStatus(const CommandEnvironment& env) {
    // Linux has no application bundle, so there is no identifier to report.
    print(env, Json::Value{{"accessibilityTrusted", env.pasteAllowed ? env.pasteAllowed() : false},
                           {"promptShown", false},
                           {"bundleIdentifier", "unknown"}});
}

void keychainCheck(const CommandEnvironment& env) {
    KeychainVault vault(env.keychain);
    // The storage key is fetched before the probe is stored; the cipher round trip below uses it.
    const Bytes key = vault.storageKey();
    const std::string probe = "probe-" + Uuid::random();
    vault.put(asBytes(kProbeText), probe, true);

    // The probe is taken out again whatever happens below, so runs do not pile up items.
    bool removed = false;
    auto removeProbe = [&] {
        removed = true;
        return env.keychain->remove(vault.service(), probe);
    };
    try {
        bool denied = false;
        // Reading the protected probe without authentication must fail. A non-keychain error
        // passes through unchanged, a keychain error with any other status becomes an integrity
        // failure, and a read that succeeds is an integrity failure too.
        try {
            (void)vault.get(probe, false);
        } catch (const PasteError& error) {
            if (error.kind() != PasteError::Kind::keychain) throw;
            if (!refusedAsExpected(error)) throw PasteError::integrity();
            denied = true;
        }
        if (!denied) throw PasteError::integrity();

        const Bytes plain = toBytes("roundtrip");
        // A seal and open under the self-test context must give back the same bytes, which shows
        // the cipher works with the keychain's key.
        const Bytes sealed = Cipher::seal(plain, key, CipherContext::kSelfTest);
        if (Cipher::open(sealed, key, CipherContext::kSelfTest) != plain) throw PasteError::integrity();
    } catch (...) {
        if (!removed) (void)removeProbe();
        throw;
    }
    const std::int32_t status = removeProbe();
    // itemNotFound also counts as done, since the probe is gone either way.
    if (status != KeychainStatus::success && status != KeychainStatus::itemNotFound) throw PasteError::keychain(status);
    printText(env, kKeychainCheckResult);
}

void verifyVault(const CommandEnvironment& env) {
    auto context = std::make_shared<AuthenticationContext>(std::string(kVerifyVaultReason),
                                                           std::chrono::duration_cast<std::chrono::milliseconds>(kVerifyVaultLifetime));
    auto vault = std::make_shared<KeychainVault>(env.keychain, std::string(KeychainVault::defaultService), context);
    const auto profiles = env.profiles();
    // Opening the store with the authenticating vault lets verifyProtectedItems read each
    // protected item back; only their count is printed.
    auto store = profiles.open(profiles.selectedID(), vault);
    const std::int64_t verified = store->verifyProtectedItems();
    printText(env, R"({"protectedItemsReadBackVerified":)" + std::to_string(verified) + R"(,"valuesExposed":false})");
}

void desktopStatus(const CommandEnvironment& env) {
    const auto profiles = env.profiles();
    const std::string id = profiles.selectedID();
    Json::Value status = Json::Value::object();
    // The local profile's id is printed whole; any other id is cut to its first 12 characters.
    status["selectedProfile"] = id == DesktopProfiles::localID ? id : Text::prefixCharacters(id, 12);
    // One fewer than the number of profile choices: three choices report 2 hosts.
    status["registeredHosts"] = static_cast<std::int64_t>(profiles.choices().size()) - 1;
    if (id != DesktopProfiles::localID) {
        try {
            const PairingTicket ticket = profiles.ticket(id);
            status["host"] = ticket.host;
            status["port"] = ticket.port;
        } catch (const std::exception&) {
            // An unreadable connection file only leaves the address out.
        }
    }
    // The counts come from opening the selected profile's store, so the command also fails when
    // that store cannot be opened.
    const LibrarySummary summary = profiles.open(id)->librarySummary();
    status["items"] = summary.items;
    status["boards"] = summary.boards;
    status["secrets"] = summary.secrets;
    print(env, status);
}

void protectionSummary(ClipStore& store, const CommandEnvironment& env) { print(env, counters(store.protectionSummary())); }

void librarySummary(ClipStore& store, const CommandEnvironment& env) { print(env, store.librarySummary().toJson()); }

void verify(ClipStore& store, const CommandEnvironment& env) { print(env, counters(store.verify())); }

}  // namespace quorvel::Commands
