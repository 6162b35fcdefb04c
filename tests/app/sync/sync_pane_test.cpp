/*
 * Checks that SyncPane's widgets follow SyncController state: visibility, enabled state, labels,
 * the error alert, the profile picker, device rows and the pairing form. The fixture roots every
 * controller in one temp directory, one in-memory defaults store and one in-memory keychain whose
 * authenticator always succeeds, so state written by one controller or registry is seen by the
 * next. Each test builds controllers from services(), shows a pane on them, drives the pane's
 * buttons and reads the controller back.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QHostInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <future>

#include "app/sync/sync_controller.h"
#include "app/sync/sync_pane.h"
#include "core/host/pairing_file.h"
#include "support/memory_keychain.h"
#include "support/qt_app.h"
#include "support/qt_wait.h"
#include "support/scripted_authenticator.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

class SyncPaneTest : public ::testing::Test {
protected:
    // Every keychain prompt succeeds, so vault creation never stalls on authentication; the local
    // profile store opened here is shared by every controller in the test.
    void SetUp() override {
        testing::qtApplication();
        authenticator_->answerAlways(AuthenticationOutcome::success);
        store_ = profiles().open(DesktopProfiles::localID);
    }
    std::function<std::shared_ptr<KeychainVault>()> makeVault() const {
        // Copying the shared pointer into the lambda makes every vault built by every factory use
        // the same keychain, so secrets stored by one controller are visible to vaults the test
        // builds itself.
        auto chain = keychain_;
        return [chain] { return std::make_shared<KeychainVault>(chain); };
    }
    // Built fresh on each call, so a later write to defaults_, such as the selected profile, is
    // picked up.
    DesktopProfiles profiles() const { return DesktopProfiles(root_.path(), defaults_, makeVault()); }
    SyncController::Services services() const {
        SyncController::Services services;
        services.root = root_.path();
        services.defaults = defaults_;
        services.makeVault = makeVault();
        // Port 0 lets the system choose a free port, and loopbackOnly keeps the sync server on the
        // local interface.
        services.serverOptions.port = 0;
        services.serverOptions.loopbackOnly = true;
        return services;
    }
    // The panes are never shown on screen, so visibility is judged relative to their own window
    // rather than with isVisible().
    static bool shown(QWidget* widget) { return widget->isVisibleTo(widget->window()); }

    testing::TempDir root_;
    std::shared_ptr<testing::ScriptedAuthenticator> authenticator_ = std::make_shared<testing::ScriptedAuthenticator>();
    std::shared_ptr<Keychain> keychain_ = std::make_shared<testing::MemoryKeychain>(authenticator_);
    std::shared_ptr<MemoryDefaults> defaults_ = std::make_shared<MemoryDefaults>();
    std::shared_ptr<ClipStore> store_;
};

TEST_F(SyncPaneTest, VisibilityAndEnabledStateFollowTheController) {
    // Passing true puts the controller in demo mode, where only the demo notice is shown.
    SyncController demo(store_, true, services());
    SyncPane demoPane(demo);
    EXPECT_TRUE(shown(demoPane.demoNotice()));
    EXPECT_FALSE(shown(demoPane.controls()));
    EXPECT_EQ(demoPane.statusLabel()->text(), "停止中");

    // Mothership profile, stopped; then starting (the build held at a gate).
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    auto gated = services();
    auto plain = makeVault();
    // The vault factory blocks until the gate is set, which holds the controller in its preparing
    // state so the disabled buttons and status text can be checked.
    gated.makeVault = [plain, opened] {
        opened.wait();
        return plain();
    };
    SyncController local(store_, false, gated);
    SyncPane pane(local);
    EXPECT_FALSE(shown(pane.demoNotice()));
    EXPECT_FALSE(shown(pane.clientBlock()));
    EXPECT_FALSE(shown(pane.mothershipBlock()));
    EXPECT_EQ(pane.startStopButton()->text(), "同期を開始");
    pane.startStopButton()->click();
    EXPECT_EQ(pane.statusLabel()->text(), "接続を準備中");
    EXPECT_FALSE(pane.startStopButton()->isEnabled());
    EXPECT_FALSE(pane.picker()->isEnabled());
    EXPECT_FALSE(pane.importButton()->isEnabled());
    gate.set_value();
    // Releasing the gate lets the start finish; the wait allows up to 60000 ms.
    ASSERT_TRUE(testing::waitUntil([&] { return local.running(); }, 60000));
    EXPECT_EQ(pane.startStopButton()->text(), "同期を停止");
    EXPECT_TRUE(pane.startStopButton()->isEnabled());
    EXPECT_TRUE(shown(pane.mothershipBlock()));
    EXPECT_EQ(pane.certificateLabel()->text(), QString::fromStdString("このPCの証明書: " + local.fingerprint()));
    EXPECT_EQ(pane.hostField()->text(), QHostInfo::localHostName());

    // Client profile without connection settings, stopped.
    defaults_->set(DesktopProfiles::selectedKey, std::string(64, 'd'));
    SyncController client(store_, false, services());
    SyncPane clientPane(client);
    EXPECT_TRUE(shown(clientPane.clientBlock()));
    EXPECT_FALSE(shown(clientPane.mothershipBlock()));
    EXPECT_FALSE(clientPane.syncNowButton()->isEnabled());
    EXPECT_TRUE(clientPane.historyButton()->isEnabled());
    // The alert shows the construction error; closing it clears the error.
    ASSERT_NE(clientPane.errorAlert(), nullptr);
    EXPECT_EQ(clientPane.errorAlert()->text(), "接続設定を読み込めません。保存済みの履歴は保持しています。");
    // Closing the alert must both clear the controller's error and drop the pane's alert pointer.
    clientPane.errorAlert()->done(QMessageBox::Cancel);
    EXPECT_FALSE(client.error());
    EXPECT_EQ(clientPane.errorAlert(), nullptr);

    // A refused switch leaves the picker on the active profile.
    client.canSwitch = [] { return false; };
    const int localIndex = clientPane.picker()->findData(QStringLiteral("local"));
    ASSERT_GE(localIndex, 0);
    clientPane.picker()->setCurrentIndex(localIndex);
    // setCurrentIndex does not emit activated, so the signal is emitted by hand to imitate a user
    // choice; with canSwitch refusing, the pane must move the picker back to the client profile.
    emit clientPane.picker()->activated(localIndex);
    EXPECT_NE(clientPane.picker()->currentData().toString(), QStringLiteral("local"));
    EXPECT_TRUE(client.isClient());
}

TEST_F(SyncPaneTest, DeviceRowsVaultAndRevocation) {
    SyncController controller(store_, false, services());
    SyncPane pane(controller);
    controller.start();
    ASSERT_TRUE(testing::waitUntil([&] { return controller.running(); }, 60000));
    // A second vault from the same keychain gives the storage key and identity the controller also
    // uses, so pairings written here appear in its registry.
    auto vault = makeVault()();
    PeerRegistry registry(root_.path(), vault->storageKey());
    const auto identity = SyncIdentity::lookup(*vault);
    const std::string hostile = "<b>Phone</b><img src=x>";
    const auto first = PairingFile::pair(registry, *identity, root_ / "a.qvpair", hostile, "127.0.0.1", 43219, false);
    // The second peer is revoked right away, so after refresh only the first should have a visible
    // row.
    const auto second = PairingFile::pair(registry, *identity, root_ / "b.qvpair", "gone", "127.0.0.1", 43219, true);
    registry.revoke(second.peerID);
    controller.refresh();

    // Rows are direct children named by peer ID; unnamed children are skipped.
    const auto rows = pane.deviceList()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    std::vector<QWidget*> live;
    for (auto* row : rows)
        if (!row->objectName().isEmpty() && shown(row)) live.push_back(row);
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0]->objectName().toStdString(), first.peerID);
    auto* name = live[0]->findChild<QLabel*>();
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    EXPECT_EQ(name->text().toStdString(), hostile);

    int asked = 0;
    bool accept = false;
    // Replaces the modal confirmation with a counter whose answer the test sets through accept.
    pane.confirm = [&](const QString&, const QString&, const QString&) {
        ++asked;
        return accept;
    };
    const auto button = [&](const QString& text) -> QPushButton* {
        for (auto* b : pane.deviceList()->findChildren<QPushButton*>())
            if (b->text() == text && shown(b)) return b;
        return nullptr;
    };
    ASSERT_TRUE(button("金庫アクセスを許可"));
    // The first click is declined, so access must stay off.
    button("金庫アクセスを許可")->click();
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(controller.peers()[0].canRequestSecrets);
    accept = true;
    button("金庫アクセスを許可")->click();
    EXPECT_TRUE(controller.peers()[0].canRequestSecrets);
    ASSERT_TRUE(testing::waitUntil([&] { return button("金庫アクセスを停止") != nullptr; }, 2000));
    // Withdrawing access skips confirmation, so the count stays at 2.
    button("金庫アクセスを停止")->click();
    EXPECT_EQ(asked, 2) << "withdrawing asks nothing";
    EXPECT_FALSE(controller.peers()[0].canRequestSecrets);

    ASSERT_TRUE(testing::waitUntil([&] { return button("接続解除") != nullptr; }, 2000));
    accept = false;
    // A declined revocation leaves the peer active; the accepted one revokes it.
    button("接続解除")->click();
    EXPECT_FALSE(controller.peers()[0].revoked);
    accept = true;
    button("接続解除")->click();
    EXPECT_TRUE(controller.peers()[0].revoked);
    // Processing pending events lets the pane rebuild the row so the disconnect button disappears.
    testing::serveEvents(50);
    EXPECT_EQ(button("接続解除"), nullptr);

    // Pairing keeps what was typed.
    pane.nameField()->setText("tablet");
    pane.hostField()->setText("my mac");
    // The attempt fails with the controller's input error, and the pane must keep both typed
    // values.
    pane.pairButton()->click();
    EXPECT_EQ(controller.error(), "端末名とPCのホスト名を入力してください");
    EXPECT_EQ(pane.nameField()->text(), "tablet");
    EXPECT_EQ(pane.hostField()->text(), "my mac");
}

}  // namespace
}  // namespace quorvel
