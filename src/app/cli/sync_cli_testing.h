#pragma once
#include <functional>

#include "net/sync_server.h"

// For test drivers only: the command line's server with shortened deadlines, so that a test of a silent
// client does not wait 30 s. The application never calls this.
namespace quorvel::SyncCLI::Testing {

void adjustServerOptions(std::function<void(SyncServer::Options&)> adjust);

}  // namespace quorvel::SyncCLI::Testing
