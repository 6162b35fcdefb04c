#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::SyncCLI {

// Serves, pairs, lists and revokes sync devices for the command line; answers the process exit code.
int run(const std::vector<std::string>& arguments, const std::filesystem::path& dataRoot);

}  // namespace quorvel::SyncCLI
