#pragma once
#include <optional>
#include <string>

#include "app/cli/start_options.h"

namespace quorvel {

// Registers a mothership from a connection-settings file and selects it; prints the result as JSON
// and answers 0, or writes "QuorvelPaste register-host failed: " and the reason and answers 1.
int runRegisterHost(const StartOptions& options, const std::string& path,
                    const std::optional<std::string>& expectedCertificate);

}  // namespace quorvel
