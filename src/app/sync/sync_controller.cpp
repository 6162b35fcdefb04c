/*
 * Drives sync in one of two roles. A client owns a DesktopReplica and runs timed passes against a
 * mothership. A mothership builds a PeerRegistry and SyncIdentity on a worker thread, then runs a
 * SyncServer. Counters guard against stale completions: generation_ is bumped by stop(), pass_ by
 * each pass, a timeout or a history import, and searchGeneration_ by each search or switch. Late
 * results whose captured number no longer matches are dropped. Worker threads reach the controller
 * only through the shared Mailbox, whose target is cleared under its mutex on destruction. Every
 * state change ends in publish(), which emits changed().
 */
#include "app/sync/sync_controller.h"

#include <QCoroCore>
#include <QFuture>
#include <QMetaObject>
#include <QPromise>
#include <QThreadPool>
#include <QTextBoundaryFinder>

#include <thread>

#include "core/host/pairing_file.h"
#include "core/host/sync_responder.h"
#include "app/sync/connection_file.h"
#include "app/sync/sync_texts.h"
#include "core/util/error.h"
#include "core/util/json.h"
#include "core/util/text.h"
#include "platform/qt_image_codec.h"

namespace quorvel {

namespace {

const char* const kStopped = "停止中";
const char* const kPreparing = "接続を準備中";
const char* const kStartFailed = "同期を開始できません。ほかのQuorvelが接続を使用していないか確認してください。";
const char* const kInterrupted = "同期が中断しました。変更は保持しています。";

}  // namespace

SyncController::SyncController(std::shared_ptr<ClipStore> store, bool demo, Services services, QObject* parent)
    : QObject(parent), store_(std::move(store)), demo_(demo), services_(std::move(services)),
      mailbox_(std::make_shared<Mailbox>()) {
    // Background threads find the controller only through this pointer, read under the mailbox
    // mutex.
    mailbox_->target = this;
    // The interval is given in milliseconds.
    syncTimer_.setInterval(static_cast<int>(services_.interval.count()));
    connect(&syncTimer_, &QTimer::timeout, this, [this] { synchronize(); });
    passTimer_.setSingleShot(true);
    searchTimer_.setSingleShot(true);
    connect(&searchTimer_, &QTimer::timeout, this, [this] { runPendingSearch(); });
    // A demo offers only the local profile and never builds a replica.
    if (demo_) {
        profiles_ = {DesktopHostChoice{std::string(DesktopProfiles::localID), std::string(DesktopProfiles::localName)}};
        return;
    }
    const DesktopProfiles profiles = profilesRegistry();
    profiles_ = profiles.choices();
    profileID_ = profiles.selectedID();
    // When the selected profile is not a client one, no replica is made here.
    if (!isClient()) return;
    try {
        adoptReplica(makeReplica(store_, profiles.ticket(profileID_)));
    } catch (const std::exception&) {
        // Without a replica, start() asks for connection settings instead of syncing.
        replica_.reset();
        error_ = "接続設定を読み込めません。保存済みの履歴は保持しています。";
    }
}

SyncController::~SyncController() {
    {
        // After this, a worker that takes the lock sees a null target and posts nothing. A worker
        // already holding the lock finishes its post first, and Qt drops queued calls to a
        // destroyed object.
        const std::lock_guard lock(mailbox_->mutex);
        mailbox_->target = nullptr;
    }
    syncTimer_.stop();
    passTimer_.stop();
    if (replica_) replica_->stop();
    if (server_) server_->stop();
}

std::shared_ptr<DesktopReplica> SyncController::makeReplica(std::shared_ptr<ClipStore> store,
                                                            const PairingTicket& ticket) const {
    // A test hook can supply the client; otherwise one is built from the ticket.
    auto client = services_.makeClient ? services_.makeClient(ticket) : std::make_shared<DesktopClient>(ticket);
    return std::make_shared<DesktopReplica>(std::move(store), std::move(client),
                                            services_.clock ? *services_.clock : Clock::system());
}

void SyncController::adoptReplica(std::shared_ptr<DesktopReplica> replica) {
    replica_ = std::move(replica);
    // Notes belong to one replica, so they restart with each new one.
    passNotes_.clear();
    standingNotes_.clear();
    if (!replica_) return;
    // The replica may outlive the controller, so its callbacks check the QPointer first.
    QPointer<SyncController> self(this);
    replica_->onChange = [self] {
        if (self && self->onChange) self->onChange();
    };
    replica_->onDictionaryChange = [self] {
        if (self && self->onDictionaryChange) self->onDictionaryChange();
    };
    // A refusal is reported once by the replica, so the alert comes once per cause; a replica given
    // up is no longer heard.
    DesktopReplica* source = replica_.get();
    // source is compared with the current replica so that signals from a replica already replaced
    // are ignored.
    connect(source, &DesktopReplica::refused, this, [this, source](const QString&, const QString& description) {
        if (source == replica_.get()) setError(description.toStdString());
    });
    connect(source, &DesktopReplica::note, this, [this, source](const QString& text) {
        if (source == replica_.get()) passNotes_.push_back(text.toStdString());
    });
    // A long first pull says how far it has come; the end of the pass replaces the line as usual.
    connect(source, &DesktopReplica::pulled, this, [this, source](qint64 records) {
        if (source != replica_.get() || !synchronizing_) return;
        // For example, 1200 records received shows the progress status with 1200 appended, until
        // the pass ends.
        status_ = "同期しています · " + std::to_string(records) + "件を受信";
        publish();
    });
}

DesktopProfiles SyncController::profilesRegistry() const {
    return DesktopProfiles(services_.root, services_.defaults, services_.makeVault);
}

void SyncController::publish() { emit changed(); }

void SyncController::setError(std::string text) {
    error_ = std::move(text);
    publish();
}

void SyncController::clearError() {
    // publish is skipped when there was no error to clear.
    if (!error_) return;
    error_.reset();
    publish();
}

std::string SyncController::roleLabel() const {
    if (!isClient()) return std::string(SyncTexts::mothershipRole);
    for (const auto& choice : profiles_)
        if (choice.id == profileID_) return choice.name;
    // This fallback applies when the selected id is not among the listed choices.
    return "母艦へ接続";
}

void SyncController::start() {
    // Repeated start requests are ignored while a start is pending or running.
    if (demo_ || running_ || starting_) return;
    starting_ = true;
    status_ = kPreparing;
    publish();
    if (isClient()) {
        starting_ = false;
        if (!replica_) {
            setError("接続設定を読み込んでください。");
            return;
        }
        running_ = true;
        // Sync is marked as enabled in the saved settings.
        services_.defaults->set(enabledKey, true);
        publish();
        synchronize();
        syncTimer_.start();
        return;
    }
    // The generation is captured so that a build finishing after stop() or a switch is dropped in
    // finishBuild.
    const std::uint64_t generation = generation_;
    auto store = store_;
    auto root = services_.root;
    auto makeVault = services_.makeVault;
    // A weak pointer, so the detached thread never keeps the mailbox alive; if it has expired, the
    // result is discarded.
    std::weak_ptr<Mailbox> mailbox = mailbox_;
    // The keychain read and a first identity can take seconds: built off the GUI thread.
    std::thread([generation, store, root, makeVault, mailbox] {
        Built built;
        try {
            auto vault = makeVault();
            built.registry = std::make_shared<PeerRegistry>(root, vault->storageKey());
            built.identity = std::make_shared<SyncIdentity>(*vault);
        } catch (const std::exception& error) {
            built = Built{};
            built.failure = error.what();
            // An empty what() is replaced so that a non-empty failure always means the build
            // failed.
            if (built.failure.empty()) built.failure = "failed";
        }
        const auto box = mailbox.lock();
        if (!box) return;
        const std::lock_guard lock(box->mutex);
        if (!box->target) return;
        auto* controller = static_cast<SyncController*>(box->target);
        // finishBuild runs on the controller's thread, not on this worker.
        QMetaObject::invokeMethod(
            controller, [controller, generation, store, built] { controller->finishBuild(generation, store, built); },
            Qt::QueuedConnection);
    }).detach();
}

void SyncController::failStart(std::uint64_t generation) {
    // Failures from an earlier generation are ignored.
    if (generation != generation_) return;
    starting_ = false;
    status_ = kStopped;
    setError(kStartFailed);
}

void SyncController::finishBuild(std::uint64_t generation, std::shared_ptr<ClipStore> store, Built built) {
    if (!built.failure.empty()) return failStart(generation);
    // A build is also dropped when the start was cancelled or the profile has since switched to a
    // client one.
    if (generation != generation_ || !starting_ || isClient()) return;
    registry_ = built.registry;
    identity_ = built.identity;
    fingerprint_ = identity_->fingerprint();
    auto responder = std::make_shared<SyncResponder>(store, registry_, std::make_shared<QtImageCodec>());
    std::weak_ptr<Mailbox> mailbox = mailbox_;
    // The same mailbox pattern as in start(), used for server callbacks that may arrive from other
    // threads.
    const auto post = [mailbox](std::function<void(SyncController*)> action) {
        const auto box = mailbox.lock();
        if (!box) return;
        const std::lock_guard lock(box->mutex);
        if (!box->target) return;
        auto* controller = static_cast<SyncController*>(box->target);
        QMetaObject::invokeMethod(controller, [controller, action] { action(controller); }, Qt::QueuedConnection);
    };
    responder->dictionaryChanged = [post] {
        post([](SyncController* controller) {
            if (controller->onDictionaryChange) controller->onDictionaryChange();
        });
    };
    auto advertiser = services_.makeAdvertiser ? services_.makeAdvertiser() : nullptr;
    auto server = std::make_unique<SyncServer>(responder, *identity_, services_.serverOptions, advertiser);
    // The listener's state reaches listenerReport together with this generation.
    server->stateChanged = [post, generation](bool ready) {
        post([generation, ready](SyncController* controller) { controller->listenerReport(generation, ready); });
    };
    try {
        server->start();
    } catch (const std::exception&) {
        return failStart(generation);
    }
    // The server is kept only after it started; on failure it is destroyed here.
    server_ = std::move(server);
    try {
        peers_ = registry_->peers();
    } catch (const std::exception&) {
        // A listening server behind a "stopped" status would serve unseen: end it with the start.
        server_->stop();
        server_.reset();
        return failStart(generation);
    }
    // running_ is not set yet: it waits for the listener to report ready.
    services_.defaults->set(enabledKey, true);
    publish();
}

void SyncController::listenerReport(std::uint64_t generation, bool ready) {
    if (generation != generation_ || !server_) return;
    // A listener that is not ready leaves the controller stopped, with starting_ cleared either
    // way.
    running_ = ready;
    starting_ = false;
    status_ = ready ? "接続待機中 · TLS 1.3" : "同期を開始できませんでした";
    publish();
}

void SyncController::synchronize() {
    // Only one pass at a time, and only for a running client.
    if (synchronizing_ || !replica_ || !running_) return;
    synchronizing_ = true;
    status_ = "同期しています";
    passNotes_.clear();
    publish();
    const std::uint64_t generation = generation_;
    // The pass number ties this pass to its timer and to its completion.
    const std::uint64_t pass = ++pass_;
    auto replica = replica_;
    // Removes the previous pass's timeout lambda so that only this pass can time out.
    passTimer_.disconnect(this);
    connect(&passTimer_, &QTimer::timeout, this, [this, pass] { passTimedOut(pass); });
    passTimer_.start(static_cast<int>(services_.passBound.count()));
    QCoro::connect(runPass(replica), this, [this, generation, pass, replica](PassOutcome outcome) {
        // pass_ moved on, through a timeout or a history import, so this result is stale and
        // dropped.
        if (pass != pass_) return;
        passTimer_.stop();
        synchronizing_ = false;
        // Overtaken by stop() or a switch: the stopped status stands and nothing changed for anyone.
        if (generation != generation_ || !replica->active || replica != replica_) return publish();
        if (outcome.ok) {
            std::optional<std::string> news;
            // news is the last note of this pass that the previous pass did not also report. For
            // example, previous {A} and now {A, B} shows B; if the next pass again has {A, B},
            // nothing new is shown.
            for (const std::string& note : passNotes_)
                if (!standingNotes_.count(note)) news = note;
            standingNotes_ = {passNotes_.begin(), passNotes_.end()};
            // Priority: a new note, then pending uploads, then kept conflicts, then plain success.
            if (news)
                status_ = *news;
            else if (replica->pendingCount() >= 1)
                status_ = "未送信 " + std::to_string(replica->pendingCount()) + "件 · 次の同期で反映";
            else if (replica->conflicts > 0)
                status_ = "同期済み · 競合コピー " + std::to_string(replica->conflicts) + "件を保持";
            else
                status_ = "同期済み · 変更は両方のPCから反映されます";
            publish();
            if (onChange) onChange();
            return;
        }
        // A cancelled pass keeps the status already set by stop() or by the timeout.
        if (!outcome.cancelled) status_ = outcome.message;
        publish();
    });
}

void SyncController::passTimedOut(std::uint64_t pass) {
    if (pass != pass_ || !synchronizing_) return;
    // Cancels the hung pass; its end then finds a new pass number and is dropped.
    ++pass_;
    if (replica_) replica_->stop();
    synchronizing_ = false;
    status_ = kInterrupted;
    publish();
}

// Turns every outcome into a value, so the completion handler never receives an exception.
QCoro::Task<SyncController::PassOutcome> SyncController::runPass(std::shared_ptr<DesktopReplica> replica) {
    PassOutcome outcome;
    try {
        co_await replica->sync();
        outcome.ok = true;
    } catch (const DesktopCancelled&) {
        outcome.cancelled = true;
    } catch (const std::exception& error) {
        outcome.message = error.what();
    }
    co_return outcome;
}

// A failed search yields an empty list.
QCoro::Task<std::vector<std::string>> SyncController::runSearch(std::shared_ptr<DesktopReplica> replica,
                                                                  std::string query) {
    try {
        co_return co_await replica->search(std::move(query));
    } catch (const std::exception&) {
        co_return std::vector<std::string>{};
    }
}

void SyncController::search(const std::string& query) {
    // Each call invalidates earlier searches, clears the shown results at once and restarts the
    // delay; a blank query stops there.
    ++searchGeneration_;
    searchTimer_.stop();
    if (onSearch) onSearch({});
    if (!replica_ || QString::fromStdString(query).trimmed().isEmpty()) return;
    pendingQuery_ = query;
    searchTimer_.start(static_cast<int>(services_.searchDelay.count()));
}

void SyncController::runPendingSearch() {
    if (!replica_) return;
    const std::uint64_t generation = searchGeneration_;
    // The generation is captured when the delayed search actually runs.
    QCoro::connect(runSearch(replica_, pendingQuery_), this, [this, generation](std::vector<std::string> ids) {
        if (generation != searchGeneration_) return;  // a newer search or a switch overtook this one
        if (onChange) onChange();
        if (onSearch) onSearch(ids);
    });
}

void SyncController::stop() {
    // Invalidates pending builds, listener reports and pass completions from before.
    ++generation_;
    if (server_) {
        server_->stop();
        server_.reset();
    }
    syncTimer_.stop();
    // The replica is stopped only when a pass is in flight.
    if (replica_ && synchronizing_) replica_->stop();
    running_ = false;
    starting_ = false;
    status_ = kStopped;
    // Sync is marked as disabled in the saved settings.
    services_.defaults->set(enabledKey, false);
    publish();
}

void SyncController::refresh() {
    // With no registry (a client profile, or before the first start), the device list is empty.
    if (!registry_) {
        peers_.clear();
    } else {
        peers_ = registry_->peers();
    }
    publish();
}

}  // namespace quorvel

