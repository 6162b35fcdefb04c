#pragma once
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/platform/http_client.h"

namespace quorvel::testing {

// An HttpClient that never touches the network: it records a copy of every request as it arrives
// and answers with the scripted responses or errors in order (a 500 when the script has run out).
// Like the real client it refuses a body over the request's maxBodyBytes with bodyTooLarge, and it
// refuses anything but https with invalidURL.
class RecordingHttpClient final : public HttpClient {
public:
    void answer(long status, std::string body, HttpHeaders headers = {});
    void fail(HttpError error);

    HttpResponse send(const HttpRequest& request) override;

    std::vector<HttpRequest> requests() const;
    std::size_t count() const;

private:
    mutable std::mutex lock_;
    std::deque<std::variant<HttpResponse, HttpError>> script_;
    std::vector<HttpRequest> requests_;
};

}  // namespace quorvel::testing
