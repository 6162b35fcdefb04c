/*
 * Maps profile ids to folders and keys, and keeps the mothership list in the user defaults. Every
 * non-local folder passes through secureDirectory, which inspects the parent and the folder with
 * lstat before use and tightens the mode afterwards. Keys come from the keychain's storage key,
 * and the sealed connection file is opened with that key and a context naming the id.
 * registerTicket writes the connection file first and only then adds the list entry, so a failure
 * in between leaves a folder that choices() does not show.
 */
#include "app/replica/desktop_profiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/crypto/cipher.h"
#include "core/crypto/contexts.h"
#include "core/util/digest.h"
#include "core/util/error.h"
#include "core/util/files.h"
#include "core/util/text.h"

namespace quorvel {
namespace fs = std::filesystem;
namespace {

// Appended to the ticket's host to form the name a registered mothership shows in the list.
constexpr std::string_view kHostSuffix = " に接続";

// A folder we may keep profile files in: a real folder (not a symlink), owned by us. Missing is
// fine here; the caller decides whether to create it.
bool checkFolder(const fs::path& folder) {
    // lstat reports a symlink as itself, so a link to a folder fails S_ISDIR and is refused rather
    // than followed.
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        // Only a missing path answers false; any other lstat error is thrown with its errno.
        if (errno == ENOENT) return false;
        throw Files::Error(errno, std::generic_category(), "inspect " + folder.string());
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) throw PasteError::integrity();
    return true;
}

void restrictFolder(const fs::path& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) throw Files::Error(errno, std::generic_category(), "inspect " + folder.string());
    // All twelve mode bits are compared, so setgid or sticky bits also count as a difference: a
    // folder at 0755 is changed to 0700, and one already at 0700 gets no chmod call.
    if ((info.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
        throw Files::Error(errno, std::generic_category(), "chmod " + folder.string());
}

}  // namespace

Json::Value DesktopHostChoice::toJson() const { return Json::Value{{"id", id}, {"name", name}}; }

DesktopHostChoice DesktopHostChoice::fromJson(const Json::Value& json) {
    return {Json::required<std::string>(json, "id"), Json::required<std::string>(json, "name")};
}

DesktopProfiles::DesktopProfiles(fs::path root, std::shared_ptr<Defaults> defaults,
                                 std::function<std::shared_ptr<KeychainVault>()> makeVault)
    : root_(std::move(root)), defaults_(std::move(defaults)), makeVault_(std::move(makeVault)) {}

// Only lower-case hex passes, so a certificate hash must go through Text::lower first, as
// registerTicket does; a single upper-case digit makes the id invalid.
bool DesktopProfiles::isProfileID(std::string_view id) {
    return id.size() == 64 &&
           std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string DesktopProfiles::selectedID() const {
    return defaults_->text(selectedKey).value_or(std::string(localID));
}

std::vector<DesktopHostChoice> DesktopProfiles::storedChoices(const DefaultsMap& values) const {
    std::vector<DesktopHostChoice> kept;
    auto found = values.find(choicesKey);
    if (found == values.end() || !std::holds_alternative<Bytes>(found->second)) return kept;
    try {
        for (auto& choice : Json::recordList(Json::parse(std::get<Bytes>(found->second)), DesktopHostChoice::fromJson)) {
            // A malformed id drops only its own entry, while a parse failure drops the whole list
            // in the catch below.
            if (isProfileID(choice.id)) kept.push_back(std::move(choice));
        }
    } catch (const std::exception&) {
        return {};  // an unreadable list counts as empty
    }
    return kept;
}

std::vector<DesktopHostChoice> DesktopProfiles::choices() const {
    std::vector<DesktopHostChoice> result{{std::string(localID), std::string(localName)}};
    try {
        for (auto& choice : storedChoices(defaults_->stored())) result.push_back(std::move(choice));
    } catch (const std::exception&) {
        // The defaults cannot be read: only "local" remains.
    }
    return result;
}

fs::path DesktopProfiles::directory(std::string_view id) const {
    if (id == localID) return root_;
    // Checked before the path is built, so an id holding a slash or dots never reaches the join.
    if (!isProfileID(id)) throw PasteError::integrity();
    return root_ / profilesFolder / std::string(id);
}

fs::path DesktopProfiles::secureDirectory(std::string_view id, bool create) const {
    const fs::path folder = directory(id);
    if (id == localID) return folder;
    const fs::path parent = folder.parent_path();
    const bool parentExists = checkFolder(parent);
    // The folder is only inspected when its parent exists; a missing parent means the folder is
    // missing too.
    const bool exists = parentExists && checkFolder(folder);
    if (!exists) {
        if (!create) return folder;
        Files::createDirectories(folder);
        // The answers are not used: these calls matter for what they throw when the created path
        // or its parent is not a folder or not ours, and a path still missing makes
        // restrictFolder's lstat throw.
        checkFolder(parent);
        checkFolder(folder);
    }
    restrictFolder(folder);
    return folder;
}

Bytes DesktopProfiles::key(std::string_view id, KeychainVault& vault) const {
    Bytes libraryKey = vault.storageKey();
    if (id == localID) return libraryKey;
    // Each id yields its own key, and the same id over the same library key always yields the same
    // one.
    return Digest::hkdfSha256(libraryKey, asBytes(id), asBytes(CipherContext::kProfileKeyLabel), Cipher::kKeySize);
}

std::shared_ptr<ClipStore> DesktopProfiles::open(std::string_view id, std::shared_ptr<KeychainVault> vault,
                                                 std::shared_ptr<Vault> storeVault) const {
    if (!vault) vault = makeVault_();
    // Opening creates the folder when absent; the store vault falls back to the keychain vault
    // below.
    const fs::path folder = secureDirectory(id, true);
    Bytes profileKey = key(id, *vault);
    if (!storeVault) storeVault = vault;
    return std::make_shared<ClipStore>(folder / libraryFile, std::move(profileKey), std::move(storeVault));
}

PairingTicket DesktopProfiles::ticket(std::string_view id) const {
    if (id == localID) throw PasteError::integrity();
    const fs::path folder = secureDirectory(id, false);
    const fs::path file = folder / connectionFile;
    auto sealed = Files::read(file, maxConnectionFileBytes);
    if (!sealed) throw Files::Error(ENOENT, std::generic_category(), "read " + file.string());
    auto vault = makeVault_();
    const Bytes profileKey = key(id, *vault);
    const Bytes plain = Cipher::open(*sealed, profileKey, CipherContext::withId(CipherContext::kProfileConnectionPrefix, id));
    PairingTicket stored = PairingTicket::fromJson(Json::parse(plain));
    stored.validateDesktop();
    // The ticket's certificate hash, lower-cased, must equal the folder's id, or the read fails
    // with integrity.
    if (Text::lower(stored.certificateSHA256) != id) throw PasteError::integrity();
    return stored;
}

std::string DesktopProfiles::registerTicket(const PairingTicket& ticket) const {
    ticket.validateDesktop();
    const std::string id = Text::lower(ticket.certificateSHA256);
    const fs::path folder = secureDirectory(id, true);

    auto vault = makeVault_();
    const Bytes profileKey = key(id, *vault);
    const Bytes sealed = Cipher::seal(Json::dumpBytes(ticket.toJson()), profileKey,
                                      CipherContext::withId(CipherContext::kProfileConnectionPrefix, id));
    const fs::path file = folder / connectionFile;
    Files::writeAtomic(file, sealed);
    if (::chmod(file.c_str(), 0600) != 0) throw Files::Error(errno, std::generic_category(), "chmod " + file.string());

    defaults_->modify([&](DefaultsMap& values) {
        auto list = storedChoices(values);
        // Removing the old entry before appending moves a re-registered profile to the end, under
        // its current host name.
        std::erase_if(list, [&](const DesktopHostChoice& choice) { return choice.id == id; });
        list.push_back({id, ticket.host + std::string(kHostSuffix)});
        Json::Value array = Json::Value::array();
        for (const auto& choice : list) array.push_back(choice.toJson());
        values.insert_or_assign(std::string(choicesKey), Json::dumpBytes(array));
    });
    return id;
}

}  // namespace quorvel
