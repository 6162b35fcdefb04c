#pragma once
#include <chrono>
#include <exception>
#include <functional>
#include <string>

#include "core/sync/pairing_ticket.h"
#include "core/sync/sync_request.h"
#include "core/sync/sync_response.h"
#include "core/util/cancellation.h"

namespace quorvel {

// Thrown when a cancellation token stops an operation; callers end quietly on it, never show it.
class DesktopCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

// The client side of the sync protocol: one exchange with the mothership per call, over a new TLS 1.3
// connection that is accepted only when the leaf certificate's SHA-256 is the ticket's fingerprint
// (checked inside the handshake, so no request byte reaches any other server). Holds no connection
// between calls; calls block the calling thread and may run on several threads at once.
//
// A refused or unreachable connect counts as waiting: it is tried again until the deadline, which
// bounds the whole exchange. Handshake failures, a pin mismatch included, fail at once. An answer with
// `ok` false is returned, not thrown.
class DesktopClient {
public:
    struct Options {
        std::chrono::milliseconds timeout{std::chrono::seconds(25)};
        std::chrono::milliseconds bodyTimeout{std::chrono::seconds(90)};  // "payload" and "bodies"
        std::chrono::milliseconds retryDelay{std::chrono::milliseconds(250)};
    };
    // Carries one built request to the mothership and answers its reply. The default one speaks TLS;
    // tests put an in-process responder in its place.
    using Transport = std::function<SyncResponse(const SyncRequest&, const CancellationToken&)>;

    explicit DesktopClient(PairingTicket ticket);
    DesktopClient(PairingTicket ticket, Options options);
    DesktopClient(PairingTicket ticket, Transport transport);

    const PairingTicket& ticket() const { return ticket_; }

    // One exchange. `configure` sets the method's fields of the fresh request. Throws
    // PasteError::invalidImport for a ticket that does not validate, DesktopCancelled when `cancel`
    // stops it, and PasteError for transport failures and answers that do not belong to the request.
    SyncResponse request(const std::string& method, const std::function<void(SyncRequest&)>& configure = {},
                         const CancellationToken& cancel = CancellationToken()) const;

    // The TLS exchange of one built request.
    static SyncResponse exchange(const PairingTicket& ticket, const SyncRequest& request, const Options& options,
                                 const CancellationToken& cancel);

private:
    PairingTicket ticket_;
    Options options_;
    Transport transport_;
};

}  // namespace quorvel
