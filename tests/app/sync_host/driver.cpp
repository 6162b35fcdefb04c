// The sync command line in a process of its own, as the program's entry point runs it: the arguments
// and the data root under $XDG_DATA_HOME. QUORVEL_TEST_REQUEST_MS and QUORVEL_TEST_RESPONSE_MS shorten
// the server's deadlines so that tests of silent clients finish quickly.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/cli/sync_cli.h"
#include "app/cli/sync_cli_testing.h"

int main(int argc, char** argv) {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (!data || !*data) return 2;
    const auto millis = [](const char* name) -> long {
        const char* value = std::getenv(name);
        return value ? std::strtol(value, nullptr, 10) : 0;
    };
    const long request = millis("QUORVEL_TEST_REQUEST_MS");
    const long response = millis("QUORVEL_TEST_RESPONSE_MS");
    if (request > 0 || response > 0) {
        quorvel::SyncCLI::Testing::adjustServerOptions([=](quorvel::SyncServer::Options& options) {
            if (request > 0) options.requestDeadline = std::chrono::milliseconds(request);
            if (response > 0) options.responseDeadline = std::chrono::milliseconds(response);
        });
    }
    return quorvel::SyncCLI::run(std::vector<std::string>(argv + 1, argv + argc),
                                 std::filesystem::path(data) / "QuorvelPaste");
}
