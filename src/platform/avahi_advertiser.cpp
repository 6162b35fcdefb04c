/*
 * Keeps one DNS-SD service registered through the Avahi daemon. All Avahi work happens on a
 * threaded poll. announce and withdraw record what is wanted and reset the entry group under the
 * poll lock. publish fills an empty group when the client is running. The client and group
 * callbacks drive the rest: they republish when the daemon is running again, rebuild the client
 * after a failure, and step to the alternative name on a collision. client_, group_ and
 * registeredName_ are shared by the callers and the poll thread.
 */
#include "platform/avahi_advertiser.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

namespace quorvel {

struct AvahiAdvertiser::Callbacks {
    static void client(AvahiClient* client, AvahiClientState state, void* userdata) {
        auto* self = static_cast<AvahiAdvertiser*>(userdata);
        // avahi_client_new can run this callback before it returns, so client_ is stored here for
        // publish() to use at once.
        self->client_ = client;
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            self->publish();
            break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            // The entries are dropped here, and the next RUNNING state fills the group again,
            // because publish() only adds to an empty group.
            if (self->group_) avahi_entry_group_reset(self->group_);
            break;
        case AVAHI_CLIENT_FAILURE:
            // The daemon went away: start over and wait for it to come back.
            if (self->group_) {
                avahi_entry_group_free(self->group_);
                self->group_ = nullptr;
            }
            avahi_client_free(client);
            self->client_ = nullptr;
            // Clearing the name makes the next publish start again from name_ instead of an
            // earlier alternative.
            self->registeredName_.clear();
            self->startClient();
            break;
        case AVAHI_CLIENT_CONNECTING:
            break;
        }
    }

    static void group(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata) {
        auto* self = static_cast<AvahiAdvertiser*>(userdata);
        if (state == AVAHI_ENTRY_GROUP_COLLISION) {
            // The group collided after its commit: step to the next alternative of the current
            // name, empty the group and register again.
            char* next = avahi_alternative_service_name(self->registeredName_.c_str());
            self->registeredName_ = next;
            avahi_free(next);
            avahi_entry_group_reset(group);
            self->publish();
        }
    }
};

AvahiAdvertiser::AvahiAdvertiser() {
    poll_ = avahi_threaded_poll_new();
    if (!poll_) return;
    avahi_threaded_poll_lock(poll_);
    startClient();
    avahi_threaded_poll_unlock(poll_);
    // When the poll thread cannot start, everything is freed and poll_ stays null, so announce,
    // withdraw and registeredName do nothing.
    if (avahi_threaded_poll_start(poll_) < 0) {
        if (client_) avahi_client_free(client_);
        client_ = nullptr;
        avahi_threaded_poll_free(poll_);
        poll_ = nullptr;
    }
}

AvahiAdvertiser::~AvahiAdvertiser() {
    if (!poll_) return;
    avahi_threaded_poll_stop(poll_);
    if (group_) avahi_entry_group_free(group_);
    if (client_) avahi_client_free(client_);
    avahi_threaded_poll_free(poll_);
}

void AvahiAdvertiser::startClient() {
    int error = 0;
    // NO_FAIL: a missing daemon leaves the client waiting for it instead of failing.
    AvahiClient* client = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL, Callbacks::client,
                                           this, &error);
    if (client) client_ = client;
}

void AvahiAdvertiser::publish() {
    if (!wanted_ || !client_ || avahi_client_get_state(client_) != AVAHI_CLIENT_S_RUNNING) return;
    if (!group_) {
        group_ = avahi_entry_group_new(client_, Callbacks::group, this);
        if (!group_) return;
    }
    // A group that already holds entries carries the service. To register it anew, callers reset
    // the group first.
    if (!avahi_entry_group_is_empty(group_)) return;
    if (registeredName_.empty()) registeredName_ = name_;
    // A local collision moves to the next alternative name, for at most 16 tries. If all 16
    // collide, nothing is committed.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const int result = avahi_entry_group_add_service(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                         registeredName_.c_str(), type_.c_str(), nullptr, nullptr,
                                                         port_, nullptr);
        if (result == AVAHI_ERR_COLLISION) {
            char* next = avahi_alternative_service_name(registeredName_.c_str());
            registeredName_ = next;
            avahi_free(next);
            continue;
        }
        if (result < 0) return;
        avahi_entry_group_commit(group_);
        return;
    }
}

void AvahiAdvertiser::announce(const std::string& name, const std::string& type, std::uint16_t port) {
    std::lock_guard guard(mutex_);
    if (!poll_) return;
    avahi_threaded_poll_lock(poll_);
    wanted_ = true;
    name_ = name;
    // Cleared so that publish takes the new name_ and not an alternative of the old name.
    registeredName_.clear();
    type_ = type;
    port_ = port;
    if (group_) avahi_entry_group_reset(group_);
    publish();
    avahi_threaded_poll_unlock(poll_);
}

void AvahiAdvertiser::withdraw() {
    std::lock_guard guard(mutex_);
    if (!poll_) return;
    avahi_threaded_poll_lock(poll_);
    wanted_ = false;
    if (group_) avahi_entry_group_reset(group_);
    registeredName_.clear();
    avahi_threaded_poll_unlock(poll_);
}

std::string AvahiAdvertiser::registeredName() const {
    std::lock_guard guard(mutex_);
    if (!poll_) return {};
    avahi_threaded_poll_lock(poll_);
    // A name is reported only while the group holds entries, so after withdraw or a collision
    // reset the answer is empty.
    std::string name = (group_ && !avahi_entry_group_is_empty(group_)) ? registeredName_ : std::string();
    avahi_threaded_poll_unlock(poll_);
    return name;
}

}  // namespace quorvel
