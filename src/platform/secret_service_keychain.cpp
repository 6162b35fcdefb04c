/*
 * Stores secrets as libsecret items keyed by service and account attributes, with the protection
 * class as a third attribute. add and remove go through withItemsLocked, which checks the names,
 * connects, takes the file lock and searches before running its body. This means no other process
 * can interleave between the search and the change it decides on. read takes no lock. It searches,
 * unlocks a locked item through the Secret Service's prompt when the context allows, asks the
 * Authenticator when the protection needs presence, and only then loads the secret. GLib results
 * sit in unique_ptr wrappers, so every early return releases them.
 */
#include "platform/secret_service_keychain.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <libsecret/secret.h>

#include "core/util/files.h"
#include "core/util/text.h"

namespace quorvel {
namespace {

// Owning handles for the GLib values this file touches.
struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct ItemListFree {
    // Frees the list nodes and drops the reference each found item holds.
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListFree>;

struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableUnref>;

// These attribute names are shared by the schema, every search and item creation; renaming one
// makes items already stored unfindable.
constexpr const char* kServiceAttribute = "service";
constexpr const char* kAccountAttribute = "account";
constexpr const char* kProtectionAttribute = "protection";

const SecretSchema* itemSchema() {
    // Built once on first use and kept for the process; the variadic attribute list must end with
    // nullptr.
    static SecretSchema* schema =
        secret_schema_new("zz.omberly.quorvel.KeychainItem", SECRET_SCHEMA_NONE, kServiceAttribute,
                          SECRET_SCHEMA_ATTRIBUTE_STRING, kAccountAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING,
                          kProtectionAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
    return schema;
}

// These strings are written into each item and read back by needsPresence, so they must stay
// unchanged for stored items to keep their class.
const char* protectionName(KeychainProtection protection) {
    switch (protection) {
        case KeychainProtection::whenUnlockedThisDeviceOnly: return "when-unlocked-this-device-only";
        case KeychainProtection::afterFirstUnlockThisDeviceOnly: return "after-first-unlock-this-device-only";
        case KeychainProtection::userPresence: return "user-presence";
    }
    // Reached only for a value outside the enum; it falls back to the class that needs presence.
    return "user-presence";
}

// Only the two plain classes are readable without the user; anything else, including an item
// whose protection attribute is missing or unknown, is treated as needing presence.
bool needsPresence(const char* protection) {
    // For example, "user-presence", an empty string or an unknown name all return true; only the
    // two device-only names return false.
    if (!protection) return true;
    const std::string_view name(protection);
    return name != protectionName(KeychainProtection::whenUnlockedThisDeviceOnly) &&
           name != protectionName(KeychainProtection::afterFirstUnlockThisDeviceOnly);
}

// D-Bus carries attributes as UTF-8 strings without NUL.
bool isValidName(std::string_view name) {
    // Empty names are refused as well.
    return !name.empty() && name.find('\0') == std::string_view::npos && Text::isValidUtf8(name);
}

// Any error not matched here is reported as the service being unavailable.
std::int32_t statusOf(const GError* error) {
    if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) return KeychainStatus::interactionNotAllowed;
    if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT)) return KeychainStatus::itemNotFound;
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return KeychainStatus::userCanceled;
    return KeychainStatus::notAvailable;
}

// The Secret Service connection with an encrypted transfer session, or the failure status.
GObjectPtr<SecretService> connect(std::int32_t& status) {
    GError* raw = nullptr;
    // SECRET_SERVICE_OPEN_SESSION negotiates the transfer session up front, so later secret loads
    // can use it.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
    ErrorPtr error(raw);
    // status is left untouched on success; a null service without an error still reports
    // notAvailable.
    if (!service) status = error ? statusOf(error.get()) : KeychainStatus::notAvailable;
    return GObjectPtr<SecretService>(service);
}

// Every item of ours with this service and account, locked ones included; nothing is unlocked.
ItemList findItems(SecretService* secretService, const std::string& service, const std::string& account,
                   std::int32_t& status) {
    // Keys and values are borrowed pointers, so the table must not outlive the service and account
    // strings.
    HashTablePtr attributes(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(attributes.get(), const_cast<char*>(kServiceAttribute), const_cast<char*>(service.c_str()));
    g_hash_table_insert(attributes.get(), const_cast<char*>(kAccountAttribute), const_cast<char*>(account.c_str()));
    GError* raw = nullptr;
    GList* items =
        secret_service_search_sync(secretService, itemSchema(), attributes.get(), SECRET_SEARCH_ALL, nullptr, &raw);
    ErrorPtr error(raw);
    // status is always overwritten, so callers need not set it first.
    status = error ? statusOf(error.get()) : KeychainStatus::success;
    return ItemList(items);
}

// Serialises search-then-create between every process (and thread) of the program: flock locks
// belong to the open file description, so each holder opens the file itself.
class ExclusiveFileLock {
public:
    explicit ExclusiveFileLock(const std::filesystem::path& file) {
        try {
            // If the folder cannot be made, no lock is held, and callers report notAvailable.
            Files::createDirectories(file.parent_path());
        } catch (const Files::Error&) {
            return;
        }
        // O_NOFOLLOW refuses a symbolic link at the lock path, and mode 0600 gives access to the
        // owner only.
        fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) return;
        int result;
        // Retried while a signal interrupts the wait; any other failure gives up and leaves the
        // lock not held.
        do {
            result = ::flock(fd_, LOCK_EX);
        } while (result != 0 && errno == EINTR);
        if (result != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~ExclusiveFileLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    ExclusiveFileLock(const ExclusiveFileLock&) = delete;
    ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Runs `body` with the service connection and every item of (service, account), under the lock that
// serialises changes between every process of the program.
template <class Body>
std::int32_t withItemsLocked(const std::filesystem::path& lockFile, std::string_view service,
                             std::string_view account, Body&& body) {
    // Checked before connecting, so bad names never reach the bus.
    if (!isValidName(service) || !isValidName(account)) return KeychainStatus::badParameter;
    const std::string serviceName(service), accountName(account);

    std::int32_t status = KeychainStatus::success;
    GObjectPtr<SecretService> secretService = connect(status);
    if (!secretService) return status;

    // Taken after connecting and before the search, so the body acts on a result no other process
    // can change until it returns.
    ExclusiveFileLock lock(lockFile);
    if (!lock.held()) return KeychainStatus::notAvailable;

    ItemList existing = findItems(secretService.get(), serviceName, accountName, status);
    if (status != KeychainStatus::success) return status;
    // The lock and the connection stay held through the body and are released when this returns.
    return body(secretService.get(), existing, serviceName, accountName);
}

std::int32_t unlockItem(SecretService* secretService, SecretItem* item) {
    // unlock takes a GList, so a one-node list on the stack covers a single item without
    // allocating.
    GList objects{item, nullptr, nullptr};
    GError* raw = nullptr;
    // Blocks while the Secret Service shows its own unlock prompt; the result is the number of
    // objects unlocked.
    const gint unlocked = secret_service_unlock_sync(secretService, &objects, nullptr, nullptr, &raw);
    ErrorPtr error(raw);
    if (error) return statusOf(error.get());
    // Dismissing the Secret Service's unlock prompt unlocks nothing and reports no error.
    return unlocked > 0 ? KeychainStatus::success : KeychainStatus::userCanceled;
}

std::optional<std::string> attribute(SecretItem* item, const char* name) {
    HashTablePtr attributes(secret_item_get_attributes(item));
    if (!attributes) return std::nullopt;
    // The value belongs to the table, so it is copied into a string before the table is released.
    const auto* value = static_cast<const char*>(g_hash_table_lookup(attributes.get(), name));
    return value ? std::optional<std::string>(value) : std::nullopt;
}

KeychainRead loadSecret(SecretItem* item) {
    GError* raw = nullptr;
    // Fetches the secret over the session opened by connect; secret_item_get_secret has a value
    // only after this.
    const gboolean loaded = secret_item_load_secret_sync(item, nullptr, &raw);
    ErrorPtr error(raw);
    if (!loaded || error) return {error ? statusOf(error.get()) : KeychainStatus::notAvailable, std::nullopt};
    ValuePtr value(secret_item_get_secret(item));
    // An item with no value reads as success with no data.
    if (!value) return {KeychainStatus::success, std::nullopt};
    gsize length = 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(secret_value_get(value.get(), &length));
    return {KeychainStatus::success, Bytes(bytes, bytes + length)};
}

}  // namespace

SecretServiceKeychain::SecretServiceKeychain(std::shared_ptr<Authenticator> authenticator,
                                             std::filesystem::path lockFile)
    : authenticator_(std::move(authenticator)), lockFile_(std::move(lockFile)) {}

std::filesystem::path SecretServiceKeychain::defaultLockFile() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && std::filesystem::path(runtime).is_absolute()) {
        return std::filesystem::path(runtime) / "quorvel" / "keychain.lock";
    }
    std::filesystem::path cache;
    // The fallbacks run in order: an absolute XDG_CACHE_HOME, then $HOME/.cache, then the passwd
    // home. With none of them, the result is the relative path quorvel/keychain.lock.
    if (const char* xdgCache = std::getenv("XDG_CACHE_HOME"); xdgCache && std::filesystem::path(xdgCache).is_absolute()) {
        cache = xdgCache;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        cache = std::filesystem::path(home) / ".cache";
    } else if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir) {
        cache = std::filesystem::path(user->pw_dir) / ".cache";
    }
    return cache / "quorvel" / "keychain.lock";
}

