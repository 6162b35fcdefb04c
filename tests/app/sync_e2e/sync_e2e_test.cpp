// Two machines end to end over loopback TLS, each with a data root, defaults and keyring of its own.
//
// The mothership is the real program: "--import" fills its library, "--pair-device" writes the
// connection-settings file, "--sync-server" serves in a process of its own and "--revoke-peer" revokes
// the device while it serves. Its keyring is a second private Secret Service (a second
// run_with_keyring.sh started here): on one keyring both machines would use the same service's items,
// so the second machine would find the mothership's TLS identity as its own and refuse the file as
// "このPC自身への接続設定です" (checked below as the mothership's own refusal).
//
// The second machine registers the mothership with the real program ("--register-host"), then the
// application's sync controller, built in this process the way the application builds it, runs the
// passes on that data root and the test's own private keyring.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "app/replica/desktop_profiles.h"
#include "app/shell/start_modes.h"
#include "app/sync/sync_controller.h"
#include "app/sync/sync_services.h"
#include "core/clip/clip_payload.h"
#include "core/host/sync_identity.h"
#include "core/sync/pairing_ticket.h"
#include "core/util/clock.h"
#include "core/util/json.h"
#include "import_stream.h"
#include "platform/file_defaults.h"
#include "platform/secret_service_keychain.h"
#include "mothership_process.h"
#include "quorvel_process.h"
#include "support/free_port.h"
#include "support/qt_app.h"
#include "support/qt_wait.h"
#include "support/scripted_authenticator.h"

namespace quorvel::testing {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kSlow = 60000;  // a first TLS identity is a 3072-bit RSA key

const std::string kRegisterFailed = "QuorvelPaste register-host failed: ";
const std::string kCertificateLine =
    kRegisterFailed + "保存エラー: --expect-certificate に母艦の画面と同じ証明書の値を指定してください\n";
const std::string kInvalidLine = kRegisterFailed + "インポート形式が不正です。\n";
const std::string kSynced = "同期済み · 変更は両方のPCから反映されます";
const std::string kPullRefused = "保存エラー: 母艦の一覧を取得できませんでした。";
const std::string kDictionaryRefused = "保存エラー: 辞書の同期は次の接続で再開します。";

// Three clips of the last minutes, so that the client's first pass brings their bodies too.
struct SampleClip {
    std::string id, title, text;
};
const std::vector<SampleClip> kClips = {
    {"e2e-1", "母艦のメモ", "母艦から届いた本文です。"},
    {"e2e-2", "参考リンク", "https://example.com/e2e"},
    {"e2e-3", "コードの断片", "let answer = 42"},
};

std::string sampleStream() {
    const double now = Clock::system().nowSeconds();
    std::string stream;
    for (std::size_t i = 0; i < kClips.size(); ++i)
        stream += textItem(kClips[i].id, kClips[i].title, kClips[i].text, now - 60.0 * static_cast<double>(i + 1));
    return stream + endLine(static_cast<std::int64_t>(kClips.size()), 0);
}

class SyncEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);
        qtApplication();
        const std::string bus = keyring_.address();
        ASSERT_FALSE(bus.empty()) << fileText(mothership_.scratch("keyring.log"));
        motherEnv_["DBUS_SESSION_BUS_ADDRESS"] = bus;
        port_ = freePort();

        Finished imported = mother({"--import"}, sampleStream());
        ASSERT_EQ(imported.status, 0) << imported.err;
        ASSERT_EQ(imported.out, "{\"imported\":3,\"skipped\":0,\"boards\":0}\n");

        ticketFile_ = mothership_.scratch("pairing") / "ノートPC.qvpair";
        Finished paired = mother({"--pair-device", "ノートPC", "--pair-output", ticketFile_.string(), "--port",
                                  std::to_string(port_)});
        ASSERT_EQ(paired.status, 0) << paired.err;
        ASSERT_EQ(paired.out,
                  "Pairing ticket saved to " + ticketFile_.string() + ". Treat this file as a device credential.\n");
        ASSERT_EQ(modeOf(ticketFile_), 0600u);
        ticket_ = PairingTicket::fromJson(Json::parse(fileText(ticketFile_)));
        ASSERT_EQ(ticket_.host, "127.0.0.1");
        ASSERT_EQ(ticket_.port, port_);
        ASSERT_EQ(ticket_.certificateSHA256.size(), 64u);
    }

    ProgramUser::Options motherOptions() const {
        ProgramUser::Options options;
        options.environment = motherEnv_;
        return options;
    }
    Finished mother(const std::vector<std::string>& arguments, const std::string& input = {}) const {
        ProgramUser::Options options = motherOptions();
        options.input = input;
        return mothership_.run(arguments, options);
    }

    // The second machine's defaults file as the program writes it.
    fs::path deviceDefaultsFile() const { return device_.scratch("config") / "QuorvelPaste" / "defaults.json"; }

    // What the second machine's refused registrations must leave as it was.
    void expectNothingRegistered(const std::string& what) const {
        EXPECT_FALSE(fs::exists(device_.dataRoot() / DesktopProfiles::profilesFolder)) << what;
        const std::string defaults = fileText(deviceDefaultsFile());
        EXPECT_EQ(defaults.find(DesktopProfiles::selectedKey), std::string::npos) << what << ": " << defaults;
    }

    ProgramUser mothership_, device_;
    SecondKeyring keyring_{mothership_.scratch("")};
    std::map<std::string, std::string> motherEnv_;
    int port_ = 0;
    fs::path ticketFile_;
    PairingTicket ticket_;
};

