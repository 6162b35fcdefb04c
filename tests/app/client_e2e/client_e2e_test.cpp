// Client mode of the real application, end to end. The mothership is the real program with a data
// root and a keyring of its own (a second private session bus): "--import" fills it, "--pair-device"
// pairs this machine with vault access, and "--sync-server" serves on a terminal of its own, where its
// PAM (permitting, under pam_wrapper) checks presence before a protected body leaves it.
//
// The client is the real application on this test's X server, with a data root of its own and this
// test's keyring: "--register-host" registers the mothership and sync is on in its defaults. It is
// driven as a user drives it (the hot key, typing, Return) and read back with xclip; its password
// dialog asks pam_matrix under pam_wrapper. Screenshots are written under the build folder.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <fstream>
#include <set>
#include <thread>

#include "app/replica/desktop_profiles.h"
#include "app/shell/start_modes.h"
#include "core/store/clip_store.h"
#include "core/sync/pairing_ticket.h"
#include "core/util/clock.h"
#include "core/util/json.h"
#include "core/vault/keychain_vault.h"
#include "import_stream.h"
#include "mothership_process.h"
#include "platform/file_defaults.h"
#include "platform/secret_service_keychain.h"
#include "quorvel_process.h"
#include "support/free_port.h"
#include "support/qt_wait.h"
#include "support/scripted_authenticator.h"
#include "support/x_tools.h"

namespace quorvel::testing {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr double kDay = 86400.0;
const std::string kPassword = "presence-answer";

// Titles are ASCII words: xdotool types them into the shelf's search.
struct Clip {
    std::string id, title, text;
    double age;  // seconds before now
};
const std::vector<Clip> kRecent = {
    {"recent-1", "recentone", "母艦から届いた本文です。", 60},
    {"recent-2", "recenttwo", "https://example.com/client", 120},
    {"recent-3", "recentthree", "let answer = 42", 180},
};
// Old and on no board: the client's prefetch leaves their bodies on the mothership.
const Clip kOldCopied{"old-copy", "oldcopy", "二百日前のメモ：Returnで写す本文", 200 * kDay};
const Clip kOldPasted{"old-paste", "oldpaste", "二百日前のメモ：前の窓へ貼る本文", 201 * kDay};
const Clip kOldEdited{"old-edit", "oldedit", "二百日前のメモ：小窓で開く本文", 202 * kDay};
// Its credential-shaped body makes it a protected clip on import.
const Clip kProtected{"vault-1", "vaultkey", kCredential, 240};

std::string line(const Clip& clip, double now) { return textItem(clip.id, clip.title, clip.text, now - clip.age); }

std::string sampleStream() {
    const double now = Clock::system().nowSeconds();
    std::string stream;
    for (const Clip& clip : kRecent) stream += line(clip, now);
    for (const Clip* clip : {&kOldCopied, &kOldPasted, &kOldEdited, &kProtected}) stream += line(*clip, now);
    return stream + endLine(7, 0);
}

QString screenshots() { return QStringLiteral(QUORVEL_SCREENSHOT_DIR); }

QString tool(const QString& program, const QStringList& arguments) { return runTool(program, arguments).trimmed(); }

QStringList visibleWindows(const QString& name) {
    return tool("xdotool", {"search", "--onlyvisible", "--name", name}).split('\n', Qt::SkipEmptyParts);
}

std::string selectionText(const QString& selection) {
    return runTool("xclip", {"-o", "-selection", selection, "-t", "UTF8_STRING"}).toStdString();
}
std::string clipboardText() { return selectionText("clipboard"); }
std::string primarySelection() { return selectionText("primary"); }

// The items of a library file as stored rows, read past the program (-1 while it cannot be read).
long long storedRows(const fs::path& library) {
    sqlite3* db = nullptr;
    long long rows = -1;
    if (sqlite3_open_v2(library.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM items", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            rows = sqlite3_column_int64(statement, 0);
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return rows;
}

class ClientModeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);
        const std::string bus = keyring_.address();
        ASSERT_FALSE(bus.empty()) << fileText(mothership_.scratch("keyring.log"));
        motherEnv_["DBUS_SESSION_BUS_ADDRESS"] = bus;
        port_ = freePort();
        // pam_matrix's password database for the client's password dialog.
        const passwd* user = ::getpwuid(::getuid());
        ASSERT_NE(user, nullptr);
        std::ofstream(client_.scratch("passdb")) << user->pw_name << ":" << kPassword << ":quorvel\n";
    }
    void TearDown() override {
        if (app_ > 0) client_.stop(app_, SIGTERM);
        if (server_ && server_->pid() > 0) ::kill(server_->pid(), SIGCONT);  // held still by a failed step
    }

