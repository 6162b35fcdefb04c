/*
 * Exercises DesktopSettings over a counting Defaults store and a scripted LoginItem, then
 * DesktopApps over .desktop files written to a temporary folder. A global environment creates one
 * QCoreApplication before any test runs, so that signals and QSignalSpy work, and deletes it
 * afterwards. Each test builds a Fixture whose store and login item are shared with every
 * DesktopSettings it makes. That lets a test count writes and login-item calls, and lets a second
 * instance read what the first one wrote.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/settings/desktop_app.h"
#include "app/settings/desktop_settings.h"
#include "core/prefs/desktop_preferences.h"
#include "core/util/uuid.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
namespace Prefs = DesktopPreferences;
using Status = LoginItem::Status;

// Qt keeps references to argc and argv for the application's whole life, so they are static rather
// than locals of SetUp. The offscreen platform is chosen before the application exists.
class CoreEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "test_app_settings";
        static char* argv[] = {name, nullptr};
        app_ = new QCoreApplication(argc, argv);
    }
    void TearDown() override { delete app_; }

private:
    QCoreApplication* app_ = nullptr;
};

// Registered during static initialisation so it runs before every test; gtest takes ownership of
// the environment object.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new CoreEnvironment);

// Counts every write, so that a write of an unchanged value shows.
class CountingDefaults final : public Defaults {
public:
    DefaultsMap stored() const override { return values_.stored(); }
    // Every call counts as a write, even when fn leaves the map as it was, so rewriting an
    // unchanged value is visible in `writes`.
    void modify(const std::function<void(DefaultsMap&)>& fn) override {
        ++writes;
        values_.modify(fn);
    }
    int writes = 0;

private:
    MemoryDefaults values_;
};

// A login item that answers as scripted and records the calls that reach it.
class ScriptedLoginItem final : public LoginItem {
public:
    bool supported() const override { return isSupported; }
    // Reading the status counts as a call too; `calls` is mutable because this method is const.
    Status status() const override {
        ++calls;
        return current;
    }
    // The call and the registration are counted before the possible throw, so refused attempts
    // show up in both counters. On success the status becomes statusAfterRegister, not always
    // enabled.
    void registerItem() override {
        ++calls;
        ++registrations;
        if (failChanges) throw std::runtime_error("refused");
        current = statusAfterRegister;
    }
    void unregisterItem() override {
        ++calls;
        if (failChanges) throw std::runtime_error("refused");
        current = Status::notRegistered;
    }

    // By default the item is supported, changes succeed, nothing is registered, and registering
    // yields enabled.
    bool isSupported = true;
    bool failChanges = false;
    Status current = Status::notRegistered;
    Status statusAfterRegister = Status::enabled;
    mutable int calls = 0;
    int registrations = 0;
};

// The installed program's path. The login-item cases contrast it with a smoke-test flag and a
// program elsewhere, neither of which may manage the login item.
const std::vector<std::string> appArguments{"/usr/bin/quorvel"};

struct Fixture {
    std::shared_ptr<CountingDefaults> defaults = std::make_shared<CountingDefaults>();
    std::shared_ptr<ScriptedLoginItem> login = std::make_shared<ScriptedLoginItem>();

    // Every call builds a fresh DesktopSettings over the same store and login item, so a later
    // call sees what an earlier one wrote.
    std::unique_ptr<DesktopSettings> make(bool demo = false, std::vector<std::string> arguments = appArguments) {
        return std::make_unique<DesktopSettings>(demo, defaults, login, std::move(arguments));
    }
};

// With the login item unsupported, creation writes nothing at all, even though every getter
// answers with its built-in default. With a supported item, the only write is the launch-at-login
// choice.
TEST(DesktopSettingsTest, FreshDomainGivesTheDefaultsAndWritesOnlyTheLoginChoice) {
    Fixture f;
    f.login->isSupported = false;
    auto settings = f.make();
    EXPECT_TRUE(settings->showHistoryDuringSharing());
    EXPECT_FALSE(settings->generateLinkPreviews());
    EXPECT_TRUE(settings->ignoreSensitiveCopies());
    EXPECT_TRUE(settings->ignoreTransientCopies());
    // The built-in excluded list has five ids in this order.
    EXPECT_EQ(settings->excludedApps(),
              (std::vector<std::string>{"com.apple.keychainaccess", "com.apple.Passwords", "com.agilebits.onepassword7",
                                        "com.1password.1password", "com.bitwarden.desktop"}));
    EXPECT_EQ(settings->shortcut(), ShelfShortcut::standard);
    EXPECT_TRUE(settings->checkForUpdates());
    EXPECT_FALSE(settings->launchAtLogin());
    EXPECT_EQ(settings->launchAtLoginNote(), std::nullopt);
    EXPECT_EQ(settings->shortcutError(), std::nullopt);
    EXPECT_FALSE(settings->recordingShortcut());
    EXPECT_TRUE(f.defaults->stored().empty());
    EXPECT_TRUE(settings->suiteName().empty());

    // The login item is supported here and starts unregistered, so creation registers it and
    // records that the choice was made.
    Fixture supported;
    auto second = supported.make();
    EXPECT_EQ(supported.defaults->stored(), (DefaultsMap{{"launchAtLoginChosen", true}}));
}

// Five boolean properties driven through member pointers. callsChanged is true only for the first
// two, whose setters also run the `changed` callback.
TEST(DesktopSettingsTest, EveryAssignmentAnnouncesAndWritesAlsoWhenUnchanged) {
    struct Property {
        const char* key;
        const char* signal;
        bool (DesktopSettings::*get)() const;
        void (DesktopSettings::*set)(bool);
        bool callsChanged;
    };
    const Property properties[] = {
        {"showHistoryDuringSharing", SIGNAL(showHistoryDuringSharingChanged(bool)),
         &DesktopSettings::showHistoryDuringSharing, &DesktopSettings::setShowHistoryDuringSharing, true},
        {"generateLinkPreviews", SIGNAL(generateLinkPreviewsChanged(bool)), &DesktopSettings::generateLinkPreviews,
         &DesktopSettings::setGenerateLinkPreviews, true},
        {"ignoreSensitiveCopies", SIGNAL(ignoreSensitiveCopiesChanged(bool)), &DesktopSettings::ignoreSensitiveCopies,
         &DesktopSettings::setIgnoreSensitiveCopies, false},
        {"ignoreTransientCopies", SIGNAL(ignoreTransientCopiesChanged(bool)), &DesktopSettings::ignoreTransientCopies,
         &DesktopSettings::setIgnoreTransientCopies, false},
        {"checkForUpdates", SIGNAL(checkForUpdatesChanged(bool)), &DesktopSettings::checkForUpdates,
         &DesktopSettings::setCheckForUpdates, false},
    };
    for (const auto& p : properties) {
        SCOPED_TRACE(p.key);
        Fixture f;
        auto settings = f.make();
        int changedCalls = 0;
        settings->changed = [&] { ++changedCalls; };
        QSignalSpy spy(settings.get(), p.signal);
        const int writesBefore = f.defaults->writes;

        // The current value is assigned first, then its opposite, so a write and a signal are
        // expected even for the no-op assignment. For example, current true gives signals carrying
        // true, then false, two writes, and a stored false.
        const bool current = (settings.get()->*p.get)();
        (settings.get()->*p.set)(current);
        (settings.get()->*p.set)(!current);
        ASSERT_EQ(spy.count(), 2);
        EXPECT_EQ(spy.at(0).at(0).toBool(), current);
        EXPECT_EQ(spy.at(1).at(0).toBool(), !current);
        EXPECT_EQ(f.defaults->writes - writesBefore, 2);
        EXPECT_EQ(f.defaults->boolean(p.key), !current);
        EXPECT_EQ((settings.get()->*p.get)(), !current);
        EXPECT_EQ(changedCalls, p.callsChanged ? 2 : 0);

        // What was written is what the next start reads.
        f.login->isSupported = false;
        EXPECT_EQ((f.make().get()->*p.get)(), !current);
    }
}

// Parsing trims entries, drops empty ones and keeps duplicates. Any of the two required ids that
// are absent are appended in a fixed order, and the result is written back joined. For example "
// com.a , , com.b ,," gives com.a, com.b, then both required ids.
TEST(DesktopSettingsTest, ExcludedAppsAreParsedAndTheRequiredOnesPutBack) {
    struct Case {
        std::string stored;
        std::vector<std::string> apps;
    };
    const Case cases[] = {
        {" com.a , , com.b ,,", {"com.a", "com.b", "com.apple.keychainaccess", "com.apple.Passwords"}},
        {"", {"com.apple.keychainaccess", "com.apple.Passwords"}},
        {"com.apple.Passwords,x,x", {"com.apple.Passwords", "x", "x", "com.apple.keychainaccess"}},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.defaults->set(Prefs::excludedAppsKey, c.stored);
        auto settings = f.make();
        EXPECT_EQ(settings->excludedApps(), c.apps) << c.stored;
        EXPECT_EQ(f.defaults->text(Prefs::excludedAppsKey), Prefs::joinExcludedApps(c.apps)) << c.stored;
    }

    // Both required ones present: nothing is written back.
    Fixture f;
    f.defaults->set(Prefs::excludedAppsKey, std::string(" com.apple.keychainaccess,com.apple.Passwords"));
    const int writes = f.defaults->writes;
    f.login->isSupported = false;
    auto settings = f.make();
    EXPECT_EQ(f.defaults->writes, writes);

    QSignalSpy spy(settings.get(), &DesktopSettings::excludedAppsChanged);
    // Assigning an empty list stores empty text and does not add the required ids at that point;
    // the "" case above shows they come back at the next creation.
    settings->setExcludedApps({});
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(f.defaults->text(Prefs::excludedAppsKey), "");
}

// Only a real boolean is used for checkForUpdates. Text "false" and integer 0 are ignored and the
// default true stays.
TEST(DesktopSettingsTest, StoredValuesOfOtherTypes) {
    const struct {
        const char* name;
        DefaultsValue checkForUpdates;
        bool expected;
    } cases[] = {
        {"text", std::string("false"), true},
        {"integer", std::int64_t{0}, true},
        {"false", false, false},
        {"true", true, true},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.defaults->set(Prefs::checkForUpdatesKey, c.checkForUpdates);
        EXPECT_EQ(f.make()->checkForUpdates(), c.expected) << c.name;
    }

    // The registered ones fall back to their defaults.
    Fixture f;
    const ShelfShortcut stored{40, 0x1800, "K"};
    f.defaults->set(Prefs::shelfShortcutKey, stored.encoded());
    f.defaults->set(Prefs::showHistoryDuringSharingKey, std::string("no"));
    f.defaults->set(Prefs::generateLinkPreviewsKey, std::int64_t{1});
    f.defaults->set(Prefs::excludedAppsKey, toBytes("com.a"));
    auto settings = f.make();
    EXPECT_EQ(settings->shortcut(), stored);
    EXPECT_TRUE(settings->showHistoryDuringSharing());
    EXPECT_FALSE(settings->generateLinkPreviews());
    EXPECT_EQ(settings->excludedApps().size(), 5u);
}

// Four kinds of run must never touch the login item: a smoke-test argument, a program outside the
// installed path, demo mode, and an unsupported item. In each, the item is never called and the
// choice key is never written, even though the item reports enabled. Turning the switch on keeps
// the new value but shows the fixed note for builds that cannot set it.
TEST(DesktopSettingsTest, RunsThatCannotManageTheLoginItemNeverCallIt) {
    const struct {
        const char* name;
        bool demo;
        bool supported;
        std::vector<std::string> arguments;
    } cases[] = {
        {"smoke test", false, true, {"/usr/bin/quorvel", "--ui-smoke-test"}},
        {"test program", false, true, {"/tmp/quorvel-test"}},
        {"demo", true, true, appArguments},
        {"not the installed program", false, false, appArguments},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.login->isSupported = c.supported;
        f.login->current = Status::enabled;
        auto settings = f.make(c.demo, c.arguments);
        EXPECT_FALSE(settings->launchAtLogin());
        EXPECT_EQ(settings->launchAtLoginNote(), std::nullopt);

        settings->refreshLaunchAtLogin();
        settings->setLaunchAtLogin(true);
        EXPECT_TRUE(settings->launchAtLogin()) << "the switch keeps the new value";
        EXPECT_EQ(settings->launchAtLoginNote(), "このビルドではログイン時の起動を設定できません。");
        EXPECT_EQ(f.login->calls, 0);
        EXPECT_EQ(f.defaults->boolean(Prefs::launchAtLoginChosenKey), std::nullopt);
    }
}

// Without a recorded choice, creation registers an unregistered item and leaves an enabled one
// alone. With a choice recorded, an unregistered item counts as the user's "off" and is not
// registered. An enabled one is registered again. The choice key is true afterwards in all four
// cases.
TEST(DesktopSettingsTest, LaunchAtLoginAtCreation) {
    const struct {
        const char* name;
        bool chosen;
        Status status;
        int registrations;
        bool switchOn;
    } cases[] = {
        {"first start registers", false, Status::notRegistered, 1, true},
        {"first start, already enabled", false, Status::enabled, 0, true},
        {"user turned it off", true, Status::notRegistered, 0, false},
        {"enabled is registered again", true, Status::enabled, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        if (c.chosen) f.defaults->set(Prefs::launchAtLoginChosenKey, true);
        f.login->current = c.status;
        auto settings = f.make();
        EXPECT_EQ(f.login->registrations, c.registrations);
        EXPECT_EQ(settings->launchAtLogin(), c.switchOn);
        EXPECT_EQ(f.defaults->boolean(Prefs::launchAtLoginChosenKey), true);
    }

    // A failed registration at creation is not reported.
    Fixture f;
    f.login->failChanges = true;
    auto settings = f.make();
    EXPECT_FALSE(settings->launchAtLogin());
    EXPECT_EQ(settings->launchAtLoginNote(), std::nullopt);
}

// Starting from a recorded choice and an unregistered item, so the switch begins off.
TEST(DesktopSettingsTest, UserChangesOfLaunchAtLogin) {
    Fixture f;
    f.defaults->set(Prefs::launchAtLoginChosenKey, true);
    auto settings = f.make();
    ASSERT_FALSE(settings->launchAtLogin());

    // Approval needed: the switch is on and the note asks for it.
    f.login->statusAfterRegister = Status::requiresApproval;
    settings->setLaunchAtLogin(true);
    EXPECT_TRUE(settings->launchAtLogin());
    EXPECT_EQ(settings->launchAtLoginNote(), "~/.config/autostart の自動起動の項目（quorvel.desktop）を有効にすると、次回から自動で起動します。");

    // The same value again reaches nothing.
    const int calls = f.login->calls;
    // An unchanged value short-circuits before any login-item call, including a status read.
    settings->setLaunchAtLogin(true);
    EXPECT_EQ(f.login->calls, calls);

    settings->setLaunchAtLogin(false);
    EXPECT_FALSE(settings->launchAtLogin());
    EXPECT_EQ(settings->launchAtLoginNote(), std::nullopt);
    EXPECT_EQ(f.login->current, Status::notRegistered);

    // A refused change: the switch shows the real state and the note says so until the next refresh.
    f.login->failChanges = true;
    QSignalSpy spy(settings.get(), &DesktopSettings::launchAtLoginChanged);
    // Two signals: one for the requested on, and one when the switch falls back to the real off
    // state after the refusal.
    settings->setLaunchAtLogin(true);
    EXPECT_FALSE(settings->launchAtLogin());
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(settings->launchAtLoginNote(), "ログイン時の起動を変更できませんでした。~/.config/autostart の自動起動の項目（quorvel.desktop）から設定してください。");
    settings->refreshLaunchAtLogin();
    EXPECT_EQ(settings->launchAtLoginNote(), std::nullopt);
}

// The changeShortcut callback decides whether a valid shortcut takes effect. On refusal the
// callback's own error stays, the standard shortcut remains in force and nothing is stored. A
// shortcut with only shift is rejected before the callback, and the earlier error stays. With no
// callback, a fixed error is set. In every case recording ends with exactly one signal.
TEST(DesktopSettingsTest, SetShortcut) {
    const ShelfShortcut controlOptionK{40, 0x1800, "K"};
    const std::string delegateError = "Ctrl+Alt+Kは別のアプリが使用している可能性があります。";
    struct Case {
        const char* name;
        ShelfShortcut shortcut;
        std::optional<bool> callbackAnswer;  // nothing: no callback set
        ShelfShortcut inForce;
        std::optional<std::string> error;
        bool stored;
    };
    const Case cases[] = {
        {"registered", controlOptionK, true, controlOptionK, std::nullopt, true},
        {"refused by the delegate", controlOptionK, false, ShelfShortcut::standard, delegateError, false},
        {"shift only is dropped", ShelfShortcut{40, 0x200, "K"}, true, ShelfShortcut::standard, "earlier", false},
        {"no callback says so", controlOptionK, std::nullopt, ShelfShortcut::standard,
         "ショートカットを準備できません。トレイから開いてください。", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        auto settings = f.make();
        std::vector<ShelfShortcut> offered;
        if (c.callbackAnswer) {
            // Records each offered shortcut. On refusal it sets its own error, as a real delegate
            // would, before answering.
            settings->changeShortcut = [&, answer = *c.callbackAnswer](const ShelfShortcut& s) {
                offered.push_back(s);
                if (!answer) settings->setShortcutError(delegateError);
                return answer;
            };
        }
        settings->setShortcutError("earlier");
        settings->setRecordingShortcut(true);
        QSignalSpy recording(settings.get(), &DesktopSettings::recordingShortcutChanged);

        settings->setShortcut(c.shortcut);
        EXPECT_FALSE(settings->recordingShortcut());
        EXPECT_EQ(recording.count(), 1);
        EXPECT_EQ(settings->shortcut(), c.inForce);
        EXPECT_EQ(settings->shortcutError(), c.error);
        EXPECT_EQ(f.defaults->data(Prefs::shelfShortcutKey).has_value(), c.stored);
        EXPECT_EQ(Prefs::shortcut(*f.defaults), c.stored ? c.shortcut : ShelfShortcut::standard);
        // Offered exactly once when a callback exists and the shortcut is valid, otherwise never.
        EXPECT_EQ(offered.size(), c.callbackAnswer && c.shortcut.isValid() ? 1u : 0u);
    }
}

// A demo instance writes to its own suite named "Quorvel.Demo." (13 characters) followed by a
// canonical upper-case UUID. The shared store therefore gets no writes, and each demo instance
// gets a new UUID.
TEST(DesktopSettingsTest, DemoKeepsItsSettingsInAPrivateSuite) {
    Fixture f;
    auto demo = f.make(true);
    const std::string& suite = demo->suiteName();
    ASSERT_EQ(suite.rfind("Quorvel.Demo.", 0), 0u);
    EXPECT_TRUE(Uuid::isCanonical(suite.substr(13)));
    EXPECT_EQ(suite.substr(13).find_first_of("abcdef"), std::string::npos) << "upper-case hexadecimal";
    demo->setShowHistoryDuringSharing(false);
    demo->setExcludedApps({"x"});
    EXPECT_EQ(demo->defaults().boolean(Prefs::showHistoryDuringSharingKey), false);
    EXPECT_EQ(f.defaults->writes, 0);
    EXPECT_NE(f.make(true)->suiteName(), suite);
}

class DesktopAppsTest : public ::testing::Test {
protected:
    void write(const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        // The temporary stream is flushed and closed at the end of the statement, before anything
        // reads the file.
        std::ofstream(file) << text;
    }
    testing::TempDir temp;
    fs::path applications = temp / "data" / "applications";
};

// The id is the path relative to a listed folder with separators turned into '-'
// (kde/vault.desktop gives kde-vault), or the file stem outside every folder. The expected name is
// the Name[ja] value over Name, falling back to the stem. A missing Icon gives an empty string.
// Non-Application types, keys outside a group, commas in the id, other extensions and missing
// files give nothing. The action group's Name[ja] is not used, and the marker proves Exec never
// ran.
TEST_F(DesktopAppsTest, ReadsNamesIconAndIdButNeverExec) {
    const fs::path marker = temp / "ran";
    write(applications / "org.example.Pass.desktop",
          "# comment\n[Desktop Entry]\nType=Application\nName=Pass\\sWord\nName[ja]=パス\nIcon=org.example.pass\n"
          "Exec=touch " + marker.string() + "\n[Desktop Action New]\nName[ja]=新規\n");
    write(applications / "kde" / "vault.desktop", "[Desktop Entry]\nType=Application\nName=Vault\n");
    write(temp / "elsewhere" / "Keeper.desktop", "[Desktop Entry]\nName=Keeper\nType=Application\n");
    write(applications / "nameless.desktop", "[Desktop Entry]\nType=Application\n");
    write(applications / "link.desktop", "[Desktop Entry]\nType=Link\nName=Site\nURL=https://example.com\n");
    write(applications / "no-group.desktop", "Type=Application\nName=Loose\n");
    // Rejected, which keeps the stored list, whose entries are joined with commas, splitting back
    // to the same ids.
    write(applications / "a,b.desktop", "[Desktop Entry]\nType=Application\nName=Comma\n");
    write(applications / "notes.txt", "[Desktop Entry]\nType=Application\nName=Text\n");
    const std::vector<fs::path> folders{applications};

    const struct {
        fs::path file;
        std::optional<std::string> id, name, icon;
    } cases[] = {
        {applications / "org.example.Pass.desktop", "org.example.Pass", "パス", "org.example.pass"},
        {applications / "kde" / "vault.desktop", "kde-vault", "Vault", ""},
        {temp / "elsewhere" / "Keeper.desktop", "Keeper", "Keeper", ""},
        {applications / "nameless.desktop", "nameless", "nameless", ""},
        {applications / "link.desktop", std::nullopt, std::nullopt, std::nullopt},
        {applications / "no-group.desktop", std::nullopt, std::nullopt, std::nullopt},
        {applications / "a,b.desktop", std::nullopt, std::nullopt, std::nullopt},
        {applications / "notes.txt", std::nullopt, std::nullopt, std::nullopt},
        {applications / "missing.desktop", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto app = DesktopApps::read(c.file, folders);
        ASSERT_EQ(app.has_value(), c.id.has_value()) << c.file;
        if (!app) continue;
        EXPECT_EQ(app->id, *c.id);
        EXPECT_EQ(app->name, *c.name);
        EXPECT_EQ(app->icon, *c.icon);
        EXPECT_EQ(app->file, c.file);
    }
    EXPECT_FALSE(fs::exists(marker));
}

// XDG_DATA_HOME is pointed at temp/data so the settings can find the entries by id. addApps skips
// the broken entry and the id already listed, and adds the twice-given Pass once, with one signal
// and the list written back. appName uses the entry's name or falls back to the id. appURL is
// empty for an unknown id or a path-shaped one.
TEST_F(DesktopAppsTest, AddAppsAppendsNewIdsAndNamesComeFromTheEntries) {
    write(applications / "org.example.Pass.desktop", "[Desktop Entry]\nType=Application\nName=Pass\nName[ja]=パス\n");
    write(applications / "org.example.Other.desktop", "[Desktop Entry]\nType=Application\nName=Other\n");
    write(applications / "broken.desktop", "not an entry");
    const char* saved = std::getenv("XDG_DATA_HOME");
    // Copied before setenv, since the pointer getenv returned may not survive a change to the
    // environment.
    const std::optional<std::string> savedValue = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("XDG_DATA_HOME", (temp / "data").c_str(), 1);

    Fixture f;
    f.login->isSupported = false;
    auto settings = f.make();
    settings->setExcludedApps({"org.example.Other"});
    QSignalSpy spy(settings.get(), &DesktopSettings::excludedAppsChanged);
    settings->addApps({applications / "org.example.Pass.desktop", applications / "broken.desktop",
                       applications / "org.example.Other.desktop", applications / "org.example.Pass.desktop"});
    EXPECT_EQ(settings->excludedApps(), (std::vector<std::string>{"org.example.Other", "org.example.Pass"}));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(f.defaults->text(Prefs::excludedAppsKey), "org.example.Other,org.example.Pass");

    EXPECT_EQ(settings->appName("org.example.Pass"), "パス");
    EXPECT_EQ(settings->appURL("org.example.Pass"), applications / "org.example.Pass.desktop");
    EXPECT_EQ(settings->appName("com.apple.Passwords"), "com.apple.Passwords");
    EXPECT_EQ(settings->appURL("com.apple.Passwords"), std::nullopt);
    EXPECT_EQ(settings->appURL("../data/applications/org.example.Pass"), std::nullopt);

    // Restores the previous value, or removes the variable if there was none.
    savedValue ? ::setenv("XDG_DATA_HOME", savedValue->c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace quorvel
