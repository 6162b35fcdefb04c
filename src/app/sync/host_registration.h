#pragma once
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "core/platform/defaults.h"
#include "core/platform/keychain.h"
#include "core/sync/pairing_ticket.h"
#include "net/desktop_client.h"

namespace quorvel {

// What the command-line registration works with; the entry point passes the real services.
struct HostRegistrationEnvironment {
    std::filesystem::path root;
    std::shared_ptr<Keychain> keychain;
    std::shared_ptr<Defaults> defaults;
    std::function<std::shared_ptr<DesktopClient>(const PairingTicket&)> makeClient;  // default: TLS
};

// Checks the connection-settings file, pings the mothership, stores and selects the profile; answers
// the result JSON. Throws the failure whose description follows the failure prefix.
std::string registerDesktopHostFromFile(const HostRegistrationEnvironment& env, const std::filesystem::path& path,
                                        const std::optional<std::string>& expectedCertificate);

// Prints the JSON line (0) or the failure line (1).
int runRegisterHost(const HostRegistrationEnvironment& env, const std::string& path,
                    const std::optional<std::string>& expectedCertificate, std::ostream& out, std::ostream& err);

}  // namespace quorvel
