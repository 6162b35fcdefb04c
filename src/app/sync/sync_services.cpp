/*
 * Builds the two sets of SyncController::Services: a demo set whose vault and client factories
 * throw, and an application set that wires the keychain vault, the Avahi advertiser, Qt file
 * dialogs, a modal confirmation box and a presence check. The presence check runs the blocking
 * authenticator on a thread-pool worker and hands its answer back through a QPromise/QFuture pair.
 * The coroutine that awaits that future suspends while the worker runs, so the calling thread is
 * not held inside the blocking call. Each service is a self-contained lambda, so the controller
 * can call any of them in any order.
 */
#include "app/sync/sync_services.h"

#include <QFileDialog>
#include <QFuture>
#include <QMessageBox>
#include <QPromise>
#include <QPushButton>
#include <QThreadPool>
#include <QCoroFuture>

#include "core/util/error.h"
#include "platform/avahi_advertiser.h"

namespace quorvel {

namespace {

// A missing authenticator is a refusal at once. An exception from authenticate is also a refusal,
// so the task always completes with true or false.
QCoro::Task<bool> verifyPresence(std::shared_ptr<Authenticator> presence, std::string reason) {
    if (!presence) co_return false;
    // QPromise is move-only, but the callable passed to the pool must be copyable. The shared_ptr
    // satisfies that and keeps the promise alive until the worker finishes with it.
    auto promise = std::make_shared<QPromise<bool>>();
    QFuture<bool> future = promise->future();
    promise->start();
    // The password dialog answers questions from any thread; the GUI keeps running meanwhile.
    QThreadPool::globalInstance()->start([promise, presence, reason] {
        bool ok = false;
        try {
            // A fresh context for each fetch: every protected fetch asks.
            AuthenticationContext context(reason, std::chrono::minutes(1));
            ok = presence->authenticate(context) == AuthenticationOutcome::success;
        } catch (const std::exception&) {
            ok = false;
        }
        // The result is added before finish, so when the awaiting coroutine resumes,
        // future.result() has a value to return.
        promise->addResult(ok);
        promise->finish();
    });
    co_await future;
    co_return future.result();
}

}  // namespace

// Only defaults, makeVault and makeClient are assigned here. Any attempt to build a vault or a
// client throws the storage error instead of returning an object.
SyncController::Services demoSyncServices() {
    SyncController::Services services;
    services.defaults = std::make_shared<MemoryDefaults>();
    const auto refuse = [] { return PasteError::storage("デモでは実データの同期を開始しません。"); };
    services.makeVault = [refuse]() -> std::shared_ptr<KeychainVault> { throw refuse(); };
    services.makeClient = [refuse](const PairingTicket&) -> std::shared_ptr<DesktopClient> { throw refuse(); };
    return services;
}

// Each factory captures its own argument, so every vault made later shares the one keychain, and
// every presence check goes through the one authenticator.
SyncController::Services applicationSyncServices(std::filesystem::path root, std::shared_ptr<Defaults> defaults,
                                                 std::shared_ptr<Keychain> keychain,
                                                 std::shared_ptr<Authenticator> presence) {
    SyncController::Services services;
    services.root = std::move(root);
    services.defaults = std::move(defaults);
    services.makeVault = [keychain] { return std::make_shared<KeychainVault>(keychain); };
    services.makeAdvertiser = [] { return std::make_shared<AvahiAdvertiser>(); };
    services.chooseSavePath = [](const std::string& proposed,
                                 const std::string& message) -> std::optional<std::filesystem::path> {
        QFileDialog dialog(nullptr, QString::fromStdString(message));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // Never replaced: the controller refuses an existing file itself.
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        dialog.selectFile(QString::fromStdString(proposed));
        // Cancelling the dialog, or accepting it with no file selected, yields nullopt. Otherwise
        // the first selected path is returned.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        return std::filesystem::path(dialog.selectedFiles().first().toStdString());
    };
    services.chooseOpenPath = []() -> std::optional<std::filesystem::path> {
        // The filter offers only .qvpair files. A cancelled dialog returns an empty string, which
        // becomes nullopt.
        const QString file = QFileDialog::getOpenFileName(nullptr, {}, {}, QStringLiteral("接続設定 (*.qvpair)"));
        if (file.isEmpty()) return std::nullopt;
        return std::filesystem::path(file.toStdString());
    };
    services.confirm = [](const std::string& message, const std::string& details, const std::string& accept) {
        QMessageBox box;
        box.setTextFormat(Qt::PlainText);
        box.setText(QString::fromStdString(message));
        // The details quote the file's host and certificate: plain text.
        box.setInformativeText(QString::fromStdString(details).toHtmlEscaped().replace('\n', QStringLiteral("<br>")));
        auto* yes = box.addButton(QString::fromStdString(accept), QMessageBox::AcceptRole);
        box.addButton(QStringLiteral("キャンセル"), QMessageBox::RejectRole);
        box.exec();
        // Only the accepting button counts as yes. Cancel, or closing the box by other means,
        // returns false.
        return box.clickedButton() == yes;
    };
    services.authenticate = [presence](std::string reason) { return verifyPresence(presence, std::move(reason)); };
    return services;
}

}  // namespace quorvel