namespace quorvel {

// Walks grapheme clusters, keeping at most 40 and at most maxFileSafeBytes bytes, and stops before
// a cluster that would pass the byte limit, so none is ever split. A cluster whose first code unit
// is a control character, DEL, slash, colon, backslash, NEL or a line or paragraph separator
// becomes a single underscore.
std::string SyncController::fileSafe(const std::string& name) {
    const QString text = QString::fromStdString(name);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    std::string result;
    int characters = 0;
    qsizetype from = 0;
    for (qsizetype to = graphemes.toNextBoundary(); to != -1 && characters < 40; to = graphemes.toNextBoundary()) {
        const QString cluster = text.mid(from, to - from);
        from = to;
        // Guards against an empty cluster before reading its first unit.
        const char16_t first = cluster.isEmpty() ? 0 : cluster.at(0).unicode();
        const bool replaced = first < 0x20 || first == 0x7F || first == u'/' || first == u':' || first == u'\\' ||
                              first == 0x85 || first == 0x2028 || first == 0x2029;
        const std::string piece = replaced ? std::string("_") : cluster.toStdString();
        if (result.size() + piece.size() > maxFileSafeBytes) break;
        result += piece;
        ++characters;
    }
    return result;
}

void SyncController::pair(const std::string& name, const std::string& host) {
    // Pairing needs a listening mothership with its registry and identity in place.
    if (!running_ || !registry_ || !identity_ || !server_) return;
    const std::string trimmedName = QString::fromStdString(name).trimmed().toStdString();
    const std::string trimmedHost = QString::fromStdString(host).trimmed().toStdString();
    // Names must not be blank, and the host must contain neither a slash nor a space.
    if (trimmedName.empty() || trimmedHost.empty() || trimmedHost.find_first_of("/ ") != std::string::npos)
        return setError(std::string(SyncTexts::pairingNeedsNames));
    if (!services_.chooseSavePath) return;
    const auto path = services_.chooseSavePath(
        "Quorvel-" + fileSafe(trimmedName) + "用.qvpair",
        "このファイルを、接続する端末だけに渡してください。APIキーの本文は含みませんが、通常履歴への接続権限を持ちます。");
    if (!path || path->empty()) return;
    try {
        std::error_code ignored;
        // symlink_status does not follow links, so a dangling symlink counts as existing. A failed
        // check gives a status other than not_found, so it also refuses.
        if (std::filesystem::symlink_status(*path, ignored).type() != std::filesystem::file_type::not_found)
            throw PasteError::storage("既存ファイルを上書きせず、新しい名前で保存してください");
        PairingFile::pair(*registry_, *identity_, *path, trimmedName, trimmedHost, server_->port(), false);
        peers_ = registry_->peers();
        status_ = "接続設定を保存しました · 本文の金庫アクセスは無効";
        publish();
    } catch (const std::exception& error) {
        setError(error.what());
    }
}

// Applies one registry change and then reloads the device list. Any exception shows the given
// failure text and leaves peers_ as it was.
void SyncController::changeDevice(const std::function<void(PeerRegistry&)>& change, const char* failure) {
    if (!registry_) {
        peers_.clear();
        return publish();
    }
    try {
        change(*registry_);
        peers_ = registry_->peers();
        publish();
    } catch (const std::exception&) {
        setError(failure);
    }
}

void SyncController::setVaultAccess(const SyncPeer& peer, bool enabled) {
    changeDevice([&](PeerRegistry& registry) { registry.setVaultAccess(peer.id, enabled); },
                 "金庫アクセスの設定を保存できませんでした");
}

void SyncController::revoke(const SyncPeer& peer) {
    changeDevice(
        [&](PeerRegistry& registry) {
            // Revoking an unknown id throws; the message shown is the failure text passed to
            // changeDevice.
            if (!registry.revoke(peer.id)) throw PasteError::storage("端末が見つかりません");
        },
        "端末の接続を解除できませんでした");
}

}  // namespace quorvel

