// The sync host: TLS 1.3 handshakes a second against the server on loopback; the handling of one
// 100-record pull page from a library of 100,000 clips; and a device's whole first pull of that library
// over loopback TLS, page after page.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/host/peer_registry.h"
#include "core/host/sync_identity.h"
#include "core/host/sync_responder.h"
#include "core/store/clip_store.h"
#include "core/sync/sync_security.h"
#include "core/util/digest.h"
#include "core/util/uuid.h"
#include "net/sync_server.h"
#include "no_vault.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
constexpr int kClips = 100'000;

const SyncIdentity& identity() {
    static const SyncIdentity made = [] {
        const SyncIdentity::Archive archive = SyncIdentity::generate();
        std::optional<SyncIdentity> imported;
        if (SyncIdentity::importArchive(archive.pkcs12, archive.password, &imported) != 0) throw std::runtime_error("import");
        return std::move(*imported);
    }();
    return made;
}

// A library of 100,000 ordinary clips, a registry with one device and a loopback server over them.
struct Host {
    fs::path folder = fs::temp_directory_path() / ("quorvel-bench-host-" + Uuid::randomLower());
    Bytes key = Digest::randomBytes(32);
    std::shared_ptr<ClipStore> store;
    std::shared_ptr<PeerRegistry> registry;
    std::shared_ptr<SyncResponder> responder;
    std::unique_ptr<SyncServer> server;
    PairingTicket ticket;

    explicit Host(int clips) {
        store = std::make_shared<ClipStore>(folder / "library.sqlite", key, std::make_shared<bench::NoVault>());
        store->execute("BEGIN IMMEDIATE");
        for (int n = 0; n < clips; ++n) {
            ClipMetadata metadata;
            metadata.title = "Clip number " + std::to_string(n) + " of the benchmark library";
            metadata.text = std::string(300, static_cast<char>('a' + n % 26));
            metadata.timestamp = 1'700'000'000 + n;
            store->insert(metadata, ClipPayload::fromText(metadata.text));
        }
        store->execute("COMMIT");
        registry = std::make_shared<PeerRegistry>(folder, key);
        ticket = registry->add("bench", "127.0.0.1", 0, identity().fingerprint(), false);
        responder = std::make_shared<SyncResponder>(store, registry);
        SyncServer::Options options;
        options.port = 0;
        options.loopbackOnly = true;
        server = std::make_unique<SyncServer>(responder, identity(), options);
        server->start();
    }
    ~Host() {
        server.reset();
        responder.reset();
        store.reset();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

Host& library() {
    static Host host(kClips);
    return host;
}

// One TLS 1.3 connection to the loopback server.
class Connection {
public:
    explicit Connection(int port) {
        static SSL_CTX* context = [] {
            SSL_CTX* made = SSL_CTX_new(TLS_client_method());
            SSL_CTX_set_min_proto_version(made, TLS1_3_VERSION);
            return made;
        }();
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("connect");
        // Without it the request waits behind the handshake's last segment for a delayed ACK (40 ms).
        const int on = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ssl_ = SSL_new(context);
        SSL_set_fd(ssl_, fd_);
        const int result = SSL_connect(ssl_);
        if (result != 1) {
            const int error = SSL_get_error(ssl_, result);
            throw std::runtime_error("handshake " + std::to_string(error) + " errno " + std::to_string(errno) + " " +
                                     ERR_error_string(ERR_get_error(), nullptr));
        }
    }
    ~Connection() {
        SSL_free(ssl_);
        ::close(fd_);
    }
    SyncResponse exchange(const SyncRequest& request) {
        const std::string text = request.toJson().dump();
        const Bytes frame = SyncSecurity::frame(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        if (SSL_write(ssl_, frame.data(), static_cast<int>(frame.size())) != static_cast<int>(frame.size()))
            throw std::runtime_error("write");
        const Bytes header = read(4);
        return SyncResponse::answering(request, read(SyncSecurity::length(header)));
    }

private:
    Bytes read(std::size_t count) {
        Bytes out(count);
        for (std::size_t have = 0; have < count;) {
            const int n = SSL_read(ssl_, out.data() + have, static_cast<int>(count - have));
            if (n <= 0) throw std::runtime_error("read");
            have += static_cast<std::size_t>(n);
        }
        return out;
    }
    int fd_ = -1;
    SSL* ssl_ = nullptr;
};

void BM_TlsHandshake(benchmark::State& state) {
    static Host host(0);
    for (auto _ : state) {
        Connection connection(host.server->port());
        benchmark::DoNotOptimize(&connection);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TlsHandshake)->UseRealTime()->Threads(1)->Threads(2)->Unit(benchmark::kMillisecond);

void BM_PullPageHandling(benchmark::State& state) {
    Host& host = library();
    const std::int64_t middle = host.store->changeSequence() / 2;
    for (auto _ : state) {
        SyncRequest request(host.ticket.peerID, host.ticket.token, "pull");
        request.cursor = middle;
        const SyncResponse response = host.responder->respond(request);
        if (!response.ok || response.page->records.size() != 100) state.SkipWithError("bad page");
        benchmark::DoNotOptimize(response);
    }
}
BENCHMARK(BM_PullPageHandling)->Unit(benchmark::kMillisecond);

void BM_WholePullOverLoopback(benchmark::State& state) {
    Host& host = library();
    for (auto _ : state) {
        std::int64_t cursor = 0;
        std::size_t records = 0;
        for (bool more = true; more;) {
            Connection connection(host.server->port());
            SyncRequest request(host.ticket.peerID, host.ticket.token, "pull");
            request.cursor = cursor;
            const SyncResponse response = connection.exchange(request);
            if (!response.ok) {
                state.SkipWithError("refused");
                return;
            }
            records += response.page->records.size();
            cursor = response.page->cursor;
            more = response.page->hasMore;
        }
        state.counters["records"] = static_cast<double>(records);
    }
}
BENCHMARK(BM_WholePullOverLoopback)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace quorvel