    Finished mother(const std::vector<std::string>& arguments, const std::string& input = {}) const {
        ProgramUser::Options options;
        options.input = input;
        options.environment = motherEnv_;
        return mothership_.run(arguments, options);
    }

    // The mothership with these items, serving this machine, which has registered it and turned sync on.
    void connect(const std::string& stream) {
        const Finished imported = mother({"--import"}, stream);
        ASSERT_EQ(imported.status, 0) << imported.err;
        const fs::path ticketFile = mothership_.scratch("client.qvpair");
        const Finished paired = mother({"--pair-device", "client", "--pair-output", ticketFile.string(), "--port",
                                        std::to_string(port_), "--allow-vault"});
        ASSERT_EQ(paired.status, 0) << paired.err;
        const PairingTicket ticket = PairingTicket::fromJson(Json::parse(fileText(ticketFile)));

        ProgramUser::Options serving;
        serving.environment = motherEnv_;
        serving.terminal = true;
        serving.pam = true;
        server_.emplace(mothership_, port_, serving);
        ASSERT_TRUE(server_->awaitReady()) << server_->errors();

        const Finished registered =
            client_.run({"--register-host", ticketFile.string(), "--expect-certificate", ticket.certificateSHA256});
        ASSERT_EQ(registered.status, 0) << registered.err;
        FileDefaults(defaultsFile()).set("syncEnabled", true);
    }

    fs::path defaultsFile() const { return client_.scratch("config") / "QuorvelPaste" / "defaults.json"; }

    // The application on this X server, its password dialog answered by pam_matrix.
    void startClient() {
        ProgramUser::Options options;
        options.environment = {{"DISPLAY", qEnvironmentVariable("DISPLAY").toStdString()},
                               {"QT_QPA_PLATFORM", "xcb"},
                               {"LD_PRELOAD", QUORVEL_PAM_WRAPPER},
                               {"PAM_WRAPPER", "1"},
                               {"PAM_WRAPPER_SERVICE_DIR", QUORVEL_PAM_PASSWORD_SERVICES},
                               {"PAM_MATRIX_PASSWD", client_.scratch("passdb").string()}};
        app_ = client_.start({}, options);
    }
    int stopClient(int signal) {
        const int status = client_.stop(app_, signal);
        app_ = -1;
        return status;
    }
    std::string clientErrors() const { return fileText(client_.scratch("started-err")); }

    // The replica's library file of the registered mothership.
    fs::path replicaLibrary() const {
        const fs::path profiles = client_.dataRoot() / DesktopProfiles::profilesFolder;
        if (fs::exists(profiles)) {
            for (const auto& entry : fs::directory_iterator(profiles)) {
                if (fs::exists(entry.path() / DesktopProfiles::libraryFile))
                    return entry.path() / DesktopProfiles::libraryFile;
            }
        }
        return {};
    }

    // The ids the client's library lists, read as the program reads it.
    std::set<std::string> clientIDs() const {
        auto defaults = std::make_shared<FileDefaults>(defaultsFile());
        auto keychain = std::make_shared<SecretServiceKeychain>(std::make_shared<ScriptedAuthenticator>(),
                                                                client_.scratch("run") / "quorvel" / "keychain.lock");
        const DesktopProfiles profiles(client_.dataRoot(), defaults,
                                       [keychain] { return std::make_shared<KeychainVault>(keychain); });
        std::set<std::string> ids;
        for (const ClipMetadata& item : makeStore(profiles)->list(false)) ids.insert(item.id);
        return ids;
    }