std::int32_t SecretServiceKeychain::add(std::string_view service, std::string_view account,
                                        std::span<const std::uint8_t> data, KeychainProtection protection) {
    return withItemsLocked(lockFile_, service, account, [&](SecretService* secretService, const ItemList& existing,
                                                            const std::string& serviceName,
                                                            const std::string& accountName) -> std::int32_t {
        // existing is non-null only when at least one item matched, so any match, locked or not,
        // refuses the add.
        if (existing) return KeychainStatus::duplicateItem;

        GError* raw = nullptr;
        GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
            secretService, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
        ErrorPtr error(raw);
        if (error) return statusOf(error.get());
        if (!collection) return KeychainStatus::noDefaultKeychain;
        if (secret_collection_get_locked(collection.get())) return KeychainStatus::interactionNotAllowed;

        HashTablePtr attributes(g_hash_table_new(g_str_hash, g_str_equal));
        g_hash_table_insert(attributes.get(), const_cast<char*>(kServiceAttribute), const_cast<char*>(serviceName.c_str()));
        g_hash_table_insert(attributes.get(), const_cast<char*>(kAccountAttribute), const_cast<char*>(accountName.c_str()));
        g_hash_table_insert(attributes.get(), const_cast<char*>(kProtectionAttribute),
                            const_cast<char*>(protectionName(protection)));
        ValuePtr value(secret_value_new(reinterpret_cast<const gchar*>(data.data()), static_cast<gssize>(data.size()),
                                        "application/octet-stream"));
        // For example, service "mail" and account "main" give the label "mail main".
        const std::string label = serviceName + " " + accountName;
        GObjectPtr<SecretItem> created(secret_item_create_sync(collection.get(), itemSchema(), attributes.get(),
                                                               label.c_str(), value.get(), SECRET_ITEM_CREATE_NONE,
                                                               nullptr, &raw));
        // The same holder takes the create call's error; the lookup's error was null here.
        error.reset(raw);
        if (error) return statusOf(error.get());
        return created ? KeychainStatus::success : KeychainStatus::notAvailable;
    });
}

