// The replica of the crash test, in a process of its own so that the test can kill it: cycles until
// the library holds the given number of clips, saying where it starts and each page it saved.
// Arguments: the test's folder (ticket.json, key, replica/) and the number of clips to wait for.
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/replica/desktop_replica.h"
#include "core/host/host_fixture.h"
#include "core/util/files.h"
#include "core/util/json.h"
#include "support/qt_app.h"
#include "support/task_finish.h"

int main(int argc, char** argv) {
    using namespace quorvel;
    namespace fs = std::filesystem;
    if (argc != 3) return 2;
    const fs::path folder = argv[1];
    const std::size_t clips = std::stoul(argv[2]);
    testing::qtApplication();
    testing::MemoryVault vault;
    const auto key = Files::read(folder / "key");
    auto store = std::make_shared<ClipStore>(folder / "replica" / "library.sqlite", *key, vault.vault);
    const PairingTicket ticket = PairingTicket::fromJson(Json::parse(*Files::read(folder / "ticket.json")));
    DesktopReplica replica(store, std::make_shared<DesktopClient>(ticket));
    std::printf("replica: start %lld\n", static_cast<long long>(replica.state().cursor));
    std::fflush(stdout);
    replica.onChange = [&] {
        std::printf("replica: page %lld\n", static_cast<long long>(replica.state().cursor));
        std::fflush(stdout);
    };
    while (store->list(false).size() < clips) testing::finish(replica.sync());
    std::printf("replica: done\n");
    std::fflush(stdout);
    return 0;
}
