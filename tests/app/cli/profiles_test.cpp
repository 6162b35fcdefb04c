// The profile registry over an in-memory keychain and defaults.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "app/cli/commands.h"
#include "app/replica/desktop_profiles.h"
#include "core/crypto/cipher.h"
#include "core/crypto/contexts.h"
#include "core/util/digest.h"
#include "core/util/error.h"
#include "quorvel_process.h"
#include "support/memory_keychain.h"
#include "support/scripted_authenticator.h"
#include "support/temp_dir.h"
#include "support/thrown.h"

namespace quorvel::testing {
namespace {
namespace fs = std::filesystem;

// A well-formed profile id: 64 lower-case characters. registerTicket returns this same id for an
// upper-case fingerprint.
const std::string kFingerprint(64, 'a');

// Only the fingerprint and host vary between tickets; port 43219 is what desktopStatus reports
// back later.
PairingTicket ticketFor(const std::string& fingerprint, const std::string& host = "mothership.local") {
    return PairingTicket(host, 43219, fingerprint, "peer-1", std::string(40, 't'), "この端末");
}

class ProfilesTest : public ::testing::Test {
protected:
    TempDir root;
    std::shared_ptr<MemoryKeychain> keychain =
        std::make_shared<MemoryKeychain>(std::make_shared<ScriptedAuthenticator>());
    std::shared_ptr<MemoryDefaults> defaults = std::make_shared<MemoryDefaults>();
    // Every vault the registry asks for is a fresh KeychainVault over the same keychain, so all of
    // them see one library key.
    DesktopProfiles profiles{root.path(), defaults, [this] { return std::make_shared<KeychainVault>(keychain); }};