std::int32_t SecretServiceKeychain::remove(std::string_view service, std::string_view account) {
    return withItemsLocked(lockFile_, service, account,
                           [](SecretService*, const ItemList& existing, const std::string&, const std::string&) {
        if (!existing) return KeychainStatus::itemNotFound;
        // Deletes the matches in list order and returns at the first locked item or failed delete.
        for (GList* node = existing.get(); node; node = node->next) {
            auto* item = static_cast<SecretItem*>(node->data);
            // Locked items are never unlocked here, so remove never prompts.
            if (secret_item_get_locked(item)) return KeychainStatus::interactionNotAllowed;
            GError* raw = nullptr;
            const bool deleted = secret_item_delete_sync(item, nullptr, &raw);
            ErrorPtr error(raw);
            if (error) return statusOf(error.get());
            if (!deleted) return KeychainStatus::notAvailable;
        }
        return KeychainStatus::success;
    });
}

KeychainRead SecretServiceKeychain::read(std::string_view service, std::string_view account,
                                         AuthenticationContext& context) {
    // read does not go through withItemsLocked, so it checks the names itself.
    if (!isValidName(service) || !isValidName(account)) return {KeychainStatus::badParameter, std::nullopt};

    std::int32_t status = KeychainStatus::success;
    GObjectPtr<SecretService> secretService = connect(status);
    if (!secretService) return {status, std::nullopt};

    // No file lock is taken, since read changes nothing.
    ItemList items = findItems(secretService.get(), std::string(service), std::string(account), status);
    if (status != KeychainStatus::success) return {status, std::nullopt};
    if (!items) return {KeychainStatus::itemNotFound, std::nullopt};
    // Only the first match is used; add refuses a second item for the same pair.
    auto* item = static_cast<SecretItem*>(items->data);

    if (secret_item_get_locked(item)) {
        // With interaction barred, a locked item is reported instead of prompting.
        if (context.interactionNotAllowed()) return {KeychainStatus::interactionNotAllowed, std::nullopt};
        status = unlockItem(secretService.get(), item);
        if (status != KeychainStatus::success) return {status, std::nullopt};
        // Look again: a locked item's attributes may have been withheld.
        items = findItems(secretService.get(), std::string(service), std::string(account), status);
        if (status != KeychainStatus::success) return {status, std::nullopt};
        if (!items) return {KeychainStatus::itemNotFound, std::nullopt};
        item = static_cast<SecretItem*>(items->data);
    }
    const std::optional<std::string> protection = attribute(item, kProtectionAttribute);
    // A missing protection attribute counts as needing presence.
    if (needsPresence(protection ? protection->c_str() : nullptr)) {
        // This runs after any unlock, so the user may face the keyring's prompt and then the
        // authenticator's.
        const AuthenticationOutcome outcome = authenticator_->authenticate(context);
        // Any outcome other than success ends the read before the secret is loaded.
        if (outcome != AuthenticationOutcome::success) return {keychainStatus(outcome), std::nullopt};
    }
    return loadSecret(item);
}

}  // namespace quorvel
