#pragma once
#include <QObject>
#include <QTimer>
#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/library/sync_controller_interface.h"
#include "app/replica/desktop_profiles.h"
#include "app/replica/desktop_replica.h"
#include "core/host/peer_registry.h"
#include "core/host/sync_identity.h"
#include "core/platform/defaults.h"
#include "core/sync/sync_peer.h"
#include "net/sync_server.h"

namespace quorvel {

// The sync role of this machine, following the selected profile: "local" serves this library as the
// mothership; any other profile drives the replica of a registered mothership every 20 s. Lives on the
// GUI thread; the only work off it is the mothership's build of library key, registry and identity,
// whose completion (like the listener's reports and every client pass) is fenced by a generation that
// stop() renews, so nothing started before a stop writes into the controller after it.
class SyncController final : public QObject, public SyncControllerInterface {
    Q_OBJECT
public:
    static constexpr const char* enabledKey = "syncEnabled";

    struct Services {
        std::filesystem::path root;
        std::shared_ptr<Defaults> defaults;
        std::function<std::shared_ptr<KeychainVault>()> makeVault;  // the default vault
        SyncServer::Options serverOptions;
        std::function<std::shared_ptr<ServiceAdvertiser>()> makeAdvertiser;  // none: nothing announced
        std::function<std::shared_ptr<DesktopClient>(const PairingTicket&)> makeClient;  // default: TLS
        // Asks where to save a connection-settings file (proposed name, message); nothing: cancelled.
        std::function<std::optional<std::filesystem::path>(const std::string&, const std::string&)> chooseSavePath;
        // Asks for a connection-settings file to open; nothing: cancelled.
        std::function<std::optional<std::filesystem::path>()> chooseOpenPath;
        // A modal confirmation (message, informative text, accepting button); true when accepted.
        std::function<bool(const std::string&, const std::string&, const std::string&)> confirm;
        // Proof of the user's presence before a protected body is fetched (reason); false: refused.
        std::function<QCoro::Task<bool>(std::string)> authenticate;
        // The replicas' clock (retry times, the prefetch window); none: the system's.
        const Clock* clock = nullptr;
        std::chrono::milliseconds searchDelay{350};
        std::chrono::milliseconds interval{std::chrono::seconds(20)};
        // A pass still running after this is cancelled and reported as interrupted.
        std::chrono::milliseconds passBound{std::chrono::minutes(5)};
    };

    SyncController(std::shared_ptr<ClipStore> store, bool demo, Services services, QObject* parent = nullptr);
    ~SyncController() override;

    // SyncControllerInterface
    void search(const std::string& query) override;
    bool isClient() const override { return profileID_ != DesktopProfiles::localID; }
    std::string status() const override { return status_; }
    std::optional<std::string> error() const override { return error_; }
    void start() override;
    // Fetches the body of an item a client lacks; throws the fetch's or the authentication's failure.
    QCoro::Task<void> prepareBody(ClipMetadata item) override;
    void setError(std::string text) override;

    void synchronize();
    void stop();
    // Reads the registry's devices into peers(); throws the registry's read errors, peers unchanged.
    void refresh();
    void clearError();

    // Switches the active profile ("local" or a registered mothership).
    void choose(const std::string& id);
    void importConnection();
    void importOriginalHistory();

    // Pairing, on a listening mothership only (see the pane); results arrive as peers, status and error.
    void pair(const std::string& name, const std::string& host);
    void setVaultAccess(const SyncPeer& peer, bool enabled);
    void revoke(const SyncPeer& peer);
    // A device name as part of a file name: separators, control characters and line breaks become "_",
    // at most 40 characters and `maxFileSafeBytes` bytes, never cutting a character apart.
    static std::string fileSafe(const std::string& name);
    static constexpr std::size_t maxFileSafeBytes = 200;

    std::string roleLabel() const;
    bool running() const { return running_; }
    bool starting() const { return starting_; }
    bool synchronizing() const { return synchronizing_; }
    bool demo() const { return demo_; }
    const std::string& profileID() const { return profileID_; }
    const std::vector<DesktopHostChoice>& profiles() const { return profiles_; }
    const std::vector<SyncPeer>& peers() const { return peers_; }
    const std::string& fingerprint() const { return fingerprint_; }
    std::uint16_t serverPort() const { return server_ ? server_->port() : 0; }
    DesktopReplica* replica() const { return replica_.get(); }

signals:
    // A published field changed (status, running, starting, synchronizing, peers, error, ...).
    void changed();

private:
    struct Built {
        std::shared_ptr<PeerRegistry> registry;
        std::shared_ptr<SyncIdentity> identity;
        std::string failure;  // empty on success; never shown, the user sees the generic text
    };
    // Hands results of other threads to the GUI thread while the controller exists.
    struct Mailbox {
        std::mutex mutex;
        QObject* target = nullptr;
    };

    void publish();
    void changeDevice(const std::function<void(PeerRegistry&)>& change, const char* failure);
    void failStart(std::uint64_t generation);
    void finishBuild(std::uint64_t generation, std::shared_ptr<ClipStore> store, Built built);
    void listenerReport(std::uint64_t generation, bool ready);
    void passTimedOut(std::uint64_t pass);
    DesktopProfiles profilesRegistry() const;

    struct PassOutcome {
        bool ok = false;
        bool cancelled = false;
        std::string message;
    };
    static QCoro::Task<PassOutcome> runPass(std::shared_ptr<DesktopReplica> replica);
    static QCoro::Task<std::vector<std::string>> runSearch(std::shared_ptr<DesktopReplica> replica, std::string query);

    std::shared_ptr<ClipStore> store_;
    bool demo_;
    Services services_;
    std::shared_ptr<Mailbox> mailbox_;

    std::string status_ = "停止中";
    bool running_ = false;
    bool starting_ = false;
    bool synchronizing_ = false;
    std::vector<SyncPeer> peers_;
    std::string fingerprint_;
    std::optional<std::string> error_;
    std::string profileID_ = std::string(DesktopProfiles::localID);
    std::vector<DesktopHostChoice> profiles_;

    std::unique_ptr<SyncServer> server_;
    std::shared_ptr<PeerRegistry> registry_;
    std::shared_ptr<SyncIdentity> identity_;
    std::shared_ptr<DesktopReplica> replica_;
    QTimer syncTimer_;
    QTimer passTimer_;
    std::uint64_t generation_ = 1;  // renewed by stop()
    std::uint64_t pass_ = 0;         // the running pass
    std::uint64_t searchGeneration_ = 0;
    QTimer searchTimer_;
    std::string pendingQuery_;
    void runPendingSearch();
    QCoro::Task<void> connectTo(PairingTicket ticket);
    QCoro::Task<void> importHistory(std::shared_ptr<DesktopReplica> replica, std::uint64_t pass);
    void adoptReplica(std::shared_ptr<DesktopReplica> replica);
    std::shared_ptr<DesktopReplica> makeReplica(std::shared_ptr<ClipStore> store, const PairingTicket& ticket) const;

    // The replica's notes during the running pass, and those of the last pass that ended normally:
    // a note becomes the pass's status only when the pass before did not have it too.
    std::vector<std::string> passNotes_;
    std::set<std::string> standingNotes_;
};

}  // namespace quorvel
