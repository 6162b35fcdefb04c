// Requests, responses, connection tickets and the replica state are read from peers and files: any
// text must either decode or be refused with Json::Error, and what decodes must survive a round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/sync/desktop_replica_state.h"
#include "core/sync/pairing_ticket.h"
#include "core/sync/sync_request.h"
#include "core/sync/sync_response.h"
#include "core/util/error.h"

namespace {

using namespace quorvel;

template <typename T>
void roundTrip(const Json::Value& value) {
    T decoded;
    try {
        decoded = T::fromJson(value);
    } catch (const Json::Error&) {
        return;
    }
    if (T::fromJson(Json::parse(Json::dump(decoded.toJson()), 1000)) != decoded) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Json::Value value;
    try {
        value = Json::parse(std::span<const std::uint8_t>(data, size));
    } catch (const Json::Error&) {
        return 0;
    }
    roundTrip<SyncRequest>(value);
    roundTrip<SyncResponse>(value);
    roundTrip<DesktopReplicaState>(value);
    try {
        PairingTicket::fromJson(value).validateDesktop();
    } catch (const Json::Error&) {
    } catch (const PasteError& e) {
        if (e.kind() != PasteError::Kind::invalidImport) std::abort();
    }
    return 0;
}
