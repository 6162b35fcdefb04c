#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/http_client.h"

namespace quorvel {

// HttpClient on libcurl: https only, one easy handle per request, no cookies, HSTS or alt-svc files,
// no proxy (the environment's included), redirects never followed, certificate verification on.
// When a request sets permitAddress the host is resolved once, every address is checked, curl is
// pinned to the checked addresses, and the connected peer is checked again before the request is
// sent, so a second, different answer of the name service cannot steer the connection elsewhere.
class CurlHttpClient : public HttpClient {
public:
    // Numeric addresses of a host name; empty when it cannot be resolved.
    using Resolver = std::function<std::vector<std::string>(const std::string& host)>;

    struct Options {
        // Tests only: trust this PEM file of CA certificates instead of the system's store.
        std::string trustedCaFile;
        // Tests only: resolves host names in place of getaddrinfo (the connection is pinned to its
        // answer like any other).
        Resolver resolver;
        // Tests only: connect to this port in place of the URL's.
        std::optional<std::uint16_t> connectPort;
        // Tests only: connect to this numeric address whatever the name resolves to, as a name
        // service that answers differently the second time would; the connect-time check must catch it.
        std::string connectAddress;
    };

    CurlHttpClient();
    explicit CurlHttpClient(Options options);

    HttpResponse send(const HttpRequest& request) override;

    // getaddrinfo (any family, stream sockets) then getnameinfo (numeric host) for every address;
    // empty when resolution or any conversion fails.
    static std::vector<std::string> systemResolve(const std::string& host);

private:
    Options options_;
};

}  // namespace quorvel