TEST_F(SyncEndToEndTest, RegisterHostRefusalsThroughTheProgram) {
    const fs::path oversized = device_.scratch("oversized.qvpair");
    {
        // The valid ticket padded with blanks to one byte over the limit.
        std::string text = fileText(ticketFile_);
        text.resize(65537, ' ');
        std::ofstream(oversized, std::ios::binary) << text;
    }
    const fs::path fifo = device_.scratch("fifo.qvpair");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path link = device_.scratch("link.qvpair");
    fs::create_symlink(ticketFile_, link);
    const std::string certificate = ticket_.certificateSHA256;
    // A ticket that fails validation (port 0): without "--expect-certificate" the file is still read
    // and validated first, so it reports itself rather than the missing value.
    const fs::path unsound = device_.scratch("unsound.qvpair");
    {
        Json::Value json = Json::parse(fileText(ticketFile_));
        json["port"] = 0;
        std::ofstream(unsound, std::ios::binary) << Json::dump(json);
    }

    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string line;
    } cases[] = {
        {"other certificate", {"--register-host", ticketFile_.string(), "--expect-certificate", std::string(64, 'a')},
         kCertificateLine},
        {"no --expect-certificate", {"--register-host", ticketFile_.string()}, kCertificateLine},
        {"trailing space", {"--register-host", ticketFile_.string(), "--expect-certificate", certificate + " "},
         kCertificateLine},
        {"oversized file", {"--register-host", oversized.string(), "--expect-certificate", certificate}, kInvalidLine},
        {"fifo", {"--register-host", fifo.string(), "--expect-certificate", certificate}, kInvalidLine},
        {"symlink", {"--register-host", link.string(), "--expect-certificate", certificate}, kInvalidLine},
        {"unsound ticket, no --expect-certificate", {"--register-host", unsound.string()}, kInvalidLine},
    };
    for (const Case& c : cases) {
        ProgramUser::Options options;
        options.limit = 20s;  // a FIFO that blocked the open would end here
        const Finished result = device_.run(c.arguments, options);
        EXPECT_EQ(result.status, 1) << c.name;
        EXPECT_EQ(result.err, c.line) << c.name;
        EXPECT_EQ(result.out, "") << c.name;
        expectNothingRegistered(c.name);
    }
    // A file that is not there reports the read error, not the missing value.
    const Finished absent = device_.run({"--register-host", device_.scratch("absent.qvpair").string()});
    EXPECT_EQ(absent.status, 1);
    EXPECT_TRUE(absent.err.starts_with(kRegisterFailed)) << absent.err;
    EXPECT_EQ(absent.err.find("--expect-certificate"), std::string::npos) << absent.err;
    EXPECT_EQ(absent.out, "");
    expectNothingRegistered("absent file");

    // On the mothership itself, the file names this machine's own certificate (no server is needed:
    // the refusal comes before any request).
    const Finished self = mother({"--register-host", ticketFile_.string(), "--expect-certificate", certificate});
    EXPECT_EQ(self.status, 1);
    EXPECT_EQ(self.err, kRegisterFailed + "保存エラー: このPC自身への接続設定です\n");
    EXPECT_EQ(self.out, "");
    EXPECT_FALSE(fs::exists(mothership_.dataRoot() / DesktopProfiles::profilesFolder));

    // The device's registration looked up its identity read-only: none was made on its keyring.
    auto keychain = std::make_shared<SecretServiceKeychain>(std::make_shared<ScriptedAuthenticator>(),
                                                            device_.scratch("run") / "quorvel" / "keychain.lock");
    KeychainVault vault(keychain);
    EXPECT_FALSE(SyncIdentity::lookup(vault));
}

