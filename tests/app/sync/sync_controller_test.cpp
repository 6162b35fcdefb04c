/*
 * Exercises SyncController across two simulated machines. Each Machine has its own temporary root,
 * in-memory keychain and defaults. startMothership opens the host's local store and starts a
 * controller that serves on loopback. pairDevice writes a connection file through the host's
 * PeerRegistry, and registerHost runs register-host for the device, after which the device opens a
 * store named by the mothership's fingerprint and a client controller syncs it. Other tests
 * replace individual services, such as makeVault, makeClient, confirm, authenticate, passBound and
 * the clock, to gate a start, hang a pass or script the mothership's answers.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>
#include <future>
#include <sstream>

#include "app/sync/connection_file.h"
#include "app/sync/host_registration.h"
#include "app/sync/sync_controller.h"
#include "core/clip/clip_payload.h"
#include "core/host/pairing_file.h"
#include "core/host/sync_responder.h"
#include "core/util/json.h"
#include "support/memory_keychain.h"
#include "support/qt_app.h"
#include "support/qt_wait.h"
#include "support/scripted_authenticator.h"
#include "support/task_finish.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

constexpr int kSlow = 60000;  // a first identity is a 3072-bit RSA key
constexpr int kUnreachablePort = 1;  // nothing listens there

// One machine: its data root, keychain and defaults.
struct Machine {
    testing::TempDir root;
    // The authenticator is shared with the keychain, so SetUp can decide every keychain prompt of
    // a machine in one place.
    std::shared_ptr<testing::ScriptedAuthenticator> authenticator = std::make_shared<testing::ScriptedAuthenticator>();
    std::shared_ptr<Keychain> keychain = std::make_shared<testing::MemoryKeychain>(authenticator);
    std::shared_ptr<MemoryDefaults> defaults = std::make_shared<MemoryDefaults>();

    // The factory captures its own copy of the keychain pointer rather than this Machine, and each
    // call builds a fresh KeychainVault over the same keychain.
    std::function<std::shared_ptr<KeychainVault>()> makeVault() const {
        auto chain = keychain;
        return [chain] { return std::make_shared<KeychainVault>(chain); };
    }
    DesktopProfiles profiles() const { return DesktopProfiles(root.path(), defaults, makeVault()); }
    // Port 0 asks for any free port, which serverPort() reports once the server listens.
    // loopbackOnly keeps the server reachable only from this host.
    SyncController::Services services() const {
        SyncController::Services services;
        services.root = root.path();
        services.defaults = defaults;
        services.makeVault = makeVault();
        services.serverOptions.port = 0;
        services.serverOptions.loopbackOnly = true;
        return services;
    }
    HostRegistrationEnvironment registration() const { return {root.path(), keychain, defaults, {}}; }
};

ClipMetadata textClip(const std::string& text) {
    ClipMetadata metadata;
    metadata.title = text;
    metadata.text = text;
    return metadata;
}

bool holdsText(ClipStore& store, const std::string& text) {
    for (const auto& item : store.list(false))
        if (item.text == text) return true;
    return false;
}

class SyncControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::qtApplication();
        // Every keychain prompt on both machines succeeds unless a test scripts otherwise.
        host_.authenticator->answerAlways(AuthenticationOutcome::success);
        device_.authenticator->answerAlways(AuthenticationOutcome::success);
    }

    // Starts the mothership role on `host_` and waits until it listens.
    std::unique_ptr<SyncController> startMothership() {
        // The host store is kept in hostStore_, so tests can insert into the mothership's library
        // and read it back.
        hostStore_ = host_.profiles().open(DesktopProfiles::localID);
        auto services = host_.services();
        // The save dialog is replaced. It records the proposed file name and returns savePath_,
        // which stays empty until a test sets it.
        services.chooseSavePath = [this](const std::string& proposed, const std::string&) {
            proposedNames_.push_back(proposed);
            return savePath_;
        };
        auto controller = std::make_unique<SyncController>(hostStore_, false, services);
        controller->start();
        // The status changes to preparing at once, but running() becomes true only once the
        // identity exists and the server listens. That can take up to kSlow for a first key.
        EXPECT_EQ(controller->status(), "接続を準備中");
        EXPECT_TRUE(testing::waitUntil([&] { return controller->running(); }, kSlow));
        return controller;
    }

    PairingTicket pairDevice(const SyncController& mothership, const std::filesystem::path& file) {
        // The mothership must already have started, because its identity is looked up in the vault
        // and dereferenced. The ticket carries the mothership's live port.
        auto vault = host_.makeVault()();
        PeerRegistry registry(host_.root.path(), vault->storageKey());
        const auto identity = SyncIdentity::lookup(*vault);
        return PairingFile::pair(registry, *identity, file, "ノートPC", "127.0.0.1", mothership.serverPort(), false);
    }

    std::pair<int, std::string> registerHost(const std::filesystem::path& file, std::optional<std::string> expected) {
        std::ostringstream out, err;
        // Returns the exit code together with stdout on success or stderr on failure, so callers
        // can compare the single message either way.
        const int code = runRegisterHost(device_.registration(), file.string(), expected, out, err);
        return {code, code == 0 ? out.str() : err.str()};
    }

    Machine host_, device_;
    std::shared_ptr<ClipStore> hostStore_;
    std::optional<std::filesystem::path> savePath_;
    std::vector<std::string> proposedNames_;
};

TEST_F(SyncControllerTest, MothershipPairsAndARegisteredClientSyncsOverLoopbackTls) {
    auto mothership = startMothership();
    ASSERT_TRUE(mothership->running());
    EXPECT_EQ(mothership->status(), "接続待機中 · TLS 1.3");
    // 64 characters is the hex length of a SHA-256 fingerprint. Starting also stores the enabled
    // flag as true.
    EXPECT_EQ(mothership->fingerprint().size(), 64u);
    EXPECT_EQ(std::get<bool>(*host_.defaults->storedValue(SyncController::enabledKey)), true);
    ASSERT_TRUE(hostStore_->insert(textClip("母艦のクリップ"), ClipPayload::fromText("母艦のクリップ")));

    const auto file = device_.root / "device.json";
    const PairingTicket ticket = pairDevice(*mothership, file);
    mothership->refresh();
    ASSERT_EQ(mothership->peers().size(), 1u);

    // The expected certificate is given in upper case, so registration has to accept it regardless
    // of letter case.
    const auto upper = QString::fromStdString(mothership->fingerprint()).toUpper().toStdString();
    const auto [code, text] = registerHost(file, upper);
    ASSERT_EQ(code, 0) << text;
    const auto json = Json::parse(text);
    EXPECT_EQ(json["registered"], true);
    EXPECT_EQ(json["pingOK"], true);
    EXPECT_EQ(json["host"], "127.0.0.1");
    EXPECT_EQ(json["port"], mothership->serverPort());
    // The profile shown is the first 12 characters of the fingerprint, while the selected profile
    // id is the full fingerprint.
    EXPECT_EQ(json["profile"], mothership->fingerprint().substr(0, 12));
    EXPECT_EQ(json["next"], "アプリを起動し直すと、母艦の履歴を表示します");
    EXPECT_EQ(device_.profiles().selectedID(), mothership->fingerprint());
    // Registering only stores the mothership's connection. The device has no identity of its own
    // afterwards.
    EXPECT_FALSE(SyncIdentity::lookup(*device_.makeVault()())) << "registration created an identity";

    auto deviceStore = device_.profiles().open(mothership->fingerprint());
    // The store opened under the fingerprint makes this controller a client of that mothership.
    SyncController client(deviceStore, false, device_.services());
    ASSERT_TRUE(client.isClient());
    int changes = 0;
    client.onChange = [&] { ++changes; };
    client.start();
    ASSERT_TRUE(testing::waitUntil([&] { return !client.synchronizing(); }, kSlow));
    EXPECT_EQ(client.status(), "同期済み · 変更は両方のPCから反映されます");
    EXPECT_GE(changes, 1);
    EXPECT_TRUE(holdsText(*deviceStore, "母艦のクリップ"));

    // A revoked device is refused on its next pass.
    auto vault = host_.makeVault()();
    // The revocation goes straight to the host's registry. The next pass must fail without
    // stopping the client.
    PeerRegistry(host_.root.path(), vault->storageKey()).revoke(ticket.peerID);
    client.synchronize();
    ASSERT_TRUE(testing::waitUntil([&] { return !client.synchronizing(); }, kSlow));
    EXPECT_NE(client.status(), "同期済み · 変更は両方のPCから反映されます");
    EXPECT_TRUE(client.running());

    // A pass finishing after stop() keeps the stopped status and reports no change.
    client.synchronize();
    // synchronizing() is checked right after synchronize(), so stop() lands while this pass is
    // still under way.
    ASSERT_TRUE(client.synchronizing());
    const int before = changes;
    client.stop();
    ASSERT_TRUE(testing::waitUntil([&] { return !client.synchronizing(); }, kSlow));
    EXPECT_EQ(client.status(), "停止中");
    // The late-finishing pass leaves the stopped status in place and calls onChange no more.
    EXPECT_EQ(changes, before);

    mothership->stop();
    EXPECT_EQ(mothership->status(), "停止中");
    EXPECT_EQ(mothership->serverPort(), 0);
    // Stopping clears the port and stores the enabled flag as false.
    EXPECT_EQ(std::get<bool>(*host_.defaults->storedValue(SyncController::enabledKey)), false);
}

TEST_F(SyncControllerTest, RegistrationRefusalsKeepProfilesUntouched) {
    auto mothership = startMothership();
    const auto file = device_.root / "device.json";
    pairDevice(*mothership, file);
    const std::string fingerprint = mothership->fingerprint();

    const auto oversized = device_.root / "big.json";
    // One byte over ConnectionFile::maxBytes, a FIFO and a symlink to a valid file are each
    // refused as an invalid format.
    std::ofstream(oversized) << std::string(ConnectionFile::maxBytes + 1, ' ');
    const auto fifo = device_.root / "fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto link = device_.root / "link.json";
    std::filesystem::create_symlink(file, link);

    const std::string certificate = "QuorvelPaste register-host failed: 保存エラー: --expect-certificate に母艦の画面と同じ証明書の値を指定してください\n";
    const std::string invalid = "QuorvelPaste register-host failed: インポート形式が不正です。\n";
    struct Case {
        const char* name;
        std::filesystem::path file;
        std::optional<std::string> expected;
        std::string line;
    } cases[] = {
        {"missing value", file, std::nullopt, certificate},
        {"other certificate", file, std::string(64, 'a'), certificate},
        {"trailing space", file, fingerprint + " ", certificate},
        {"oversized", oversized, fingerprint, invalid},
        {"fifo", fifo, fingerprint, invalid},
        {"symlink", link, fingerprint, invalid},
    };
    for (const auto& c : cases) {
        const auto [code, text] = registerHost(c.file, c.expected);
        EXPECT_EQ(code, 1) << c.name;
        EXPECT_EQ(text, c.line) << c.name;
    }
    // After every refusal the device still has only its local profile, and that profile is still
    // selected.
    EXPECT_EQ(device_.profiles().choices().size(), 1u);
    EXPECT_EQ(device_.profiles().selectedID(), "local");

    // The mothership's own file on the mothership itself.
    std::ostringstream out, err;
    // The host registering its own connection file is refused, with nothing on stdout.
    EXPECT_EQ(runRegisterHost(host_.registration(), file.string(), fingerprint, out, err), 1);
    EXPECT_EQ(err.str(), "QuorvelPaste register-host failed: 保存エラー: このPC自身への接続設定です\n");
    EXPECT_TRUE(out.str().empty());
}

TEST_F(SyncControllerTest, StopOvertakesAStartStillBuilding) {
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    auto services = host_.services();
    auto plain = host_.makeVault();
    // Every vault the controller makes waits on the gate, so the first start's build stays stuck
    // until gate.set_value().
    services.makeVault = [plain, opened] {
        opened.wait();
        return plain();
    };
    hostStore_ = host_.profiles().open(DesktopProfiles::localID);
    SyncController controller(hostStore_, false, services);
    controller.start();
    controller.start();  // a second start while one is under way changes nothing
    // stop() runs while the build is blocked. The status must be stopped immediately, without
    // waiting for the build.
    controller.stop();
    EXPECT_EQ(controller.status(), "停止中");
    gate.set_value();
    // The overtaken build must never store its results or start a server.
    EXPECT_FALSE(testing::waitUntil([&] { return controller.serverPort() != 0 || !controller.fingerprint().empty(); }, 3000));
    EXPECT_EQ(controller.status(), "停止中");
    EXPECT_FALSE(controller.running());
    EXPECT_FALSE(controller.error());

    // A new start after the stop is the one that counts.
    controller.start();
    ASSERT_TRUE(testing::waitUntil([&] { return controller.running(); }, kSlow));
    EXPECT_EQ(controller.status(), "接続待機中 · TLS 1.3");
}

TEST_F(SyncControllerTest, DemoAndMissingConnectionSettings) {
    hostStore_ = host_.profiles().open(DesktopProfiles::localID);
    // The true argument makes this a demo controller. Start and synchronize must leave it stopped,
    // and the enabled flag must never be written.
    SyncController demo(hostStore_, true, host_.services());
    demo.start();
    demo.synchronize();
    EXPECT_EQ(demo.status(), "停止中");
    EXPECT_FALSE(demo.running());
    ASSERT_EQ(demo.profiles().size(), 1u);
    EXPECT_EQ(demo.profiles()[0].name, "このPCを母艦にする");
    EXPECT_EQ(demo.roleLabel(), "このPCが母艦");
    EXPECT_FALSE(host_.defaults->storedValue(SyncController::enabledKey));

    // A selected profile whose connection file is gone.
    host_.defaults->set(DesktopProfiles::selectedKey, std::string(64, 'b'));
    SyncController client(hostStore_, false, host_.services());
    EXPECT_TRUE(client.isClient());
    // Construction alone already yields the client role and a load error.
    EXPECT_EQ(client.error(), "接続設定を読み込めません。保存済みの履歴は保持しています。");
    EXPECT_EQ(client.roleLabel(), "母艦へ接続");
    client.clearError();
    client.start();
    // After the error is cleared, start() reports the missing settings again and neither runs nor
    // begins starting.
    EXPECT_EQ(client.error(), "接続設定を読み込んでください。");
    EXPECT_FALSE(client.running());
    EXPECT_FALSE(client.starting());
}

TEST_F(SyncControllerTest, ClientSearchSwitchAndImports) {
    auto mothership = startMothership();
    ASSERT_TRUE(hostStore_->insert(textClip("abc on the host"), ClipPayload::fromText("abc on the host")));
    const auto file = device_.root / "device.qvpair";
    pairDevice(*mothership, file);
    ASSERT_EQ(registerHost(file, mothership->fingerprint()).first, 0);

    // This device's own earlier library.
    auto deviceLocal = device_.profiles().open(DesktopProfiles::localID);
    ASSERT_TRUE(deviceLocal->insert(textClip("own one"), ClipPayload::fromText("own one")));
    ASSERT_TRUE(deviceLocal->insert(textClip("own two"), ClipPayload::fromText("own two")));
    deviceLocal.reset();

    std::vector<std::string> queries;
    auto services = device_.services();
    // Each client exchange goes through the real DesktopClient. Search queries are recorded on the
    // way, so the test can count what reached the mothership.
    services.makeClient = [&queries](const PairingTicket& ticket) {
        return std::make_shared<DesktopClient>(ticket, [ticket, &queries](const SyncRequest& request, const CancellationToken& cancel) {
            if (request.method == "search") queries.push_back(request.query.value_or(""));
            // A refused connect is tried again until the deadline: a short one keeps the unreachable
            // mothership below quick. The real one gets the client's own, since a loaded machine can
            // take seconds over a push that writes its library.
            DesktopClient::Options options;
            if (ticket.port == kUnreachablePort) options.timeout = std::chrono::seconds(2);
            return DesktopClient::exchange(ticket, request, options, cancel);
        });
    };
    bool accept = true;
    std::vector<std::string> confirmations;
    // Each confirmation is recorded as message|details and answered with accept, so the test can
    // refuse an import and later read what the confirm dialog showed.
    services.confirm = [&](const std::string& message, const std::string& details, const std::string&) {
        confirmations.push_back(message + "|" + details);
        return accept;
    };
    std::optional<std::filesystem::path> openPath;
    services.chooseOpenPath = [&] { return openPath; };
    auto clientStore = device_.profiles().open(mothership->fingerprint());
    SyncController client(clientStore, false, services);
    ASSERT_TRUE(client.isClient());
    std::vector<std::vector<std::string>> results;
    // onSearch fires at once for each keystroke and again when the delayed mothership search
    // returns.
    client.onSearch = [&](const std::vector<std::string>& ids) { results.push_back(ids); };

    // Three keystrokes inside the delay send one search, for the final text.
    client.search("a");
    client.search("ab");
    client.search("abc");
    // Three immediate callbacks, one per call. The fourth callback is the single search sent after
    // the delay, for "abc", and it matches the one host clip.
    EXPECT_EQ(results.size(), 3u);
    ASSERT_TRUE(testing::waitUntil([&] { return results.size() == 4; }, kSlow));
    EXPECT_EQ(queries, std::vector<std::string>{"abc"});
    EXPECT_EQ(results.back().size(), 1u);
    // A query of only spaces sends no search. The last callback given is empty.
    client.search("   ");
    testing::serveEvents(500);
    EXPECT_EQ(queries.size(), 1u);
    EXPECT_TRUE(results.back().empty());

    // Adding this device's own history to the mothership.
    accept = false;
    // With the confirmation refused, the import never starts a pass.
    client.importOriginalHistory();
    EXPECT_FALSE(client.synchronizing());
    accept = true;
    client.importOriginalHistory();
    EXPECT_EQ(client.status(), "元の履歴を比較しています");
    client.synchronize();  // no pass while the import runs (not running anyway)
    ASSERT_TRUE(testing::waitUntil([&] { return !client.synchronizing(); }, kSlow));
    // Both of this device's own clips, "own one" and "own two", are added to the mothership, and
    // none is skipped.
    EXPECT_EQ(client.status(), "追加 2件 · 重複など 0件は追加せず保持");
    EXPECT_TRUE(holdsText(*hostStore_, "own two"));

    // A damaged profile refuses the switch; the active one stays.
    client.choose(std::string(64, 'c'));
    EXPECT_EQ(client.error(), "切り替えできません。元の保存先はそのまま保持しています。");
    EXPECT_TRUE(client.isClient());
    client.clearError();

    // A refused guard changes nothing; an accepted switch tells the new store.
    client.canSwitch = [] { return false; };
    client.choose("local");
    EXPECT_TRUE(client.isClient());
    client.canSwitch = {};
    std::shared_ptr<ClipStore> switched;
    client.onStoreChange = [&](std::shared_ptr<ClipStore> store) { switched = store; };
    client.choose("local");
    EXPECT_FALSE(client.isClient());
    ASSERT_TRUE(switched);
    EXPECT_TRUE(holdsText(*switched, "own one"));
    // The switch is persisted as the selected profile, and onStoreChange receives the local store,
    // which still holds the device's own clips.
    EXPECT_EQ(std::get<std::string>(*device_.defaults->storedValue(DesktopProfiles::selectedKey)), "local");
    EXPECT_FALSE(client.running());

    // Connection imports: damaged files, an unreachable mothership, then the real one.
    const auto oversized = device_.root / "big.qvpair";
    std::ofstream(oversized) << std::string(ConnectionFile::maxBytes + 1, ' ');
    const auto fifo = device_.root / "fifo.qvpair";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Each damaged file is refused during import, with the same format message.
    for (const auto& path : {oversized, fifo}) {
        openPath = path;
        client.importConnection();
        EXPECT_EQ(client.error(), "接続設定ファイルの形式を確認してください。") << path;
        client.clearError();
    }
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto json = Json::parse(text);
    // This is the real connection file with only its port changed to kUnreachablePort, so the
    // connect fails within the 2-second deadline.
    json["port"] = kUnreachablePort;
    const auto unreachable = device_.root / "unreachable.qvpair";
    std::ofstream(unreachable) << Json::dump(json);
    openPath = unreachable;
    client.importConnection();
    ASSERT_TRUE(testing::waitUntil([&] { return !client.starting(); }, kSlow));
    // rfind with position 0 is a prefix test: the error begins with the cannot-connect sentence,
    // whatever details follow.
    EXPECT_EQ(client.error().value_or("").rfind("母艦へ接続できません。", 0), 0u);
    // A failed import leaves the device on its local profile.
    EXPECT_FALSE(client.isClient());
    client.clearError();

    openPath = file;
    client.importConnection();
    // The confirmation shown for the real file contains the mothership's certificate fingerprint.
    EXPECT_NE(confirmations.back().find("証明書: " + mothership->fingerprint()), std::string::npos);
    ASSERT_TRUE(testing::waitUntil([&] { return !client.starting() && !client.synchronizing(); }, kSlow));
    EXPECT_FALSE(client.error()) << client.error().value_or("");
    EXPECT_TRUE(client.isClient());
    EXPECT_TRUE(client.running());
}

TEST(SyncFileSafe, ReplacesSeparatorsControlsAndLineBreaksAndBoundsTheName) {
    testing::qtApplication();
    const struct {
        std::string in, out;
    } cases[] = {
        {"a/b:c", "a_b_c"},
        {"a\\b\nc", "a_b_c"},
        {"a\r\nb", "a_b"},
        {"tab\there\x7f\x01", "tab_here__"},
        {"x\u2028y\u0085z", "x_y_z"},
        {"Büro-iPad", "Büro-iPad"},
        {std::string(60, 'n'), std::string(40, 'n')},
        {"e\u0301", "e\u0301"},
    };
    for (const auto& c : cases) EXPECT_EQ(SyncController::fileSafe(c.in), c.out) << c.in;
    std::string wide;
    // 40 four-byte characters make 160 bytes, which is well over the bound. A cut result must be
    // non-empty and a multiple of 4, so every character is whole.
    for (int i = 0; i < 40; ++i) wide += "\U0001F600";  // 4 bytes each
    const std::string safe = SyncController::fileSafe(wide);
    EXPECT_LE(safe.size(), SyncController::maxFileSafeBytes);
    EXPECT_EQ(safe.size() % 4, 0u) << "a character was cut apart";
    EXPECT_FALSE(safe.empty());
}

TEST_F(SyncControllerTest, PairingWritesTheFileAndManagesDevices) {
    hostStore_ = host_.profiles().open(DesktopProfiles::localID);
    SyncController stopped(hostStore_, false, host_.services());
    // Pairing on a stopped controller does nothing: no error, and the status stays stopped.
    stopped.pair("ノートPC", "127.0.0.1");
    EXPECT_FALSE(stopped.error());
    EXPECT_EQ(stopped.status(), "停止中");

    auto mothership = startMothership();
    ASSERT_TRUE(mothership->running());
    // An empty host, a host with a space and a host with a slash are each refused before any save
    // dialog is asked.
    for (const char* host : {"", "my mac", "mac/1"}) {
        mothership->clearError();
        mothership->pair("ノートPC", host);
        EXPECT_EQ(mothership->error(), "端末名とPCのホスト名を入力してください") << host;
    }
    mothership->clearError();
    EXPECT_TRUE(proposedNames_.empty());

    savePath_ = device_.root / "existing.qvpair";
    std::ofstream(*savePath_) << "keep";
    // The chosen path already exists. The file is not overwritten and no peer is added, but the
    // dialog was offered a name built from the device name.
    mothership->pair("Büro-iPad", " 127.0.0.1 ");
    EXPECT_EQ(mothership->error(), "保存エラー: 既存ファイルを上書きせず、新しい名前で保存してください");
    EXPECT_TRUE(mothership->peers().empty());
    ASSERT_EQ(proposedNames_.size(), 1u);
    EXPECT_EQ(proposedNames_[0], "Quorvel-Büro-iPad用.qvpair");
    mothership->clearError();

    savePath_ = device_.root / "new.qvpair";
    // The surrounding spaces of the host are trimmed, and the file is written with mode 0600.
    mothership->pair("Büro-iPad", " 127.0.0.1 ");
    ASSERT_FALSE(mothership->error()) << *mothership->error();
    EXPECT_EQ(mothership->status(), "接続設定を保存しました · 本文の金庫アクセスは無効");
    struct stat info {};
    ASSERT_EQ(::stat(savePath_->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::ifstream in(*savePath_);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const PairingTicket ticket = PairingTicket::fromJson(Json::parse(text));
    EXPECT_EQ(ticket.host, "127.0.0.1");
    EXPECT_EQ(ticket.certificateSHA256, mothership->fingerprint());
    // The ticket carries both the certificate's SHA-256 and its DER, and the new peer starts
    // without secret access.
    EXPECT_TRUE(ticket.certificateDER.has_value());
    ASSERT_EQ(mothership->peers().size(), 1u);
    const SyncPeer peer = mothership->peers()[0];
    EXPECT_EQ(peer.id, ticket.peerID);
    EXPECT_FALSE(peer.canRequestSecrets);

    mothership->setVaultAccess(peer, true);
    EXPECT_TRUE(mothership->peers()[0].canRequestSecrets);
    mothership->revoke(peer);
    EXPECT_TRUE(mothership->peers()[0].revoked);
    const auto before = mothership->peers();
    // A revoked peer's vault access can no longer be changed. The call reports an error and leaves
    // the peer list exactly as it was.
    mothership->setVaultAccess(peer, false);
    EXPECT_EQ(mothership->error(), "金庫アクセスの設定を保存できませんでした");
    EXPECT_EQ(mothership->peers(), before);
    mothership->clearError();
    SyncPeer unknown = peer;
    unknown.id = "unknown";
    // Revoking an id the registry does not know reports an error instead of passing silently.
    mothership->revoke(unknown);
    EXPECT_EQ(mothership->error(), "端末の接続を解除できませんでした");
}

// The user is asked once before a protected body is fetched; a refusal fetches and keeps nothing.
TEST_F(SyncControllerTest, PrepareBodyAsksBeforeAProtectedFetch) {
    auto mothership = startMothership();
    const std::string key = "sk-" + std::string(40, 'z');
    ASSERT_TRUE(hostStore_->insert(textClip("Deploy key"), ClipPayload::fromText(key), true));
    const auto file = device_.root / "device.qvpair";
    pairDevice(*mothership, file);
    mothership->refresh();
    // The device is granted secret access, so the fetch itself would be allowed and only the local
    // prompt decides.
    mothership->setVaultAccess(mothership->peers().at(0), true);
    ASSERT_EQ(registerHost(file, mothership->fingerprint()).first, 0);

    std::vector<std::string> reasons;
    bool allow = false;
    auto services = device_.services();
    // The authentication service records each reason and answers with allow. Its co_return makes
    // it a QCoro task.
    services.authenticate = [&](std::string reason) -> QCoro::Task<bool> {
        reasons.push_back(std::move(reason));
        co_return allow;
    };
    auto deviceStore = device_.profiles().open(mothership->fingerprint());
    SyncController client(deviceStore, false, services);
    client.start();
    ASSERT_TRUE(testing::waitUntil([&] { return !client.synchronizing(); }, kSlow));
    const auto listed = deviceStore->list(false);
    ASSERT_EQ(listed.size(), 1u);
    const ClipMetadata secret = listed[0];
    ASSERT_TRUE(secret.isSecret);

    // Refusing makes prepareBody throw PasteError, and no body is stored.
    EXPECT_THROW(testing::finish(client.prepareBody(secret)), PasteError);
    EXPECT_EQ(reasons, std::vector<std::string>{"母艦のAPI金庫をこのPCで使用します"});
    EXPECT_FALSE(deviceStore->hasDesktopSecret(secret.id));

    allow = true;
    testing::finish(client.prepareBody(secret));
    // The second call asks again, so an earlier refusal is never remembered as an answer.
    EXPECT_EQ(reasons.size(), 2u);
    ASSERT_TRUE(deviceStore->hasDesktopSecret(secret.id));
    EXPECT_EQ(deviceStore->payload(secret.id, true), ClipPayload::fromText(key));
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// A mothership that never answers: only the overall bound of a pass ends it.
TEST_F(SyncControllerTest, AHungPassIsEndedByItsBound) {
    // The registry only mints a ticket here. Port 43219 and the fake fingerprint are never
    // dialled, because makeClient below replaces the exchange.
    PeerRegistry registry(host_.root.path(), Bytes(32, 7));
    const PairingTicket ticket = registry.add("device", "127.0.0.1", 43219, std::string(64, 'e'), false);
    const std::string id = device_.profiles().registerTicket(ticket);
    device_.defaults->set(DesktopProfiles::selectedKey, id);
    auto services = device_.services();
    services.passBound = std::chrono::milliseconds(300);
    services.makeClient = [](const PairingTicket& t) {
        // The exchange spins until the pass's cancellation token fires, then throws
        // DesktopCancelled. Only the 300 ms passBound can end it.
        return std::make_shared<DesktopClient>(t, [](const SyncRequest&, const CancellationToken& cancel) -> SyncResponse {
            while (!cancel.isCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            throw DesktopCancelled();
        });
    };
    SyncController client(device_.profiles().open(id), false, services);
    int changes = 0;
    client.onChange = [&] { ++changes; };
    client.start();
    ASSERT_TRUE(client.synchronizing());
    EXPECT_EQ(client.status(), "同期しています");
    ASSERT_TRUE(testing::waitUntil([&] { return !client.synchronizing(); }, 5000));
    // The bound ends the pass with the interrupted status. The client keeps running and reports no
    // change.
    EXPECT_EQ(client.status(), "同期が中断しました。変更は保持しています。");
    EXPECT_TRUE(client.running());
    EXPECT_EQ(changes, 0);
    client.stop();
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// A failed response that carries only the given error code.
SyncResponse refusal(const std::string& code) { return SyncResponse("", false, code); }

// What the mothership keeps answering reaches the user once per cause, by the Parts' channels: a
// refusal as the controller's error, a note as the status of the pass. The same cause on the next
// pass (the mothership asked again) shows nothing; another cause shows again.
TEST_F(SyncControllerTest, RefusalsAndNotesAreShownOncePerCause) {
    // The manual clock starts at the real time and moves only when pass() advances it.
    ManualClock clock(Clock::system().nowMillis());
    const auto bodiesLater = PasteError::storage("本文の取得は接続後に再開します。").errorDescription();
    struct Cause {
        const char* name;
        std::string method;
        std::function<void(ClipStore& host, ClipStore& client)> arrange;
        // The mothership's answer to `method` for the first cause (0) and for another one (1).
        std::function<std::optional<SyncResponse>(const SyncRequest&, int)> answer;
        // Expected text for cause 0 and cause 1. alert chooses whether that text must appear as
        // the error or as the status.
        std::string texts[2];
        bool alert;
    };
    // An empty page with the given cursor and more flag, which is enough to steer the client's
    // pull.
    const auto page = [](std::int64_t cursor, bool more) {
        SyncResponse answer("", true, std::nullopt);
        answer.page = SyncPage{{}, {}, cursor, more};
        return answer;
    };
    const Cause causes[] = {
        {"a change the mothership keeps refusing", "merge",
         [](ClipStore&, ClipStore& client) { ASSERT_TRUE(client.insert(textClip("refused"), ClipPayload::fromText("refused"))); },
         [](const SyncRequest&, int cause) { return refusal(cause ? "operation_failed" : "body_too_large"); },
         {"保存エラー: body_too_large", "保存エラー: operation_failed"}, true},
        {"a refused board", "board",
         [&](ClipStore&, ClipStore& client) {
             Pinboard board;
             board.name = "Work";
             board.wall = clock.nowMillis();
             board.node = "mac";
             client.saveBoard(board);
         },
         [](const SyncRequest&, int cause) { return refusal(cause ? "protected_board" : "missing_board"); },
         {"ボードが見つかりません", "APIボードは作成・改名できません"}, true},
        {"a refused body batch", "bodies",
         [](ClipStore& host, ClipStore&) {
             for (const char* text : {"one", "two"}) ASSERT_TRUE(host.insert(textClip(text), ClipPayload::fromText(text)));
         },
         [](const SyncRequest&, int cause) { return refusal(cause ? "body_too_large" : "operation_failed"); },
         {bodiesLater, bodiesLater}, true},
        {"a change log begun anew, then one longer than a pass", "pull",
         [](ClipStore& host, ClipStore& client) {
             ASSERT_TRUE(host.insert(textClip("logged"), ClipPayload::fromText("logged")));
             DesktopReplicaState state;
             state.cursor = 5;  // pulled before
             client.saveDesktopState(state);
         },
         [&](const SyncRequest& request, int cause) -> std::optional<SyncResponse> {
             // Cause 1 always returns a higher cursor with more pages waiting, so the pull
             // outlasts the pass and a note is left for the next one.
             if (cause == 1) return page(*request.cursor + 1, true);
             // For cause 0, a cursor above 0 gets back a lower one. From the client's saved cursor
             // of 5 that is 4, so the log looks restarted and the client re-pulls from 0, which
             // falls through to the real responder.
             if (*request.cursor > 0) return page(*request.cursor - 1, false);  // the log is pulled from its start
             return std::nullopt;
         },
         {"母艦の変更履歴が新しくなったため、最初から取得し直します。", "履歴が多いため、次の同期で続きを取得します。"}, false},
    };
    for (const Cause& c : causes) {
        SCOPED_TRACE(c.name);
        // Each cause gets fresh machines and stores, so nothing carries over between causes.
        Machine host, device;
        auto hostStore = host.profiles().open(DesktopProfiles::localID);
        auto registry = std::make_shared<PeerRegistry>(host.root.path(), host.makeVault()()->storageKey());
        const PairingTicket ticket = registry->add("device", "127.0.0.1", 43219, std::string(64, 'e'), false);
        auto responder = std::make_shared<SyncResponder>(hostStore, registry);
        const std::string id = device.profiles().registerTicket(ticket);
        device.defaults->set(DesktopProfiles::selectedKey, id);
        auto clientStore = device.profiles().open(id);
        c.arrange(*hostStore, *clientStore);

        std::atomic<int> cause{0}, asked{0};
        auto services = device.services();
        services.clock = &clock;
        // An hour-long interval means that only pass() triggers synchronization.
        services.interval = std::chrono::hours(1);  // passes only when the test asks
        services.makeClient = [&](const PairingTicket& t) {
            return std::make_shared<DesktopClient>(t, [&](const SyncRequest& request, const CancellationToken&) {
                if (request.method == c.method) {
                    ++asked;
                    // Requests for the intercepted method that the script answers get the scripted
                    // answer, stamped with the request's id. Everything else goes to the real
                    // responder over the host store.
                    if (auto answer = c.answer(request, cause)) {
                        answer->requestID = request.requestID;
                        return *answer;
                    }
                }
                return responder->respond(request);
            });
        };
        SyncController client(clientStore, false, services);
        const auto pass = [&] {
            // Moving the clock past the longest retry wait makes the client resend whatever was
            // waiting, so every pass hits the cause again.
            clock.advance(DesktopReplica::longestRetryMillis + 1);  // what waits for a retry is asked again
            const int before = asked;
            if (client.running()) {
                client.synchronize();
            } else {
                client.start();
            }
            ASSERT_TRUE(testing::waitUntil([&] { return !client.synchronizing(); }, kSlow));
            // asked must have grown, or the pass never reached the scripted method and the checks
            // below would prove nothing.
            ASSERT_GT(asked.load(), before) << "the cause did not come up";
        };
        // The text must be on the chosen channel and not duplicated on the other one.
        const auto shown = [&](const std::string& text) -> ::testing::AssertionResult {
            const std::string where = c.alert ? client.error().value_or("") : client.status();
            const std::string other = c.alert ? client.status() : client.error().value_or("");
            if (where != text) return ::testing::AssertionFailure() << "shown: " << where;
            if (other == text) return ::testing::AssertionFailure() << "also on the other channel";
            return ::testing::AssertionSuccess();
        };

        pass();
        EXPECT_TRUE(shown(c.texts[0]));
        client.clearError();  // the user closes the alert
        // The same cause again must show nothing: no error, and the status is not the first text.
        pass();
        EXPECT_FALSE(client.error()) << *client.error();
        EXPECT_NE(client.status(), c.texts[0]);
        cause = 1;
        pass();
        EXPECT_TRUE(shown(c.texts[1]));
        client.stop();
    }
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// A long pull says how many records have come so far, page by page; the end of the pass says it is done.
TEST_F(SyncControllerTest, ALongPullShowsTheRecordsReceivedSoFar) {
    Machine host, device;
    auto hostStore = host.profiles().open(DesktopProfiles::localID);
    // All 250 inserts run in one immediate transaction.
    hostStore->execute("BEGIN IMMEDIATE");
    for (int n = 0; n < 250; ++n) {
        ClipMetadata clip;
        clip.title = "clip " + std::to_string(n);
        clip.timestamp = 1'600'000'000 + n;  // older than the prefetch window
        ASSERT_TRUE(hostStore->insert(clip, ClipPayload::fromText(clip.title)));
    }
    hostStore->execute("COMMIT");
    auto registry = std::make_shared<PeerRegistry>(host.root.path(), host.makeVault()()->storageKey());
    const PairingTicket ticket = registry->add("device", "127.0.0.1", 43219, std::string(64, 'e'), false);
    auto responder = std::make_shared<SyncResponder>(hostStore, registry);
    const std::string id = device.profiles().registerTicket(ticket);
    device.defaults->set(DesktopProfiles::selectedKey, id);
    auto services = device.services();
    services.interval = std::chrono::hours(1);
    services.makeClient = [&](const PairingTicket& t) {
        return std::make_shared<DesktopClient>(
            t, [&](const SyncRequest& request, const CancellationToken&) { return responder->respond(request); });
    };
    SyncController client(device.profiles().open(id), false, services);
    std::vector<std::string> shown;
    // Only status changes are recorded, so repeated change signals with the same status add
    // nothing.
    QObject::connect(&client, &SyncController::changed, [&] {
        if (shown.empty() || shown.back() != client.status()) shown.push_back(client.status());
    });
    client.start();
    ASSERT_TRUE(testing::waitUntil([&] { return !client.synchronizing(); }, kSlow));
    // Pages arrive 100 records at a time: 100, 200 and then the last 50, giving 250. The pass then
    // ends with the synced status.
    const std::vector<std::string> expected{"同期しています",
                                            "同期しています · 100件を受信",
                                            "同期しています · 200件を受信",
                                            "同期しています · 250件を受信",
                                            "同期済み · 変更は両方のPCから反映されます"};
    // Anything recorded before the first syncing status is dropped, and the rest must match the
    // expected sequence exactly.
    EXPECT_EQ(std::vector<std::string>(std::find(shown.begin(), shown.end(), expected.front()), shown.end()), expected);
    client.stop();
}

}  // namespace
}  // namespace quorvel