    // The local library key, the base from which profile keys are derived.
    Bytes libraryKey() { return KeychainVault(keychain).storageKey(); }
    void storeChoices(const std::string& json) { defaults->set(DesktopProfiles::choicesKey, toBytes(json)); }
};

// With empty defaults the selection falls back to "local", the only choice, whose directory is the
// root itself. That profile has no ticket, so asking for one is an integrity error.
TEST_F(ProfilesTest, WithoutDefaultsOnlyTheLocalProfileExists) {
    EXPECT_EQ(profiles.selectedID(), "local");
    EXPECT_EQ(profiles.choices(), (std::vector<DesktopHostChoice>{{"local", "このPCを母艦にする"}}));
    EXPECT_EQ(profiles.directory("local"), root.path());
    EXPECT_EQ(thrownKind([&] { (void)profiles.ticket("local"); }), PasteError::Kind::integrity);
}

TEST_F(ProfilesTest, MalformedIdsAndStoredEntriesAreRefused) {
    // Upper case, 63 or 65 characters, and a path with ".." are each refused as integrity errors.
    for (const std::string& id : std::vector<std::string>{"LOCAL", std::string(64, 'A'), std::string(63, 'a'), std::string(65, 'a'), std::string("../x")}) {
        EXPECT_EQ(thrownKind([&] { (void)profiles.directory(id); }), PasteError::Kind::integrity) << id;
    }
    // Stored entries with bad ids are dropped and valid ones kept, and "local" keeps its fixed
    // name whatever the stored entry says.
    storeChoices(R"([{"id":"local","name":"x"},{"id":")" + std::string(64, 'A') + R"(","name":"upper"},)"
                 R"({"id":")" + std::string(63, 'b') + R"(","name":"short"},{"id":")" + std::string(64, 'c') + R"(","name":"ok"}])");
    EXPECT_EQ(profiles.choices(), (std::vector<DesktopHostChoice>{{"local", "このPCを母艦にする"}, {std::string(64, 'c'), "ok"}}));
    // Stored choices that do not parse leave only the local choice.
    storeChoices("not json");
    EXPECT_EQ(profiles.choices().size(), 1u);

    defaults->set(DesktopProfiles::selectedKey, std::string("not-an-id"));
    // Whether selectedID or open rejects the malformed stored id, the kind must be integrity.
    EXPECT_EQ(thrownKind([&] { (void)profiles.open(profiles.selectedID()); }), PasteError::Kind::integrity);
}

TEST_F(ProfilesTest, RegisteringStoresASealedTicketAndOneEntry) {
    const std::string upper(64, 'A');
    // An upper-case fingerprint is stored under its lower-case form, so the later lower-case
    // registration reuses that entry and replaces its host.
    EXPECT_EQ(profiles.registerTicket(ticketFor(upper, "first.local")), kFingerprint);
    EXPECT_EQ(profiles.registerTicket(ticketFor(std::string(64, 'b'), "other.local")), std::string(64, 'b'));
    EXPECT_EQ(profiles.registerTicket(ticketFor(kFingerprint, "second.local")), kFingerprint);

    // Two registrations of the same id leave one entry, named "<host> に接続" after the latest host.
    EXPECT_EQ(profiles.choices(), (std::vector<DesktopHostChoice>{{"local", "このPCを母艦にする"},
                                                                  {std::string(64, 'b'), "other.local に接続"},
                                                                  {kFingerprint, "second.local に接続"}}));
    EXPECT_EQ(profiles.ticket(kFingerprint).host, "second.local");
    EXPECT_EQ(profiles.selectedID(), "local") << "registering changed the selection";

    const fs::path folder = root / "DesktopProfiles" / kFingerprint;
    // The profile folder is private to its owner (0700) and the connection file owner-only (0600).
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(folder / "connection.enc"), 0600u);
    // Sealed under the profile key, not readable as the ticket's JSON.
    std::ifstream file(folder / "connection.enc", std::ios::binary);
    const std::string stored((std::istreambuf_iterator<char>(file)), {});
    EXPECT_EQ(stored.find("second.local"), std::string::npos);
    // A fingerprint of the wrong form is invalidImport, unlike the integrity kind a bad directory
    // id gets.
    EXPECT_EQ(thrownKind([&] { profiles.registerTicket(ticketFor("xyz")); }), PasteError::Kind::invalidImport);
}

// The local profile uses the library key itself. A remote profile's 32-byte key comes from
// HKDF-SHA256 over the library key, the profile id and the profile-key label, so different ids
// give different keys.
TEST_F(ProfilesTest, ProfileKeysAreDerivedPerProfile) {
    KeychainVault vault(keychain);
    const Bytes local = profiles.key("local", vault);
    const Bytes first = profiles.key(kFingerprint, vault);
    const Bytes second = profiles.key(std::string(64, 'b'), vault);
    EXPECT_EQ(local, libraryKey());
    EXPECT_EQ(first.size(), 32u);
    EXPECT_NE(first, local);
    EXPECT_NE(first, second);
    EXPECT_EQ(first, Digest::hkdfSha256(local, asBytes(kFingerprint), asBytes(CipherContext::kProfileKeyLabel), 32));
}

TEST_F(ProfilesTest, AConnectionFileOnlyOpensInItsOwnProfile) {
    const std::string other(64, 'b');
    profiles.registerTicket(ticketFor(kFingerprint));
    profiles.registerTicket(ticketFor(other));
    fs::copy_file(root / "DesktopProfiles" / kFingerprint / "connection.enc",
                  root / "DesktopProfiles" / other / "connection.enc", fs::copy_options::overwrite_existing);
    // A file copied from another profile's folder fails decryption, because the seal depends on
    // that profile's key and its id-bound context.
    EXPECT_THROW((void)profiles.ticket(other), Cipher::AuthenticationError);

    // Sealed properly for the second profile but naming the first certificate.
    KeychainVault vault(keychain);
    // Sealed with the second profile's own key and context, the file decrypts, but it names the
    // first fingerprint, so the mismatch must be reported as integrity.
    const Bytes sealed = Cipher::seal(Json::dumpBytes(ticketFor(kFingerprint).toJson()), profiles.key(other, vault),
                                      CipherContext::withId(CipherContext::kProfileConnectionPrefix, other));
    std::ofstream(root / "DesktopProfiles" / other / "connection.enc", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(sealed.data()), static_cast<std::streamsize>(sealed.size()));
    EXPECT_EQ(thrownKind([&] { (void)profiles.ticket(other); }), PasteError::Kind::integrity);
}

// An existing folder with loose permissions is tightened to 0700. A symlinked profile folder is
// refused by both register and open, and nothing may be written through it.
TEST_F(ProfilesTest, ProfileFoldersMustBeOursAndPrivate) {
    const fs::path parent = root / "DesktopProfiles";
    fs::create_directories(parent / kFingerprint);
    fs::permissions(parent / kFingerprint, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    profiles.registerTicket(ticketFor(kFingerprint));
    EXPECT_EQ(modeOf(parent / kFingerprint), 0700u) << "an existing folder kept loose permissions";

    TempDir elsewhere;
    const std::string linked(64, 'd');
    fs::create_directory_symlink(elsewhere.path(), parent / linked);
    EXPECT_EQ(thrownKind([&] { profiles.registerTicket(ticketFor(linked)); }), PasteError::Kind::integrity);
    EXPECT_EQ(thrownKind([&] { (void)profiles.open(linked); }), PasteError::Kind::integrity);
    EXPECT_TRUE(fs::is_empty(elsewhere.path())) << "something was written through the symlink";

    // Changing a folder's owner to another uid needs root, so the foreign-owner case runs only
    // then.
    if (::geteuid() == 0) {
        const std::string foreign(64, 'e');
        fs::create_directories(parent / foreign);
        ASSERT_EQ(::chown((parent / foreign).c_str(), 12345, 12345), 0);
        EXPECT_EQ(thrownKind([&] { profiles.registerTicket(ticketFor(foreign)); }), PasteError::Kind::integrity);
    }
}

// Defaults where another process registers a mothership just before this process writes.
class RacingDefaults final : public Defaults {
public:
    explicit RacingDefaults(Bytes otherWritersList) : other_(std::move(otherWritersList)) {}
    DefaultsMap stored() const override { return values_; }
    void modify(const std::function<void(DefaultsMap&)>& fn) override {
        // The injected write happens once, so later modify calls behave like plain defaults.
        if (!raced_) {
            raced_ = true;
            values_.insert_or_assign(std::string(DesktopProfiles::choicesKey), other_);
        }
        // fn edits a copy, and the stored values are replaced only after it returns.
        DefaultsMap changed = values_;
        fn(changed);
        values_ = std::move(changed);
    }

private:
    Bytes other_;
    bool raced_ = false;
    DefaultsMap values_;
};

TEST_F(ProfilesTest, ARegistrationKeepsEntriesWrittenMeanwhile) {
    const std::string other(64, 'b');
    auto racing = std::make_shared<RacingDefaults>(toBytes(R"([{"id":")" + other + R"(","name":"b.local に接続"}])"));
    DesktopProfiles registry(root.path(), racing, [this] { return std::make_shared<KeychainVault>(keychain); });
    registry.registerTicket(ticketFor(kFingerprint, "a.local"));
    // The other writer's entry survives next to the new one.
    EXPECT_EQ(registry.choices(), (std::vector<DesktopHostChoice>{{"local", "このPCを母艦にする"},
                                                                  {other, "b.local に接続"},
                                                                  {kFingerprint, "a.local に接続"}}));
}

// The local library lives at the root and a remote profile's library lives in its own folder,
// owner-only, sealed under that profile's derived key.
TEST_F(ProfilesTest, OpenCreatesEachProfilesLibraryUnderItsKey) {
    profiles.registerTicket(ticketFor(kFingerprint));
    auto local = profiles.open("local");
    auto replica = profiles.open(kFingerprint);
    EXPECT_EQ(local->url(), root / "library.sqlite");
    EXPECT_EQ(replica->url(), root / "DesktopProfiles" / kFingerprint / "library.sqlite");
    EXPECT_EQ(modeOf(replica->url()), 0600u);
    replica->insert(ClipMetadata{}, ClipPayload::fromText("replica"), false);
    // The replica is closed before the same file is opened again with the wrong key.
    replica.reset();
    // The replica library does not open under the library key.
    EXPECT_ANY_THROW({
        ClipStore wrongKey(root / "DesktopProfiles" / kFingerprint / "library.sqlite", libraryKey(),
                           std::make_shared<KeychainVault>(keychain));
        (void)wrongKey.list(false);
    });
}

// desktopStatus of the selected remote profile takes host and port from its ticket and shows the
// first 12 characters of the profile id; the expected JSON lists keys in alphabetical order.
TEST_F(ProfilesTest, DesktopStatusOfAClientProfile) {
    profiles.registerTicket(ticketFor(kFingerprint, "mothership.local"));
    defaults->set(DesktopProfiles::selectedKey, kFingerprint);
    auto status = [&] {
        std::ostringstream out;
        CommandEnvironment env;
        env.root = root.path();
        env.keychain = keychain;
        env.defaults = defaults;
        env.out = &out;
        Commands::desktopStatus(env);
        return out.str();
    };
    EXPECT_EQ(status(), "{\"boards\":0,\"host\":\"mothership.local\",\"items\":0,\"port\":43219,"
                        "\"registeredHosts\":1,\"secrets\":0,\"selectedProfile\":\"aaaaaaaaaaaa\"}\n");
    // A connection file that cannot be read only leaves the address out.
    std::ofstream(root / "DesktopProfiles" / kFingerprint / "connection.enc", std::ios::trunc) << "damaged";
    EXPECT_EQ(status(), "{\"boards\":0,\"items\":0,\"registeredHosts\":1,\"secrets\":0,\"selectedProfile\":\"aaaaaaaaaaaa\"}\n");
}

}  // namespace
}  // namespace quorvel::testing
