#pragma once
#include <cstdint>
#include <string>

namespace quorvel {

// Announces one DNS-SD service of this program on the local network. A missing advertising daemon is
// not an error: the service is then simply not announced. Safe to call from any thread.
class ServiceAdvertiser {
public:
    virtual ~ServiceAdvertiser() = default;

    // Announces (or re-announces) the service; a name taken on the network is replaced by the
    // daemon's alternative name.
    virtual void announce(const std::string& name, const std::string& type, std::uint16_t port) = 0;
    // Withdraws what announce() published; nothing when nothing is published.
    virtual void withdraw() = 0;
};

}  // namespace quorvel