namespace quorvel {

void SyncController::choose(const std::string& id) {
    // No switch to the same profile or during a pass.
    if (demo_ || id == profileID_ || synchronizing_) return;
    if (canSwitch && !canSwitch()) return;
    const DesktopProfiles profiles = profilesRegistry();
    std::shared_ptr<ClipStore> store;
    std::shared_ptr<DesktopReplica> replica;
    try {
        // The new store and replica are built before anything is torn down, so a failure leaves
        // the current profile untouched.
        store = profiles.open(id, services_.makeVault());
        if (id != DesktopProfiles::localID) {
            replica = makeReplica(store, profiles.ticket(id));
        }
    } catch (const std::exception&) {
        return setError("切り替えできません。元の保存先はそのまま保持しています。");
    }
    const bool wasRunning = running_;
    // stop() bumps the generation, and the old replica is then marked inactive and stopped, so any
    // completion it still delivers is ignored.
    stop();
    if (replica_) {
        replica_->active = false;
        replica_->stop();
    }
    // Results of any pending search belonged to the old replica.
    ++searchGeneration_;
    searchTimer_.stop();
    registry_.reset();
    identity_.reset();
    peers_.clear();
    fingerprint_.clear();
    store_ = store;
    adoptReplica(std::move(replica));
    profileID_ = id;
    services_.defaults->set(DesktopProfiles::selectedKey, id);
    publish();
    if (onStoreChange) onStoreChange(store);
    // Sync restarts, in the new profile's role, only if it was running before.
    if (wasRunning) start();
}

void SyncController::importConnection() {
    if (demo_ || synchronizing_) return;
    if (canSwitch && !canSwitch()) return;
    if (!services_.chooseOpenPath) return;
    const auto path = services_.chooseOpenPath();
    if (!path || path->empty()) return;
    PairingTicket ticket;
    try {
        // Size-limited read, then parse, then the desktop ticket's own checks; any failure shows
        // the same format error.
        ticket = PairingTicket::fromJson(Json::parse(ConnectionFile::read(*path)));
        ticket.validateDesktop();
    } catch (const std::exception&) {
        return setError("接続設定ファイルの形式を確認してください。");
    }
    // Read-only: loading another machine's file must not create this machine's identity.
    std::optional<std::string> own = identity_ ? std::optional(identity_->fingerprint()) : std::nullopt;
    if (!own) {
        try {
            if (const auto found = SyncIdentity::lookup(*services_.makeVault())) own = found->fingerprint();
        } catch (const std::exception&) {
        }
    }
    // Compared case-insensitively, so a ticket for this machine's own certificate is refused.
    if (own && Text::lower(*own) == Text::lower(ticket.certificateSHA256))
        return setError(std::string(SyncTexts::ownTicketChooseAnother));
    const std::string details =
        "接続先: " + ticket.host + "\n証明書: " + ticket.certificateSHA256 + std::string(SyncTexts::registerDetailsAfter);
    if (!services_.confirm || !services_.confirm("接続先のPCを母艦として登録しますか？", details, "登録")) return;
    // starting_ stays set while connecting, and start() ignores calls until it is cleared.
    starting_ = true;
    publish();
    // The coroutine runs on its own; its outcome arrives as status or error changes.
    connectTo(std::move(ticket));
}

QCoro::Task<void> SyncController::connectTo(PairingTicket ticket) {
    QPointer<SyncController> self(this);
    auto client = services_.makeClient ? services_.makeClient(ticket) : std::make_shared<DesktopClient>(ticket);
    const DesktopProfiles profiles = profilesRegistry();
    // The ping and the registration block: off the GUI thread.
    auto promise = std::make_shared<QPromise<std::string>>();
    QFuture<std::string> future = promise->future();
    promise->start();
    // The ping and the registration run on a pool thread. A failed ping or any exception leaves
    // the id empty, which is read as failure.
    QThreadPool::globalInstance()->start([promise, client, profiles, ticket] {
        std::string id;
        try {
            if (client->request("ping").ok) id = profiles.registerTicket(ticket);
        } catch (const std::exception&) {
            id.clear();
        }
        promise->addResult(id);
        promise->finish();
    });
    co_await future;
    const std::string outcome = future.result();
    // The controller may have been destroyed while the thread ran.
    if (!self) co_return;
    if (outcome.empty()) {
        starting_ = false;
        setError(SyncTexts::cannotConnect(ticket.port));
        co_return;
    }
    // The profile list is reloaded so that choose() finds the newly registered profile.
    profiles_ = profilesRegistry().choices();
    choose(outcome);
    if (!running_) {
        // start() does nothing while starting is set; a switch's stop() cleared it.
        start();
    }
    // Cleared here in every path; a client start() clears it itself.
    starting_ = false;
    publish();
}

void SyncController::importOriginalHistory() {
    if (synchronizing_ || !replica_ || demo_) return;
    if (!services_.confirm ||
        !services_.confirm(std::string(SyncTexts::addOriginalHistoryQuestion),
                           "同じ本文・ラベルは重複させません。内容が違う項目は両方残し、元の保存先も保持します。母艦で削除済みの項目とAPI金庫は追加しません。",
                           "履歴を追加"))
        return;
    // synchronizing_ blocks passes and switches, and the new pass number makes any earlier pass
    // result stale.
    synchronizing_ = true;
    status_ = "元の履歴を比較しています";
    publish();
    importHistory(replica_, ++pass_);
}

QCoro::Task<void> SyncController::importHistory(std::shared_ptr<DesktopReplica> replica, std::uint64_t pass) {
    QPointer<SyncController> self(this);
    const std::uint64_t generation = generation_;
    std::string result;
    bool ok = false;
    try {
        auto local = profilesRegistry().open(DesktopProfiles::localID, services_.makeVault());
        const auto counts = co_await replica->importLocalHistory(local);
        result = "追加 " + std::to_string(counts.added) + "件 · 重複など " + std::to_string(counts.skipped) +
                 "件は追加せず保持";
        ok = true;
    } catch (const std::exception& error) {
        result = error.what();
    }
    // Dropped if the controller is gone or another pass has replaced this one.
    if (!self || pass != pass_) co_return;
    synchronizing_ = false;
    // After a stop or a switch, a success message is not shown, but an error still is.
    if (generation == generation_ || !ok) status_ = result;
    publish();
    if (ok && onChange) onChange();
}

QCoro::Task<void> SyncController::prepareBody(ClipMetadata item) {
    if (!replica_) co_return;
    auto replica = replica_;
    QPointer<SyncController> self(this);
    // Plain clips are fetched without authentication and cached in the replica; secrets need
    // authentication and go to the store.
    if (!item.isSecret) {
        const SyncRecord record = co_await replica->fetch(item.id, false);
        replica->check();
        replica->cacheFetched(record);
        if (self && onChange) onChange();
        co_return;
    }
    // Asked on every call: whether the body is held already is the caller's question.
    if (!services_.authenticate) throw PasteError::secretLocked();
    if (!co_await services_.authenticate(std::string(SyncTexts::vaultAuthenticationReason)))
        throw PasteError::secretLocked();
    const SyncRecord record = co_await replica->fetch(item.id, true);
    replica->check();
    // The controller may have gone during the await, and store_ belongs to it.
    if (!self) co_return;
    store_->cacheDesktopSecret(record);
    if (onChange) onChange();
}

}  // namespace quorvel