TEST_F(SyncEndToEndTest, PairRegisterSyncAndRevokeAcrossTwoProcesses) {
    Server server(mothership_, port_, motherOptions());
    ASSERT_TRUE(server.awaitReady()) << server.errors();

    // The mothership lists the paired device.
    const Json::Value peers = Json::parse(mother({"--sync-peers"}).out);
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_EQ(peers[0]["id"], ticket_.peerID);
    EXPECT_EQ(peers[0]["name"], "ノートPC");
    EXPECT_EQ(peers[0]["revoked"], false);

    // A file naming another certificate for the mothership's address (forged, or of an earlier
    // identity), expected as such: the pinned TLS handshake refuses the mothership; nothing is stored.
    const fs::path forged = device_.scratch("forged.qvpair");
    const std::string other(64, 'b');
    {
        Json::Value json = Json::parse(fileText(ticketFile_));
        json["certificateSHA256"] = other;
        json.erase("certificateDER");
        std::ofstream(forged, std::ios::binary) << Json::dump(json);
    }
    const Finished pinned = device_.run({"--register-host", forged.string(), "--expect-certificate", other});
    EXPECT_EQ(pinned.status, 1);
    EXPECT_EQ(pinned.err, kRegisterFailed + "保存エラー: ホストPCへの接続に失敗しました (certificate rejected)\n");
    EXPECT_EQ(pinned.out, "");
    EXPECT_FALSE(fs::exists(device_.dataRoot() / DesktopProfiles::profilesFolder));

    // Registration on the second data root, with the certificate as the mothership's screen shows it
    // (upper case is accepted).
    const std::string id = ticket_.certificateSHA256;
    const std::string shown = QString::fromStdString(id).toUpper().toStdString();
    const std::string success = "{\"host\":\"127.0.0.1\",\"next\":\"アプリを起動し直すと、母艦の履歴を表示します\","
                                "\"pingOK\":true,\"port\":" +
                                std::to_string(port_) + ",\"profile\":\"" + id.substr(0, 12) +
                                "\",\"registered\":true}\n";
    const Finished registered = device_.run({"--register-host", ticketFile_.string(), "--expect-certificate", shown});
    ASSERT_EQ(registered.status, 0) << registered.err;
    EXPECT_EQ(registered.out, success);
    EXPECT_EQ(registered.err, "");
    // A file of exactly 64 KiB is accepted, and registering again gives the same line.
    const fs::path padded = device_.scratch("padded.qvpair");
    {
        std::string text = fileText(ticketFile_);
        text.resize(65536, ' ');
        std::ofstream(padded, std::ios::binary) << text;
    }
    const Finished again = device_.run({"--register-host", padded.string(), "--expect-certificate", id});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, success);
    // A relative path is taken from the working folder (the program runs in this process's).
    const fs::path relative = fs::relative(ticketFile_, fs::current_path());
    ASSERT_TRUE(relative.is_relative());
    const Finished fromHere = device_.run({"--register-host", relative.string(), "--expect-certificate", id});
    EXPECT_EQ(fromHere.status, 0) << fromHere.err;
    EXPECT_EQ(fromHere.out, success);

    // The second machine as the application opens it: its defaults, its keyring, the selected profile.
    auto defaults = std::make_shared<FileDefaults>(deviceDefaultsFile());
    auto presence = std::make_shared<ScriptedAuthenticator>();
    auto keychain =
        std::make_shared<SecretServiceKeychain>(presence, device_.scratch("run") / "quorvel" / "keychain.lock");
    const auto makeVault = [keychain] { return std::make_shared<KeychainVault>(keychain); };
    const DesktopProfiles profiles(device_.dataRoot(), defaults, makeVault);
    ASSERT_EQ(profiles.selectedID(), id);
    EXPECT_EQ(profiles.choices().size(), 2u);
    EXPECT_FALSE(SyncIdentity::lookup(*makeVault())) << "registration made an identity";
    auto store = makeStore(profiles, makeVault());
    SyncController controller(store, false, applicationSyncServices(device_.dataRoot(), defaults, keychain, presence));
    ASSERT_TRUE(controller.isClient());
    EXPECT_EQ(controller.roleLabel(), "127.0.0.1 に接続");

    // The first pass brings the mothership's clips with their bodies.
    controller.start();
    EXPECT_TRUE(controller.running());
    ASSERT_TRUE(waitUntil([&] { return !controller.synchronizing(); }, kSlow));
    ASSERT_EQ(controller.status(), kSynced) << server.errors();
    std::map<std::string, ClipMetadata> arrived;
    for (const ClipMetadata& item : store->list(false)) arrived[item.id] = item;
    ASSERT_EQ(arrived.size(), kClips.size());
    const auto withoutBody = store->idsWithoutLocalBody();
    for (const SampleClip& clip : kClips) {
        ASSERT_TRUE(arrived.count(clip.id)) << clip.id;
        EXPECT_EQ(arrived[clip.id].title, clip.title);
        EXPECT_EQ(arrived[clip.id].text, clip.text);
        EXPECT_EQ(withoutBody.count(clip.id), 0u) << clip.id;
        EXPECT_EQ(store->payload(clip.id, false).text(), clip.text);
    }

    // A clip made on the second machine reaches the mothership's library.
    ClipMetadata mine;
    mine.title = mine.text = "ノートPCで作ったメモ";
    ASSERT_TRUE(store->insert(mine, ClipPayload::fromText(mine.text)));
    controller.synchronize();
    ASSERT_TRUE(waitUntil([&] { return !controller.synchronizing(); }, kSlow));
    EXPECT_EQ(controller.status(), kSynced);
    const Finished summary = mother({"--library-summary"});
    ASSERT_EQ(summary.status, 0) << summary.err;
    EXPECT_EQ(Json::parse(summary.out).at("items"), 4) << summary.out;

    // Revoked while the server runs and during a pass: the pass's first request is on its way while
    // this thread runs the revocation, and the pass can only go on once it is done, so its later
    // requests meet the revoked device. It ends refused, whichever request was the first refused.
    controller.synchronize();
    ASSERT_TRUE(controller.synchronizing());
    const Finished revoked = mother({"--revoke-peer", ticket_.peerID});
    EXPECT_EQ(revoked.status, 0) << revoked.err;
    EXPECT_EQ(revoked.out, "Peer revoked\n");
    ASSERT_TRUE(waitUntil([&] { return !controller.synchronizing(); }, kSlow));
    const std::set<std::string> refusals{kPullRefused, kDictionaryRefused};
    EXPECT_EQ(refusals.count(controller.status()), 1u) << controller.status();
    // The next pass is refused at its first request.
    controller.synchronize();
    ASSERT_TRUE(waitUntil([&] { return !controller.synchronizing(); }, kSlow));
    EXPECT_EQ(controller.status(), kPullRefused);
    EXPECT_TRUE(controller.running()) << "a refused pass stopped the client";
    EXPECT_EQ(store->list(false).size(), kClips.size() + 1) << "a refused pass lost the replica's clips";
    EXPECT_EQ(Json::parse(mother({"--sync-peers"}).out)[0]["revoked"], true);

    // Registering the revoked device's file again: the mothership refuses the ping; nothing changes.
    const std::string before = fileText(deviceDefaultsFile());
    const Finished refused = device_.run({"--register-host", ticketFile_.string(), "--expect-certificate", id});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, kRegisterFailed + "保存エラー: 母艦が接続を受け付けませんでした\n");
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(fileText(deviceDefaultsFile()), before);

    controller.stop();
    EXPECT_EQ(controller.status(), "停止中");
    ASSERT_TRUE(server.alive()) << server.errors();
    EXPECT_EQ(server.stop(), 0) << server.errors();
    EXPECT_EQ(server.output(), "");
}

