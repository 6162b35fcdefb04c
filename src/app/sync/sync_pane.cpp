/*
 * Builds the sync settings pane over a SyncController. The constructor lays out the widgets and
 * wires each button to a controller call. Every `changed` signal reruns update(), which rebuilds
 * the picker, visibility, enabled states, device rows and the error alert from the controller's
 * getters. The pane keeps no sync state of its own beyond the open alert and the error it shows.
 * Device row buttons capture their peer by value, so they act on the peer as it was when update()
 * last built the rows.
 */
#include "app/sync/sync_pane.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHostInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/sync/sync_controller.h"
#include "app/sync/sync_texts.h"

namespace quorvel {

namespace {

// Plain text format so device names and other shown strings are never read as rich text or markup.
QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setText(text);
    return label;
}

// Shrinks the inherited point size to 85%, e.g. 12 pt becomes 10.2 pt; a dimmed caption takes the
// palette's placeholder colour.
QLabel* caption(const QString& text, QWidget* parent, bool dimmed) {
    auto* label = plainLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    if (dimmed) label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

}  // namespace

SyncPane::SyncPane(SyncController& controller, QWidget* parent) : QWidget(parent), controller_(controller) {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->setAlignment(Qt::AlignTop | Qt::AlignLeft);

    auto* header = new QHBoxLayout;
    auto* title = plainLabel(QStringLiteral("端末間同期"), this);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    // Starts empty and is filled by update(); no word wrap keeps it on the header line beside the
    // title.
    status_ = caption({}, this, true);
    status_->setWordWrap(false);
    header->addWidget(title);
    header->addStretch();
    header->addWidget(status_);
    layout->addLayout(header);

    // update() shows this notice only in demo mode and hides the whole controls block then, so a
    // demo offers no sync actions.
    demoNotice_ = caption(QStringLiteral("デモでは実データの同期を開始しません。"), this, false);
    layout->addWidget(demoNotice_);

    controls_ = new QWidget(this);
    auto* controls = new QVBoxLayout(controls_);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(12);
    auto* pickerRow = new QHBoxLayout;
    pickerRow->addWidget(plainLabel(QStringLiteral("母艦と接続先"), controls_));
    picker_ = new QComboBox(controls_);
    pickerRow->addWidget(picker_, 1);
    controls->addLayout(pickerRow);
    import_ = new QPushButton(QStringLiteral("別の母艦への接続設定を読み込む"), controls_);
    controls->addWidget(import_);
    controls->addWidget(caption(QString::fromUtf8(SyncTexts::whichMothership), controls_, true));
    startStop_ = new QPushButton(controls_);
    controls->addWidget(startStop_);

    // Shown only while the controller is a client, i.e. a profile other than local is selected.
    clientBlock_ = new QWidget(controls_);
    auto* client = new QVBoxLayout(clientBlock_);
    client->setContentsMargins(0, 0, 0, 0);
    syncNow_ = new QPushButton(QStringLiteral("いま同期する"), clientBlock_);
    history_ = new QPushButton(QString::fromUtf8(SyncTexts::addOriginalHistory), clientBlock_);
    client->addWidget(syncNow_);
    client->addWidget(history_);
    client->addWidget(caption(QStringLiteral("両方のPCで追加・編集できます。同じ内容への変更が衝突した場合は、競合コピーを残します。API金庫の元データは、それぞれの保存元PCに残ります。"),
                              clientBlock_, false));
    controls->addWidget(clientBlock_);

    // Shown only when running as the mothership: pairing needs the listening server.
    mothershipBlock_ = new QWidget(controls_);
    auto* mothership = new QVBoxLayout(mothershipBlock_);
    mothership->setContentsMargins(0, 0, 0, 0);
    name_ = new QLineEdit(mothershipBlock_);
    name_->setPlaceholderText(QStringLiteral("接続する端末の名前"));
    host_ = new QLineEdit(mothershipBlock_);
    host_->setPlaceholderText(QString::fromUtf8(SyncTexts::hostPlaceholder));
    // Prefilled with this machine's host name; whatever the field holds is passed unchanged to
    // pair().
    host_->setText(QHostInfo::localHostName());
    pair_ = new QPushButton(QStringLiteral("端末用の接続設定を保存"), mothershipBlock_);
    certificate_ = plainLabel({}, mothershipBlock_);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(9);
    certificate_->setFont(mono);
    certificate_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    devices_ = new QWidget(mothershipBlock_);
    deviceLayout_ = new QVBoxLayout(devices_);
    deviceLayout_->setContentsMargins(0, 0, 0, 0);
    mothership->addWidget(name_);
    mothership->addWidget(host_);
    mothership->addWidget(pair_);
    mothership->addWidget(caption(QStringLiteral("初期設定ではAPI金庫の名前だけを共有します。本文へのアクセスは許可しません。"),
                                  mothershipBlock_, true));
    mothership->addWidget(certificate_);
    mothership->addWidget(devices_);
    controls->addWidget(mothershipBlock_);
    layout->addWidget(controls_);

    // Returns true only when the accepting button was clicked; Cancel or closing the box returns
    // false. The revoke label alone gets the destructive role.
    confirm = [this](const QString& title, const QString& message, const QString& button) {
        QMessageBox box(this);
        box.setTextFormat(Qt::PlainText);
        box.setText(title);
        box.setInformativeText(message);
        auto* accept = box.addButton(button, button == QStringLiteral("接続解除") ? QMessageBox::DestructiveRole
                                                                                 : QMessageBox::AcceptRole);
        box.addButton(QMessageBox::Cancel);
        box.exec();
        return box.clickedButton() == accept;
    };

    // Item data holds the profile id set in update(); activated fires on user picks, not on the
    // programmatic index changes update() makes.
    connect(picker_, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        const QString id = picker_->itemData(index).toString();
        controller_.choose(id.toStdString());
        update();  // a refused choice shows the unchanged profile again
    });
    connect(import_, &QPushButton::clicked, this, [this] { controller_.importConnection(); });
    // Chooses by running() at click time; update() disables the button while starting, so a start
    // cannot be requested twice.
    connect(startStop_, &QPushButton::clicked, this, [this] {
        if (controller_.running())
            controller_.stop();
        else
            controller_.start();
    });
    connect(syncNow_, &QPushButton::clicked, this, [this] { controller_.synchronize(); });
    connect(history_, &QPushButton::clicked, this, [this] { controller_.importOriginalHistory(); });
    connect(pair_, &QPushButton::clicked, this,
            [this] { controller_.pair(name_->text().toStdString(), host_->text().toStdString()); });
    // Every published change redraws the whole pane.
    connect(&controller_, &SyncController::changed, this, &SyncPane::update);
    update();
}

