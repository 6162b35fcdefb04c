#pragma once
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "core/sync/sync_peer.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QVBoxLayout;

namespace quorvel {

class SyncController;

// The sync tab of the settings window: follows the controller's published fields and calls its
// operations. Every text that comes from outside (device names, statuses, errors) is plain text.
class SyncPane final : public QWidget {
    Q_OBJECT
public:
    explicit SyncPane(SyncController& controller, QWidget* parent = nullptr);

    // Asks a confirmation (title, message, accepting button); the default is a modal message box.
    std::function<bool(const QString&, const QString&, const QString&)> confirm;

    // Widgets, for the settings window's layout and for tests.
    QLabel* statusLabel() const { return status_; }
    QComboBox* picker() const { return picker_; }
    QPushButton* importButton() const { return import_; }
    QPushButton* startStopButton() const { return startStop_; }
    QPushButton* syncNowButton() const { return syncNow_; }
    QPushButton* historyButton() const { return history_; }
    QLineEdit* nameField() const { return name_; }
    QLineEdit* hostField() const { return host_; }
    QPushButton* pairButton() const { return pair_; }
    QLabel* certificateLabel() const { return certificate_; }
    QWidget* clientBlock() const { return clientBlock_; }
    QWidget* mothershipBlock() const { return mothershipBlock_; }
    QWidget* controls() const { return controls_; }
    QLabel* demoNotice() const { return demoNotice_; }
    QWidget* deviceList() const { return devices_; }
    // The open "同期設定" alert, if any.
    QMessageBox* errorAlert() const { return alert_; }

private:
    void update();
    void rebuildDevices();
    void showError();
    void grant(const SyncPeer& peer);
    void askRevoke(const SyncPeer& peer);

    SyncController& controller_;
    QLabel* status_;
    QLabel* demoNotice_;
    QWidget* controls_;
    QComboBox* picker_;
    QPushButton* import_;
    QPushButton* startStop_;
    QWidget* clientBlock_;
    QPushButton* syncNow_;
    QPushButton* history_;
    QWidget* mothershipBlock_;
    QLineEdit* name_;
    QLineEdit* host_;
    QPushButton* pair_;
    QLabel* certificate_;
    QWidget* devices_;
    QVBoxLayout* deviceLayout_;
    QMessageBox* alert_ = nullptr;
    std::optional<std::string> alertFor_;
};

}  // namespace quorvel