    // The shelf: shown at launch, then remembered by its window.
    bool shelfShown() const { return !shelf_.isEmpty() && visibleWindows("^Quorvel$").contains(shelf_); }
    bool awaitShelf() {
        return waitUntil(
            [&] {
                if (shelf_.isEmpty()) shelf_ = visibleWindows("^Quorvel$").value(0);
                return shelfShown();
            },
            20000);
    }
    void hotKey() { tool("xdotool", {"key", "super+shift+v"}); }
    // The shelf brought up by the hot key (put away first when a failed step left it up, so that
    // the window in front now is the one it pastes into).
    bool showShelf() {
        if (shelfShown()) {
            hotKey();
            if (!waitUntil([&] { return !shelfShown(); }, 5000)) return false;
        }
        hotKey();
        return waitUntil([&] { return shelfShown(); }, 5000);
    }
    // What is on the screen, for a failure's message.
    std::string windows() const {
        QString shown = "shelf " + shelf_ + "; shown:";
        for (const QString& window : visibleWindows("."))
            shown += " " + window + " \"" + tool("xdotool", {"getwindowname", window}) + "\"";
        const std::string stat = fileText("/proc/" + std::to_string(app_) + "/stat");
        return shown.toStdString() + "\napplication: " + stat.substr(0, 40) + "\n" + clientErrors();
    }
    // Replaces the shelf's search text and lets the filter settle.
    void search(const QString& words) {
        tool("xdotool", {"key", "ctrl+a"});
        tool("xdotool", {"type", "--delay", "20", words});
        serveEvents(800);
    }
    // A window named "Quorvel" that is not the shelf: the password dialog.
    QString presenceDialog() const {
        for (const QString& window : visibleWindows("^Quorvel$"))
            if (window != shelf_) return window;
        return {};
    }

    ProgramUser mothership_, client_;
    SecondKeyring keyring_{mothership_.scratch("")};
    std::map<std::string, std::string> motherEnv_;
    int port_ = 0;
    std::optional<Server> server_;
    pid_t app_ = -1;
    QString shelf_;
};

