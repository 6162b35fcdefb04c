// The application delegate launched in demo mode in this process, drawing offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

#include "app/library/library_model.h"
#include "app/settings/settings_view.h"
#include "app/shell/app_delegate.h"
#include "app/shell/start_modes.h"
#include "app/sync/sync_controller.h"
#include "app/sync/sync_pane.h"
#include "support/qt_app.h"
#include "support/qt_wait.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

// The settings window has the sync section of a controller in demo mode, which never starts a
// server or a client.
TEST(DemoApplication, TheSettingsWindowShowsASyncPaneThatNeverStarts) {
    testing::qtApplication();
    testing::TempDir home;
    // No X server, and nothing of the user's own folders.
    testing::ScopedEnv display("DISPLAY", std::nullopt);
    testing::ScopedEnv homeDir("HOME", home.path().string());
    testing::ScopedEnv config("XDG_CONFIG_HOME", (home / "config").string());
    testing::ScopedEnv data("XDG_DATA_HOME", (home / "data").string());
    testing::ScopedEnv cache("XDG_CACHE_HOME", (home / "cache").string());
    StartOptions options;
    options.arguments = {"quorvel", "--demo"};
    options.root = home / "data" / "QuorvelPaste";

    AppDelegate delegate(options, applicationWindows());
    ASSERT_TRUE(delegate.launch());
    ASSERT_TRUE(delegate.demo());
    delegate.openSettings();
    SettingsView* settings = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* found = qobject_cast<SettingsView*>(window); found && found->isVisible()) settings = found;
    }
    ASSERT_NE(settings, nullptr);
    auto* pane = settings->findChild<SyncPane*>();
    ASSERT_NE(pane, nullptr) << "no sync section";
    const auto shown = [&](QWidget* widget) { return widget->isVisibleTo(settings); };
    EXPECT_TRUE(shown(pane));
    EXPECT_EQ(pane->statusLabel()->text(), "停止中");
    EXPECT_TRUE(shown(pane->demoNotice()));
    EXPECT_EQ(pane->demoNotice()->text(), "デモでは実データの同期を開始しません。");
    EXPECT_FALSE(shown(pane->controls()));

    auto* controller = dynamic_cast<SyncController*>(&delegate.model()->sync());
    ASSERT_NE(controller, nullptr);
    EXPECT_TRUE(controller->demo());
    controller->start();
    testing::serveEvents(300);
    EXPECT_FALSE(controller->running());
    EXPECT_FALSE(controller->starting());
    EXPECT_EQ(controller->serverPort(), 0);
    EXPECT_EQ(controller->replica(), nullptr);
    EXPECT_EQ(pane->statusLabel()->text(), "停止中");
    EXPECT_FALSE(controller->error());
}

}  // namespace
}  // namespace quorvel
