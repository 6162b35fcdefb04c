/*
 * Runs the sync side of the command line. It opens the clip store and peer registry under the data
 * root, or under a "SyncFixture" subfolder with its own keychain service for --sync-fixture. Then,
 * in this order of precedence, it does one of these: the identity probe, writing a pairing ticket,
 * revoking a peer, listing peers, or serving until SIGTERM or SIGINT or until the server stops by
 * itself. Fixture runs seed sample clips before any of the last four. run turns every exception
 * into one error line and exit code 1.
 */
#include "app/cli/sync_cli.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "app/cli/sync_cli_testing.h"
#include "core/clip/clip_metadata.h"
#include "core/clip/clip_payload.h"
#include "core/clip/pinboard.h"
#include "core/host/pairing_file.h"
#include "core/host/peer_registry.h"
#include "core/host/sync_identity.h"
#include "core/host/sync_responder.h"
#include "core/store/clip_store.h"
#include "core/util/clock.h"
#include "core/util/error.h"
#include "core/util/files.h"
#include "core/vault/keychain_vault.h"
#include "net/sync_server.h"
#include "platform/avahi_advertiser.h"
#include "platform/pam_authenticator.h"
#include "platform/qt_image_codec.h"
#include "platform/secret_service_keychain.h"
#include "platform/terminal_conversation.h"

namespace quorvel::SyncCLI {
namespace {

// Fixture runs keep their keys under this service instead of KeychainVault::defaultService.
constexpr std::string_view kFixtureService = "zz.omberly.quorvel-paste.sync-fixture";
// Port used by fixture runs when --port is absent.
constexpr std::uint16_t kFixturePort = 43220;

// Function-local static, empty until Testing::adjustServerOptions sets it. serve applies it just
// before building the server.
std::function<void(SyncServer::Options&)>& serverAdjustment() {
    static std::function<void(SyncServer::Options&)> adjust;
    return adjust;
}

// Holds a reference to the argument list, so it must not outlive the vector it was built from.
class Arguments {
public:
    explicit Arguments(const std::vector<std::string>& arguments) : arguments_(arguments) {}

