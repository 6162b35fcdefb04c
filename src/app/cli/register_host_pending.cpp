// Stands in for the mothership registration until the network client exists.
#include <iostream>

#include "app/cli/register_host.h"

namespace quorvel {

int runRegisterHost(const StartOptions& /*options*/, const std::string& /*path*/,
                    const std::optional<std::string>& /*expectedCertificate*/) {
    std::cerr << "QuorvelPaste register-host failed: 母艦の登録はこのビルドではまだ使えません。" << std::endl;
    return 1;
}

}  // namespace quorvel