TEST_F(ClientModeTest, BodiesTheClientHasNotFetchedAreCopiedPastedEditedAndUnlocked) {
    ASSERT_NO_FATAL_FAILURE(connect(sampleStream()));
    startClient();
    ASSERT_TRUE(awaitShelf()) << clientErrors();

    // The pull brings every item and the recent bodies; the old and the protected ones stay away,
    // and the library is sound with them missing.
    const std::string pulled = "{\"boards\":0,\"items\":7,\"missingPayloads\":4,\"normalPayloadsVerified\":3,\"secrets\":1}\n";
    Finished verified;
    eventually([&] { return (verified = client_.run({"--verify"})).out == pulled; }, 30s);
    ASSERT_EQ(verified.out, pulled) << verified.err << clientErrors();
    EXPECT_EQ(verified.status, 0);
    ASSERT_TRUE(saveScreenshot(screenshots(), "client-after-pull"));

    // Return on the old clip: its body is fetched and lands on the clipboard.
    hotKey();
    ASSERT_TRUE(waitUntil([&] { return !shelfShown(); }, 5000));
    ASSERT_TRUE(showShelf()) << windows();
    search("oldcopy");
    ASSERT_TRUE(saveScreenshot(screenshots(), "client-old-clip-found"));
    tool("xdotool", {"key", "Return"});
    EXPECT_TRUE(waitUntil([] { return clipboardText() == kOldCopied.text; }, 15000)) << clipboardText();

    // Shift+Return pastes another old clip into the window that was in front.
    QLineEdit target;
    ASSERT_TRUE(fieldInFront(target));
    ASSERT_TRUE(showShelf()) << windows();
    search("oldpaste");
    tool("xdotool", {"key", "shift+Return"});
    EXPECT_TRUE(waitUntil([&] { return target.text().toStdString() == kOldPasted.text; }, 15000))
        << target.text().toStdString();
    serveEvents(300);  // the field draws what it got before the screen is taken
    ASSERT_TRUE(saveScreenshot(screenshots(), "client-old-clip-pasted"));
    target.hide();

    // The editor opens on a third one with its body (read from the selection as Ctrl+A leaves it).
    ASSERT_TRUE(showShelf()) << windows();
    search("oldedit");
    tool("xdotool", {"key", "ctrl+e"});
    QString editor;
    if (waitUntil([&] { return !(editor = visibleWindows("本文を編集").value(0)).isEmpty(); }, 15000)) {
        tool("xdotool", {"windowactivate", "--sync", editor, "key", "ctrl+a"});
        EXPECT_TRUE(waitUntil([] { return primarySelection() == kOldEdited.text; }, 5000)) << primarySelection();
        ASSERT_TRUE(saveScreenshot(screenshots(), "client-old-clip-in-editor"));
        // Closing the editor brings the shelf back.
        tool("xdotool", {"key", "Escape"});
        EXPECT_TRUE(waitUntil([&] { return shelfShown(); }, 5000)) << windows();
    } else {
        ADD_FAILURE() << "no editor: " << windows();
    }

    // The protected clip: the password dialog asks before the mothership hands the body over, and
    // the copy asks again before it reads the body kept here; once both accept, it is on the clipboard.
    ASSERT_TRUE(shelfShown() || showShelf()) << windows();
    search("vaultkey");
    tool("xdotool", {"key", "Return"});
    ASSERT_TRUE(waitUntil([&] { return !presenceDialog().isEmpty(); }, 15000)) << windows();
    // Each answer is followed by what it leads to, the next dialog or the copy, with the time any
    // step has: on a loaded machine the password check and the fetch can take most of it.
    int answered = 0;
    bool copied = false;
    QString asking;
    while (answered < 3 &&
           waitUntil([&] { return (copied = clipboardText() == kCredential) || !(asking = presenceDialog()).isEmpty(); },
                     15000) &&
           !copied) {
        ++answered;
        saveScreenshot(screenshots(), QString("client-password-dialog-%1").arg(answered));
        tool("xdotool", {"windowactivate", "--sync", asking, "type", "--delay", "20", QString::fromStdString(kPassword)});
        tool("xdotool", {"key", "Return"});
        if (!waitUntil([&] { return !visibleWindows("^Quorvel$").contains(asking); }, 15000)) break;
    }
    if (!copied) copied = clipboardText() == kCredential;
    EXPECT_TRUE(copied) << clipboardText() << "\n" << windows() << server_->errors();
    EXPECT_LE(answered, 2) << "asked again after both accepted";
}

// Killed while the pull is between pages: the next start finishes it with exactly the mothership's items.
TEST_F(ClientModeTest, AClientKilledInTheMiddleOfAPullFinishesItOnTheNextStart) {
    // Three pages of a hundred.
    constexpr int kItems = 250;
    const double old = Clock::system().nowSeconds() - 200 * kDay;
    std::string stream;
    std::set<std::string> ids;
    for (int i = 0; i < kItems; ++i) {
        const std::string id = "bulk-" + std::to_string(i);
        stream += textItem(id, id, "本文 " + std::to_string(i), old - i);
        ids.insert(id);
    }
    ASSERT_NO_FATAL_FAILURE(connect(stream + endLine(kItems, 0)));
    const Finished summary = mother({"--library-summary"});
    ASSERT_EQ(Json::parse(summary.out).at("items"), kItems) << summary.err;

    startClient();
    // The first page is in (looked for every millisecond): the mothership is held still, so the
    // pull stops where it is.
    fs::path library;
    ASSERT_TRUE(waitUntil(
        [&] {
            if (library.empty()) library = replicaLibrary();
            return !library.empty() && storedRows(library) > 0;
        },
        30000))
        << clientErrors();
    ::kill(server_->pid(), SIGSTOP);
    std::this_thread::sleep_for(300ms);
    const long long rows = storedRows(library);
    ASSERT_GT(rows, 0);
    ASSERT_LT(rows, kItems) << "the pull ended before the client was killed";
    EXPECT_EQ(stopClient(SIGKILL), 128 + SIGKILL);
    ::kill(server_->pid(), SIGCONT);

    startClient();
    ASSERT_TRUE(eventually([&] { return storedRows(library) == kItems; }, 30s))
        << storedRows(library) << " rows\n" << clientErrors();
    ASSERT_TRUE(awaitShelf()) << clientErrors();
    ASSERT_TRUE(saveScreenshot(screenshots(), "client-after-resumed-pull"));
    EXPECT_EQ(stopClient(SIGTERM), 0) << clientErrors();

    EXPECT_EQ(clientIDs(), ids);
    const Finished verified = client_.run({"--verify"});
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_EQ(verified.out, "{\"boards\":0,\"items\":" + std::to_string(kItems) + ",\"missingPayloads\":" +
                                std::to_string(kItems) + ",\"normalPayloadsVerified\":0,\"secrets\":0}\n");
}