void SyncPane::update() {
    const auto& c = controller_;
    status_->setText(QString::fromStdString(c.status()));
    demoNotice_->setVisible(c.demo());
    controls_->setVisible(!c.demo());
    {
        // Blocks the combo's signals while it is cleared and refilled. If the current profile id
        // is not among the choices, findData gives -1 and nothing is selected.
        const QSignalBlocker block(picker_);
        picker_->clear();
        for (const auto& choice : c.profiles())
            picker_->addItem(QString::fromStdString(choice.name), QString::fromStdString(choice.id));
        picker_->setCurrentIndex(picker_->findData(QString::fromStdString(c.profileID())));
    }
    // While starting or mid-pass, switching or importing a profile is disabled so the active
    // replica is not replaced under a running pass.
    const bool busy = c.starting() || c.synchronizing();
    picker_->setEnabled(!busy);
    import_->setEnabled(!busy);
    startStop_->setText(c.running() ? QStringLiteral("同期を停止") : QStringLiteral("同期を開始"));
    startStop_->setEnabled(!c.starting());
    clientBlock_->setVisible(c.isClient());
    // A manual pass needs a running client with no pass in flight; history import only needs no
    // pass in flight.
    syncNow_->setEnabled(c.running() && !c.synchronizing());
    history_->setEnabled(!c.synchronizing());
    mothershipBlock_->setVisible(c.running() && !c.isClient());
    // The fingerprint is empty until the mothership's identity is built, leaving just the prefix.
    certificate_->setText(QString::fromUtf8(SyncTexts::certificatePrefix) + QString::fromStdString(c.fingerprint()));
    rebuildDevices();
    showError();
}

// Discards every row and recreates one per non-revoked peer, so rows always mirror the latest
// peers().
void SyncPane::rebuildDevices() {
    while (auto* item = deviceLayout_->takeAt(0)) {
        if (auto* widget = item->widget()) {
            widget->hide();  // deleted later: its button may be the one being clicked
            widget->deleteLater();
        }
        delete item;
    }
    for (const SyncPeer& peer : controller_.peers()) {
        if (peer.revoked) continue;
        auto* row = new QWidget(devices_);
        row->setObjectName(QString::fromStdString(peer.id));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(plainLabel(QString::fromStdString(peer.name), row));
        layout->addStretch();
        auto* vault = new QPushButton(peer.canRequestSecrets ? QStringLiteral("金庫アクセスを停止")
                                                             : QStringLiteral("金庫アクセスを許可"),
                                      row);
        auto* revoke = new QPushButton(QStringLiteral("接続解除"), row);
        layout->addWidget(vault);
        layout->addWidget(revoke);
        // Stopping vault access takes effect at once; granting it goes through a confirmation
        // first.
        connect(vault, &QPushButton::clicked, this, [this, peer] {
            if (peer.canRequestSecrets)
                controller_.setVaultAccess(peer, false);
            else
                grant(peer);
        });
        connect(revoke, &QPushButton::clicked, this, [this, peer] { askRevoke(peer); });
        deviceLayout_->addWidget(row);
    }
}

void SyncPane::grant(const SyncPeer& peer) {
    if (confirm(QStringLiteral("この端末にAPI金庫の取得を許可しますか"),
                QString::fromUtf8(SyncTexts::grantVaultMessage),
                QStringLiteral("この端末に許可する")))
        controller_.setVaultAccess(peer, true);
}

void SyncPane::askRevoke(const SyncPeer& peer) {
    if (confirm(QStringLiteral("この端末の接続を解除しますか"), {}, QStringLiteral("接続解除"))) controller_.revoke(peer);
}

// Keeps at most one alert. No error closes it, the same error leaves it alone, and a new error
// reuses the open box with new text.
void SyncPane::showError() {
    const auto error = controller_.error();
    if (!error) {
        if (alert_) alert_->close();
        return;
    }
    if (alert_ && alertFor_ == error) return;
    if (!alert_) {
        alert_ = new QMessageBox(this);
        // The box deletes itself when closed; the finished handler drops the pointer so it is
        // never used afterwards.
        alert_->setAttribute(Qt::WA_DeleteOnClose);
        alert_->setWindowTitle(QStringLiteral("同期設定"));
        alert_->setTextFormat(Qt::PlainText);
        alert_->addButton(QStringLiteral("閉じる"), QMessageBox::RejectRole);
        // Closing the alert by any route clears the controller's error, so the next error opens a
        // fresh box.
        connect(alert_, &QMessageBox::finished, this, [this] {
            alert_ = nullptr;
            alertFor_.reset();
            controller_.clearError();
        });
    }
    alertFor_ = error;
    alert_->setText(QString::fromStdString(*error));  // plain text: errors may carry a peer's words
    alert_->open();
}

}  // namespace quorvel