    bool has(std::string_view option) const {
        return std::find(arguments_.begin(), arguments_.end(), option) != arguments_.end();
    }
    // The argument after the first occurrence, whatever it is; nothing when the option is last or absent.
    std::optional<std::string> value(std::string_view option) const {
        auto found = std::find(arguments_.begin(), arguments_.end(), option);
        if (found == arguments_.end() || std::next(found) == arguments_.end()) return std::nullopt;
        return *std::next(found);
    }

private:
    const std::vector<std::string>& arguments_;
};

void printLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// from_chars needs the whole text to be a plain decimal number. "8080" passes, while "+8080", "
// 8080", "80a", "0" and "70000" are all refused.
std::uint16_t parsePort(const Arguments& arguments, bool fixture) {
    const std::optional<std::string> text = arguments.value("--port");
    if (!text) return fixture ? kFixturePort : SyncServer::defaultPort;
    unsigned value = 0;
    const char* end = text->data() + text->size();
    const auto [last, error] = std::from_chars(text->data(), end, value);
    if (error != std::errc() || last != end || value < 1 || value > 65535)
        throw PasteError::storage("--port requires a port number from 1 to 65535");
    return static_cast<std::uint16_t>(value);
}

void seedFixture(ClipStore& store) {
    // Writes one board and five clips under fixed ids.
    store.saveBoard(Pinboard{"fixture-board", "テスト用ボード", 0, 0, 0, 0, ""});
    const double now = Clock::system().nowSeconds();
    struct Row {
        int n;
        const char* title;
        const char* text;
        const char* kind;
    };
    const Row rows[] = {
        {1, "Macから届いたメモ", "Quorvelの暗号化同期を確認しています。", "text"},
        {2, "参考リンク", "https://example.com/guide", "link"},
        {3, "コードの断片", "let message = \"Hello, local.\"", "text"},
    };
    auto clip = [&](std::string id, std::string title, std::string text, std::string kind, double timestamp,
                    std::optional<std::string> board, bool secret) {
        ClipMetadata metadata;
        metadata.id = std::move(id);
        metadata.title = std::move(title);
        metadata.text = text;
        metadata.kind = std::move(kind);
        metadata.source = "Mac";
        metadata.timestamp = timestamp;
        metadata.boardID = std::move(board);
        metadata.isSecret = secret;
        return std::pair(metadata, ClipPayload::fromText(text));
    };
    for (const Row& row : rows) {
        // Row n is timestamped n minutes before now, so "fixture-2" is two minutes back. Only row
        // 3 is placed on the board.
        auto [metadata, payload] = clip("fixture-" + std::to_string(row.n), row.title, row.text, row.kind,
                                        now - row.n * 60.0,
                                        row.n == 3 ? std::optional<std::string>("fixture-board") : std::nullopt, false);
        store.insert(metadata, payload, false);
    }
    // 15,552,000 seconds is 180 days.
    auto [old, oldPayload] = clip("fixture-old", "180日前のメモ", "古い履歴もMacから検索できます。", "text",
                                  now - 15'552'000.0, std::nullopt, false);
    store.insert(old, oldPayload, false);
    // The secret's metadata text stays empty; its protected content travels only as the payload
    // passed to insert.
    auto [secret, ignored] = clip("fixture-secret", "テスト用の保護項目", "", "text", now, std::nullopt, true);
    store.insert(secret, ClipPayload::fromText("example-bench-shielded-content"), false);
}

// The termination signals reach a pipe that the serving loop watches; whichever thread the kernel
// picks runs only the write.
int signalPipe[2] = {-1, -1};

// Only write() runs in the handler. Its result is ignored, since one byte is enough to wake the
// loop.
void onTerminate(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

int serve(const std::shared_ptr<ClipStore>& store, const std::shared_ptr<PeerRegistry>& registry,
          const SyncIdentity& identity, std::uint16_t port) {
    // The pipe is made once and kept for later calls. It is non-blocking, so neither the handler's
    // write nor the drain loop can block.
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe");
    struct sigaction action {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    struct sigaction previousTerm {}, previousInt {};
    ::sigaction(SIGTERM, &action, &previousTerm);
    ::sigaction(SIGINT, &action, &previousInt);

    auto responder = std::make_shared<SyncResponder>(store, registry, std::make_shared<QtImageCodec>());
    SyncServer::Options options;
    options.port = port;
    // The hook runs after the port is set, so it can override the port as well.
    if (serverAdjustment()) serverAdjustment()(options);
    SyncServer server(responder, identity, options, std::make_shared<AvahiAdvertiser>());
    server.start();
    int status = 0;
    for (;;) {
        pollfd entry{signalPipe[0], POLLIN, 0};
        // Wakes at least every 200 ms. A signal byte ends serving with status 0; otherwise it
        // checks that the server still runs.
        if (::poll(&entry, 1, 200) > 0) {
            char drain[16];
            // All pending bytes are drained so that a later serve call does not stop at once on a
            // stale signal.
            while (::read(signalPipe[0], drain, sizeof drain) > 0) {
            }
            break;
        }
        // A server that stopped on its own makes the exit status 1.
        if (!server.serving()) {
            status = 1;
            break;
        }
    }
    // The server stops before the old handlers return, so a signal in between still only reaches
    // the pipe.
    server.stop();
    ::sigaction(SIGTERM, &previousTerm, nullptr);
    ::sigaction(SIGINT, &previousInt, nullptr);
    return status;
}

int runOrThrow(const std::vector<std::string>& list, const std::filesystem::path& dataRoot) {
    const Arguments arguments(list);
    const bool fixture = arguments.has("--sync-fixture");
    const std::filesystem::path folder = fixture ? dataRoot / "SyncFixture" : dataRoot;
    // The folder must exist before the store and registry files inside it are opened.
    Files::createDirectories(folder);

    auto authenticator = std::make_shared<PamAuthenticator>(std::make_shared<TerminalConversation>());
    auto keychain = std::make_shared<SecretServiceKeychain>(authenticator);
    auto vault = std::make_shared<KeychainVault>(
        keychain, std::string(fixture ? kFixtureService : KeychainVault::defaultService));
    // One storage key from the vault is handed to both the store and the peer registry.
    const Bytes key = vault->storageKey();
    auto store = std::make_shared<ClipStore>(folder / "library.sqlite", key, vault);
    auto registry = std::make_shared<PeerRegistry>(folder, key);
    const SyncIdentity identity(*vault);

    // The probe returns before the port is parsed and before fixture seeding, so a bad --port does
    // not affect it.
    if (arguments.has("--identity-regression-test")) {
        nlohmann::ordered_json result = nlohmann::ordered_json::object();
        for (const auto& [name, flag] : SyncIdentity::regressionProbe(*vault)) result[name] = flag;
        printLine(result.dump());
        return 0;
    }

    // A bad --port fails before any fixture data is written and before pairing, which is passed
    // this port.
    const std::uint16_t port = parsePort(arguments, fixture);
    if (fixture) seedFixture(*store);

    if (const std::optional<std::string> name = arguments.value("--pair-device")) {
        const std::optional<std::string> output = arguments.value("--pair-output");
        // The path only has to begin with "/"; relative paths are refused.
        if (!output || !output->starts_with("/"))
            throw PasteError::storage("--pair-output requires a private absolute file path");
        const std::string host = arguments.value("--pair-host").value_or("127.0.0.1");
        PairingFile::pair(*registry, identity, *output, *name, host, port, arguments.has("--allow-vault"));
        printLine("Pairing ticket saved to " + *output + ". Treat this file as a device credential.");
        return 0;
    }
    if (const std::optional<std::string> id = arguments.value("--revoke-peer")) {
        // A false result from revoke means no peer has that id.
        if (!registry->revoke(*id)) throw PasteError::storage("Unknown peer id");
        printLine("Peer revoked");
        return 0;
    }
    if (arguments.has("--sync-peers")) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        // Revoked peers stay in the list, marked by their flag. vaultAccess reports
        // canRequestSecrets.
        for (const SyncPeer& peer : registry->peers()) {
            list.push_back({{"id", peer.id},
                            {"name", peer.name},
                            {"revoked", peer.revoked},
                            {"vaultAccess", peer.canRequestSecrets}});
        }
        printLine(list.dump());
        return 0;
    }
    return serve(store, registry, identity, port);
}

}  // namespace

int run(const std::vector<std::string>& arguments, const std::filesystem::path& dataRoot) {
    try {
        return runOrThrow(arguments, dataRoot);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "QuorvelPaste failed: %s\n", error.what());
        std::fflush(stderr);
        return 1;
    }
}

namespace Testing {

// Replaces any earlier adjustment; an empty function turns the hook off.
void adjustServerOptions(std::function<void(SyncServer::Options&)> adjust) { serverAdjustment() = std::move(adjust); }

}  // namespace Testing

}  // namespace quorvel::SyncCLI
