/*
 * Tests SecretServiceKeychain, through KeychainVault, against a running Secret Service.
 * storedItems and plant use libsecret directly, so the tests can inspect and seed the store
 * without going through the vault. Each test gets its own service name from the fixture. The race
 * test spawns the contender program several times per round and compares what each one prints.
 */
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/util/uuid.h"
#include "core/vault/keychain_vault.h"
#include "platform/secret_service_keychain.h"
#include "support/scripted_authenticator.h"
#include "support/thrown.h"

// What only the Secret Service can show: how items are laid out in it, processes racing for the
// library key, and a locked keyring.
namespace quorvel {
namespace {

using testing::ScriptedAuthenticator;
using testing::thrownKeychainStatus;
using testing::thrownKind;

// The attribute sets of every item with this service and account, straight from the Secret Service.
std::vector<std::map<std::string, std::string>> storedItems(const std::string& service, const std::string& account) {
    // Searches by service and account only, with no schema, so items written by any program show
    // up; SECRET_SEARCH_ALL returns every match rather than only the first. The table borrows the
    // string pointers and frees none of them.
    GHashTable* query = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(query, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(query, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    GError* error = nullptr;
    GList* items = secret_password_searchv_sync(nullptr, query, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(query);
    EXPECT_EQ(error, nullptr) << (error ? error->message : "");
    if (error) g_error_free(error);
    std::vector<std::map<std::string, std::string>> result;
    for (GList* it = items; it; it = it->next) {
        // The attributes come back as a new reference, which is released after copying.
        GHashTable* attributes = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(it->data));
        std::map<std::string, std::string>& entry = result.emplace_back();
        GHashTableIter iter;
        gpointer key, value;
        g_hash_table_iter_init(&iter, attributes);
        while (g_hash_table_iter_next(&iter, &key, &value)) {
            entry[static_cast<const char*>(key)] = static_cast<const char*>(value);
        }
        g_hash_table_unref(attributes);
    }
    // Releases each item along with the list itself.
    g_list_free_full(items, g_object_unref);
    return result;
}

class SecretServiceKeychainTest : public ::testing::Test {
protected:
    std::shared_ptr<ScriptedAuthenticator> user = std::make_shared<ScriptedAuthenticator>();
    std::shared_ptr<SecretServiceKeychain> keychain = std::make_shared<SecretServiceKeychain>(user);
    // A random suffix gives each test its own service, so items from other tests or earlier runs
    // never match.
    std::string service = "zz.omberly.quorvel-paste.test-" + Uuid::random();
    KeychainVault vault{keychain, service};
};

TEST_F(SecretServiceKeychainTest, OneItemPerIdWithServiceAccountAndProtectionAttributes) {
    vault.put(toBytes("body"), "item-1", true);
    vault.putOramoConfiguration(toBytes("key"), "oramo-config-1");
    (void)vault.storageKey();
    // Adding an id that already exists fails as a duplicate, even with a different guard flag; the
    // loop below still finds exactly one item for it.
    EXPECT_EQ(thrownKeychainStatus([&] { vault.put(toBytes("other"), "item-1", false); }),
              KeychainStatus::duplicateItem);

    const std::pair<const char*, const char*> expected[] = {
        {"item-1", "user-presence"},
        {"oramo-config-1", "after-first-unlock-this-device-only"},
        {"storage-key-v1", "when-unlocked-this-device-only"},
    };
    for (const auto& [account, protection] : expected) {
        const auto items = storedItems(service, account);
        ASSERT_EQ(items.size(), 1u) << account;
        EXPECT_EQ(items[0].at("protection"), protection) << account;
        EXPECT_EQ(items[0].at("xdg:schema"), "zz.omberly.quorvel.KeychainItem") << account;
    }
}

// Stores an item the way another program would, with secret_password_store, which replaces.
void plant(const std::map<std::string, std::string>& attributes, const Bytes& data) {
    // No schema and the default collection are used. The attribute strings are borrowed only for
    // the call, and the item is labelled planted.
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    for (const auto& [name, value] : attributes) {
        g_hash_table_insert(table, const_cast<char*>(name.c_str()), const_cast<char*>(value.c_str()));
    }
    SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(data.data()),
                                          static_cast<gssize>(data.size()), "application/octet-stream");
    GError* error = nullptr;
    EXPECT_TRUE(secret_password_storev_binary_sync(nullptr, table, nullptr, "planted", value, nullptr, &error));
    if (error) g_error_free(error);
    secret_value_unref(value);
    g_hash_table_unref(table);
}

TEST_F(SecretServiceKeychainTest, ItemsWrittenByOthersAreNeverReplacedNorTrustedAsPlain) {
    // Our schema but no protection class: adding over it fails, and reading it needs presence.
    plant({{"xdg:schema", "zz.omberly.quorvel.KeychainItem"}, {"service", service}, {"account", "storage-key-v1"}},
          Bytes(32, 0x42));
    EXPECT_EQ(thrownKeychainStatus([&] { vault.put(Bytes(32, 1), "storage-key-v1", false); }),
              KeychainStatus::duplicateItem);
    EXPECT_EQ(storedItems(service, "storage-key-v1").size(), 1u);
    // Reading needs presence, yet the authenticator is never asked: the call fails as not allowed,
    // and the prompt count checked below stays at zero.
    EXPECT_EQ(thrownKeychainStatus([&] { (void)vault.storageKey(); }), KeychainStatus::interactionNotAllowed);

    // Another schema: not ours, so it is neither read nor in the way.
    plant({{"xdg:schema", "org.example.Other"}, {"service", service}, {"account", "item-1"}}, toBytes("foreign"));
    EXPECT_EQ(thrownKeychainStatus([&] { (void)vault.get("item-1", false); }), KeychainStatus::itemNotFound);
    vault.put(toBytes("ours"), "item-1", false);
    EXPECT_EQ(vault.get("item-1", false), toBytes("ours"));
    // The foreign item and ours now both exist under item-1.
    EXPECT_EQ(storedItems(service, "item-1").size(), 2u);
    EXPECT_EQ(user->promptCount(), 0u);
}

// Starts a contender that waits for the start signal (its standard input closing).
struct Contender {
    pid_t pid = -1;
    int start = -1;   // write end of its standard input
    int output = -1;  // read end of its standard output
};

Contender spawnContender(const std::string& service) {
    int in[2], out[2];
    // O_CLOEXEC keeps each pipe out of every other contender's exec. Without it, a sibling holding
    // a copy of a start pipe's write end would keep that pipe open, and its contender would never
    // see end of file. The copies that dup2 places on 0 and 1 stay inheritable.
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    // In the child, stdin becomes the start pipe and stdout the result pipe before the exec. If
    // exec fails, _exit(127) ends the child without running this test process's exit handlers.
    if (pid == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::execl(QUORVEL_RACE_CHILD, QUORVEL_RACE_CHILD, service.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // The parent has already closed the child's ends, so the output pipe reaches end of file once
    // the child exits.
    return {pid, in[1], out[0]};
}

Bytes collect(Contender& contender) {
    // Reads until end of file and then reaps the child. A nonzero exit fails the test even if the
    // child printed a key.
    Bytes key;
    std::uint8_t buffer[64];
    ssize_t n;
    while ((n = ::read(contender.output, buffer, sizeof buffer)) > 0) key.insert(key.end(), buffer, buffer + n);
    ::close(contender.output);
    int status = 0;
    EXPECT_EQ(::waitpid(contender.pid, &status, 0), contender.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "contender status " << status;
    return key;
}

TEST_F(SecretServiceKeychainTest, ProcessesRacingToCreateTheLibraryKeyEndWithOneKey) {
    constexpr int kRounds = 4;
    constexpr int kContenders = 4;
    for (int round = 0; round < kRounds; ++round) {
        // A new service for each round, so every round starts with no key to find.
        const std::string raceService = service + ".race" + std::to_string(round);
        std::vector<Contender> contenders;
        for (int i = 0; i < kContenders; ++i) contenders.push_back(spawnContender(raceService));
        // Closing the start pipes back to back releases all contenders at nearly the same moment.
        for (Contender& contender : contenders) ::close(contender.start);  // go

        std::vector<Bytes> keys;
        for (Contender& contender : contenders) keys.push_back(collect(contender));
        // Identical 32 bytes from every contender and from this process, and a single stored key
        // item, show that the round ended with one key.
        ASSERT_EQ(keys[0].size(), 32u) << "round " << round;
        for (const Bytes& key : keys) EXPECT_TRUE(key == keys[0]) << "contenders disagree in round " << round;
        EXPECT_EQ(storedItems(raceService, "storage-key-v1").size(), 1u) << "round " << round;
        KeychainVault reader(keychain, raceService);
        EXPECT_TRUE(reader.storageKey() == keys[0]) << "round " << round;
    }
}

// Locks the default collection, as a screen locker or the user would. These cases run in a keyring
// session of their own (see CMakeLists.txt) because nothing here can unlock it again.
void lockDefaultCollection() {
    GError* error = nullptr;
    SecretService* secretService = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    // An ASSERT in a void helper returns from it early when it fails.
    ASSERT_NE(secretService, nullptr);
    SecretCollection* collection =
        secret_collection_for_alias_sync(secretService, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_NE(collection, nullptr);
    // A one-element GList built on the stack. secret_service_lock_sync returns the number of
    // objects it locked, so 1 means the collection is now locked.
    GList objects{collection, nullptr, nullptr};
    EXPECT_EQ(secret_service_lock_sync(secretService, &objects, nullptr, nullptr, &error), 1);
    g_object_unref(collection);
    g_object_unref(secretService);
}

TEST_F(SecretServiceKeychainTest, LockedKeyringRefusesWithoutPromptingAndMakesNoNewKey) {
    (void)vault.storageKey();
    vault.put(toBytes("plain"), "probe-plain", false);
    vault.put(toBytes("guarded"), "item-guarded", true);
    lockDefaultCollection();
    // The authenticator would always succeed, so the refusals below come from the locked keyring,
    // not from the user.
    user->answerAlways(AuthenticationOutcome::success);

    EXPECT_EQ(thrownKeychainStatus([&] { (void)vault.storageKey(); }), KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(thrownKeychainStatus([&] { (void)vault.get("probe-plain", false); }),
              KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(thrownKeychainStatus([&] { (void)vault.get("item-guarded", false); }),
              KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(thrownKeychainStatus([&] { vault.put(toBytes("new"), "item-new", false); }),
              KeychainStatus::interactionNotAllowed);
    // A fresh service has no key yet, but a locked keyring is no reason to make one.
    KeychainVault fresh(keychain, service + ".fresh");
    // The fresh service has no key yet, and the stored item count below shows that none is
    // created.
    EXPECT_EQ(thrownKeychainStatus([&] { (void)fresh.storageKey(); }), KeychainStatus::interactionNotAllowed);
    EXPECT_EQ(storedItems(service + ".fresh", "storage-key-v1").size(), 0u);
    EXPECT_EQ(storedItems(service, "storage-key-v1").size(), 1u);
    EXPECT_EQ(user->promptCount(), 0u);

    // Interaction allowed but no display for the keyring's unlock prompt: dismissed, not hung.
    EXPECT_EQ(thrownKeychainStatus([&] { (void)vault.get("probe-plain", true); }), KeychainStatus::userCanceled);
    EXPECT_EQ(user->promptCount(), 0u);
}

}  // namespace
}  // namespace quorvel
