#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/replica/replica_texts.h"
#include "core/platform/defaults.h"
#include "core/store/clip_store.h"
#include "core/sync/pairing_ticket.h"
#include "core/util/bytes.h"
#include "core/util/json.h"
#include "core/vault/keychain_vault.h"

namespace quorvel {

// One selectable library: "local" (this machine's own) or a registered mothership.
struct DesktopHostChoice {
    std::string id;
    std::string name;

    Json::Value toJson() const;
    static DesktopHostChoice fromJson(const Json::Value& json);
    friend bool operator==(const DesktopHostChoice&, const DesktopHostChoice&) = default;
};

// The registry of library profiles. "local" is the data root's own library under the library key;
// every other profile is a mothership, id = 64 lower-case hex digits of its certificate's SHA-256,
// with a folder "DesktopProfiles/<id>" (0700, ours, never a symlink) holding its replica library and
// its sealed "connection.enc", all under a key derived from the library key.
//
// The selection ("desktopHostID") and the mothership list ("desktopHostChoices") live in the user
// defaults; the list changes only inside Defaults::modify, so registrations of two processes do not
// lose each other's entries. No other state: an instance is cheap and may be used from any thread.
class DesktopProfiles {
public:
    static constexpr std::string_view localID = "local";
    static constexpr std::string_view localName = ReplicaTexts::localProfile;
    static constexpr std::string_view selectedKey = "desktopHostID";
    static constexpr std::string_view choicesKey = "desktopHostChoices";
    static constexpr std::string_view profilesFolder = "DesktopProfiles";
    static constexpr std::string_view libraryFile = "library.sqlite";
    static constexpr std::string_view connectionFile = "connection.enc";
    static constexpr std::size_t maxConnectionFileBytes = 1 << 20;

    // `makeVault` gives the default vault (the default service, no authentication context).
    DesktopProfiles(std::filesystem::path root, std::shared_ptr<Defaults> defaults,
                    std::function<std::shared_ptr<KeychainVault>()> makeVault);

    const std::filesystem::path& root() const { return root_; }

    // The stored selection unchanged, or "local".
    std::string selectedID() const;
    // "local" first, then the stored motherships with well-formed ids, in stored order. Never throws.
    std::vector<DesktopHostChoice> choices() const;
    // The profile's folder (not created); integrity for an id that is neither "local" nor well formed.
    std::filesystem::path directory(std::string_view id) const;
    // The profile's 256-bit key: the library key for "local", else HKDF of it salted with the id.
    Bytes key(std::string_view id, KeychainVault& vault) const;
    // Opens (creating when absent) the profile's library; the default vault when none is given. The
    // store keeps protected bodies in `vault`, or in `storeVault` when given (a wrapper around it).
    std::shared_ptr<ClipStore> open(std::string_view id, std::shared_ptr<KeychainVault> vault = nullptr,
                                    std::shared_ptr<Vault> storeVault = nullptr) const;
    // The validated ticket stored for a mothership profile.
    PairingTicket ticket(std::string_view id) const;
    // Stores a validated ticket as a profile (replacing its connection file and moving its entry to the
    // end of the list); answers the profile id. Does not change the selection.
    std::string registerTicket(const PairingTicket& ticket) const;

    // ^[a-f0-9]{64}$
    static bool isProfileID(std::string_view id);

private:
    // Refuses a profile folder (or its parent) that is a symlink, not a folder or not ours; creates
    // it when asked and it is missing; and makes it 0700.
    std::filesystem::path secureDirectory(std::string_view id, bool create) const;
    std::vector<DesktopHostChoice> storedChoices(const DefaultsMap& values) const;

    std::filesystem::path root_;
    std::shared_ptr<Defaults> defaults_;
    std::function<std::shared_ptr<KeychainVault>()> makeVault_;
};

}  // namespace quorvel