// Switched in the running client to this PC's own library (the shelf's menu, Settings, the library
// picker): the shelf, its search and copy back read that library, the mothership's clips are gone
// from it, and the hot key still works.
TEST_F(ClientModeTest, ASwitchToThisPCsLibraryInTheRunningClientShowsAndCopiesItsClips) {
    const Clip own{"own-1", "ownnote", "このPCだけのメモ", 30};
    const Finished imported = client_.run({"--import"}, line(own, Clock::system().nowSeconds()) + endLine(1, 0));
    ASSERT_EQ(imported.status, 0) << imported.err;
    ASSERT_NO_FATAL_FAILURE(connect(sampleStream()));
    startClient();
    ASSERT_TRUE(awaitShelf()) << clientErrors();
    ASSERT_TRUE(eventually([&] { return clientIDs().size() == 7; }, 30s)) << clientErrors();
    ASSERT_TRUE(saveScreenshot(screenshots(), "switch-before"));

    // The menu button sits at the shelf's top right.
    const QStringList geometry = tool("xdotool", {"getwindowgeometry", "--shell", shelf_}).split('\n');
    auto value = [&](const QString& key) {
        for (const QString& entry : geometry)
            if (entry.startsWith(key + "=")) return entry.mid(key.size() + 1).toInt();
        return 0;
    };
    tool("xdotool", {"mousemove", QString::number(value("X") + value("WIDTH") - 70), QString::number(value("Y") + 29),
                     "click", "1"});
    serveEvents(500);
    // Kinds, pause, then Settings.
    tool("xdotool", {"key", "Down", "Down", "Down", "Return"});
    QString settings;
    ASSERT_TRUE(waitUntil([&] { return !(settings = visibleWindows("^Quorvelの設定$").value(0)).isEmpty(); }, 15000))
        << windows();
    // Five tabs reach the library picker (the tab bar, three switches); Home picks this PC's library.
    tool("xdotool", {"windowactivate", "--sync", settings, "key", "Tab", "Tab", "Tab", "Tab", "Tab", "Home"});
    const bool switched = eventually(
        [&] {
            const auto selected = FileDefaults(defaultsFile()).storedValue(DesktopProfiles::selectedKey);
            return selected && *selected == DefaultsValue(std::string(DesktopProfiles::localID));
        },
        15s);
    ASSERT_TRUE(saveScreenshot(screenshots(), "switch-settings"));
    ASSERT_TRUE(switched) << fileText(defaultsFile()) << clientErrors();
    tool("xdotool", {"key", "alt+F4"});
    ASSERT_TRUE(waitUntil([&] { return visibleWindows("^Quorvelの設定$").isEmpty(); }, 5000)) << windows();

    ASSERT_TRUE(showShelf()) << windows();
    search("ownnote");
    ASSERT_TRUE(saveScreenshot(screenshots(), "switch-own-clip-found"));
    tool("xdotool", {"key", "Return"});
    EXPECT_TRUE(waitUntil([&] { return clipboardText() == own.text; }, 15000)) << clipboardText() << clientErrors();

    // The mothership's clip is not in this library: Return finds nothing to copy.
    ASSERT_TRUE(showShelf()) << windows();
    search("recentone");
    tool("xdotool", {"key", "Return"});
    serveEvents(1500);
    EXPECT_EQ(clipboardText(), own.text);
}

}  // namespace
}  // namespace quorvel::testing

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