// The other way in: the sync pane's "import connection settings" on a machine that still is its own
// mothership, with the file dialog and the confirmation answered as the user would.
TEST_F(SyncEndToEndTest, TheSettingsPaneImportConnectsAFreshMachine) {
    Server server(mothership_, port_, motherOptions());
    ASSERT_TRUE(server.awaitReady()) << server.errors();

    auto defaults = std::make_shared<FileDefaults>(deviceDefaultsFile());
    auto presence = std::make_shared<ScriptedAuthenticator>();
    auto keychain =
        std::make_shared<SecretServiceKeychain>(presence, device_.scratch("run") / "quorvel" / "keychain.lock");
    const DesktopProfiles profiles(device_.dataRoot(), defaults,
                                   [keychain] { return std::make_shared<KeychainVault>(keychain); });
    ASSERT_EQ(profiles.selectedID(), DesktopProfiles::localID);
    auto services = applicationSyncServices(device_.dataRoot(), defaults, keychain, presence);
    services.chooseOpenPath = [this]() -> std::optional<fs::path> { return ticketFile_; };
    std::string details;
    services.confirm = [&](const std::string&, const std::string& text, const std::string&) {
        details = text;
        return true;
    };
    SyncController controller(makeStore(profiles), false, std::move(services));
    ASSERT_FALSE(controller.isClient());
    std::shared_ptr<ClipStore> store;
    controller.onStoreChange = [&](std::shared_ptr<ClipStore> opened) { store = std::move(opened); };

    controller.importConnection();
    EXPECT_NE(details.find("証明書: " + ticket_.certificateSHA256), std::string::npos) << details;
    ASSERT_TRUE(waitUntil([&] { return controller.isClient() && !controller.starting() && !controller.synchronizing(); },
                          kSlow))
        << controller.status() << " / " << controller.error().value_or("");
    EXPECT_EQ(controller.status(), kSynced) << controller.error().value_or("");
    EXPECT_FALSE(controller.error());
    EXPECT_EQ(controller.profileID(), ticket_.certificateSHA256);
    ASSERT_TRUE(store);
    std::set<std::string> titles;
    for (const ClipMetadata& item : store->list(false)) titles.insert(item.title);
    EXPECT_EQ(titles, (std::set<std::string>{kClips[0].title, kClips[1].title, kClips[2].title}));
    controller.stop();
    KeychainVault vault(keychain);
    EXPECT_FALSE(SyncIdentity::lookup(vault)) << "the import made this machine an identity";

    // The selection is the program's too: its command line now opens the mothership's replica.
    const Finished summary = device_.run({"--library-summary"});
    ASSERT_EQ(summary.status, 0) << summary.err;
    EXPECT_EQ(Json::parse(summary.out).at("items"), 3) << summary.out;
    EXPECT_EQ(server.stop(), 0) << server.errors();
}

}  // namespace
}  // namespace quorvel::testing
