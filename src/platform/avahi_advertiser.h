#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/platform/service_advertiser.h"

struct AvahiThreadedPoll;
struct AvahiClient;
struct AvahiEntryGroup;

namespace quorvel {

// DNS-SD through the Avahi daemon (libavahi-client on its own threaded poll). Without a daemon, or when
// the daemon goes away, nothing is announced and nothing fails; when the daemon comes back the service
// is announced again. A name collision moves to Avahi's alternative name.
//
// Locking: all Avahi state is touched only with the threaded poll's lock held (Avahi's own rule);
// `mutex_` orders announce/withdraw calls from different threads.
class AvahiAdvertiser final : public ServiceAdvertiser {
public:
    AvahiAdvertiser();
    ~AvahiAdvertiser() override;
    AvahiAdvertiser(const AvahiAdvertiser&) = delete;
    AvahiAdvertiser& operator=(const AvahiAdvertiser&) = delete;

    void announce(const std::string& name, const std::string& type, std::uint16_t port) override;
    void withdraw() override;

    // The name currently registered (after any collision), empty when none is; for tests and status.
    std::string registeredName() const;

private:
    struct Callbacks;
    friend struct Callbacks;
    // The poll's lock is held by the caller.
    void publish();
    void startClient();

    mutable std::mutex mutex_;
    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    AvahiEntryGroup* group_ = nullptr;
    bool wanted_ = false;
    std::string name_;
    std::string registeredName_;
    std::string type_;
    std::uint16_t port_ = 0;
};

}  // namespace quorvel
