/*
 * Stands in for HttpClient in tests. answer and fail add responses or errors to one queue, shared
 * under lock_. send records each request, then hands out the oldest queued entry.
 */
#include "support/recording_http_client.h"

namespace quorvel::testing {

void RecordingHttpClient::answer(long status, std::string body, HttpHeaders headers) {
    HttpResponse response;
    response.status = status;
    response.headers = std::move(headers);
    response.body.assign(body.begin(), body.end());
    std::lock_guard guard(lock_);
    script_.emplace_back(std::move(response));
}

void RecordingHttpClient::fail(HttpError error) {
    std::lock_guard guard(lock_);
    script_.emplace_back(std::move(error));
}

HttpResponse RecordingHttpClient::send(const HttpRequest& request) {
    std::unique_lock guard(lock_);
    requests_.push_back(request);
    // The request is recorded before this check, so a refused non-https request still shows in
    // requests() and count().
    if (!request.url.starts_with("https://")) throw HttpError(HttpError::Kind::invalidURL, "not https");
    if (script_.empty()) {
        HttpResponse response;
        response.status = 500;
        return response;
    }
    auto next = std::move(script_.front());
    script_.pop_front();
    // The lock is released once the entry is taken off the queue, because the rest works only on
    // the local copy.
    guard.unlock();
    if (auto* error = std::get_if<HttpError>(&next)) throw *error;
    HttpResponse response = std::get<HttpResponse>(std::move(next));
    // Example: with maxBodyBytes 4, a 10-byte body becomes its first 4 bytes with truncated set,
    // or throws bodyTooLarge when truncateBody is false.
    if (response.body.size() > request.maxBodyBytes) {
        if (!request.truncateBody) throw HttpError(HttpError::Kind::bodyTooLarge, "body too large");
        response.body.resize(request.maxBodyBytes);
        response.truncated = true;
    }
    return response;
}

std::vector<HttpRequest> RecordingHttpClient::requests() const {
    std::lock_guard guard(lock_);
    return requests_;
}

std::size_t RecordingHttpClient::count() const {
    std::lock_guard guard(lock_);
    return requests_.size();
}

}  // namespace quorvel::testing
