#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/util/bytes.h"
#include "core/util/cancellation.h"

namespace quorvel {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "GET";  // "GET" or "POST"
    std::string url;             // https only; anything else is refused before any connection
    HttpHeaders headers;
    Bytes body;                  // POST only
    std::chrono::milliseconds connectTimeout{6000};
    std::chrono::milliseconds idleTimeout{6000};   // no byte received for this long ends the request
    std::chrono::milliseconds totalTimeout{8000};
    std::size_t maxBodyBytes = 262'144;            // enforced while receiving
    // When true, a body longer than maxBodyBytes is cut there and the response says so; when
    // false the request fails with HttpError::Kind::bodyTooLarge.
    bool truncateBody = false;
    // When set, every resolved address of the host must pass it (numeric text, "192.0.2.1" or
    // "2001:db8::1"), the checked addresses are the only ones connected to, and the connected
    // peer is checked again before any byte is sent.
    std::function<bool(const std::string& address)> permitAddress;
    std::optional<CancellationToken> cancellation;
};

struct HttpResponse {
    long status = 0;
    HttpHeaders headers;        // names lower-cased
    Bytes body;
    bool truncated = false;     // the body was cut at maxBodyBytes
    std::string peerAddress;    // the address actually connected to

    // The first header of that lower-case name.
    std::optional<std::string> header(std::string_view name) const {
        for (const auto& [key, value] : headers) {
            if (key == name) {
                return value;
            }
        }
        return std::nullopt;
    }
};

// A failed exchange. Redirects are never followed: a 3xx is an ordinary response.
class HttpError : public std::runtime_error {
public:
    enum class Kind { invalidURL, refusedAddress, connect, timeout, tls, bodyTooLarge, cancelled, other };
    HttpError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// HTTPS exchanges as the program makes them: no cookies, no cache, no proxy, redirects refused,
// certificate verification on. send() blocks its thread; call it off the GUI thread. Safe to call
// from several threads at once.
class HttpClient {
public:
    virtual ~HttpClient() = default;
    virtual HttpResponse send(const HttpRequest& request) = 0;
};

}  // namespace quorvel
