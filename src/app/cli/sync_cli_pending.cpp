// Stands in for the sync command line until it is built; the lead removes this file then.
#include <iostream>

#include "app/cli/sync_cli.h"

namespace quorvel::SyncCLI {

int run(const std::vector<std::string>& /*arguments*/, const std::filesystem::path& /*dataRoot*/) {
    std::cerr << "QuorvelPaste failed: 同期のコマンドはこのビルドではまだ使えません。" << std::endl;
    return 1;
}

}  // namespace quorvel::SyncCLI
