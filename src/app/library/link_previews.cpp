/*
 * Fetches page titles for link clips and keeps them in memory by clip id. fetch records the
 * attempt and a cancellation token, then runs load on the pool. The pool thread posts finish back
 * to the GUI thread through the shared Relay, but only while the object still lives. finish drops
 * results of an older generation or a cancelled token. It then stores the title, evicting the
 * oldest one at the limit. clear bumps the generation, so downloads already in flight are ignored
 * when they return.
 */
#include "app/library/link_previews.h"

#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <mutex>

#include "core/util/text.h"

namespace quorvel {
namespace {

// Only ASCII letters change; bytes at or above 0x80 stay as they are, so UTF-8 text keeps its
// multi-byte characters intact.
std::string asciiLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The media type without its parameters, lower-cased.
std::string mediaType(const std::string& contentType) {
    // For example, " Text/HTML ; charset=utf-8" becomes "Text/HTML " here, then "text/html" after
    // trimming and lower-casing; an all-blank type gives an empty string.
    std::string type = contentType.substr(0, contentType.find(';'));
    const auto first = type.find_first_not_of(" \t");
    const auto last = type.find_last_not_of(" \t");
    if (first == std::string::npos) return {};
    return asciiLower(type.substr(first, last - first + 1));
}

// Drops a multi-byte character cut short at the end of a body that was cut at the cap.
std::size_t withoutCutCharacter(const Bytes& body) {
    const std::size_t size = body.size();
    // Scans at most the last three bytes for a lead byte. If that lead needs more bytes than
    // remain after it, the body is cut before it.
    for (std::size_t back = 1; back <= std::min<std::size_t>(3, size); ++back) {
        const std::uint8_t byte = body[size - back];
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: keep looking for the lead
        std::size_t length = 1;
        if (byte >= 0xC2 && byte <= 0xDF) length = 2;
        else if (byte >= 0xE0 && byte <= 0xEF) length = 3;
        else if (byte >= 0xF0 && byte <= 0xF4) length = 4;
        // For example, a body ending E2 82 finds the lead E2 at back 2; it needs 3 bytes, so 2 are
        // dropped. A complete four-byte ending has only continuation bytes in its last three, so
        // nothing is dropped.
        return length > back ? size - back : size;
    }
    return size;
}

}  // namespace

// Lets pool threads reach the object while it lives, and not after.
struct LinkPreviews::Relay {
    // Held by the pool thread while it posts the result, and by the destructor while it clears
    // target, so the two never overlap.
    std::mutex mutex;
    LinkPreviews* target = nullptr;
};

LinkPreviews::LinkPreviews(std::shared_ptr<HttpClient> client, AddressPolicy addressPolicy, QThreadPool* pool,
                           QObject* parent)
    : QObject(parent),
      client_(std::move(client)),
      addressPolicy_(addressPolicy ? std::move(addressPolicy) : AddressPolicy(&LinkPreviewPolicy::isPublicAddress)),
      pool_(pool ? pool : QThreadPool::globalInstance()),
      relay_(std::make_shared<Relay>()) {
    relay_->target = this;
}

LinkPreviews::~LinkPreviews() {
    {
        std::lock_guard lock(relay_->mutex);
        relay_->target = nullptr;
    }
    // Cancels running requests, since each one carries its token as the request's cancellation.
    for (auto& [id, token] : tasks_) token.cancel();
}

void LinkPreviews::fetch(const std::string& id, const std::string& text, bool enabled) {
    if (!enabled) return;
    if (values_.count(id) || tasks_.count(id)) return;
    // When three downloads are running, the call returns before marking the attempt, so a later
    // fetch can still try this clip.
    if (attempted_.count(id) || tasks_.size() >= maximumDownloads) return;
    auto url = LinkPreviewPolicy::permittedURL(text);
    if (!url) return;

    // Marked before the download starts, so a failed or empty download is not retried until
    // clear().
    attempted_.insert(id);
    // Captured so that finish can drop the result if clear() ran meanwhile.
    const std::uint64_t generation = generation_;
    CancellationToken token;
    tasks_.emplace(id, token);
    // The client, policy and relay are captured by value, so the pool thread does not depend on
    // this object's lifetime.
    pool_->start([client = client_, policy = addressPolicy_, relay = relay_, url = std::move(*url), id, generation,
                  token] {
        auto result = load(*client, url, policy, token);
        std::lock_guard lock(relay->mutex);
        if (!relay->target) return;
        LinkPreviews* target = relay->target;
        QMetaObject::invokeMethod(
            target,
            [target, id, generation, token, result = std::move(result)]() mutable {
                target->finish(id, generation, token, std::move(result));
            },
            Qt::QueuedConnection);
    });
}

void LinkPreviews::finish(const std::string& id, std::uint64_t generation, const CancellationToken& token,
                          std::optional<WebLinkPreview> result) {
    if (generation != generation_ || token.isCancelled()) return;
    tasks_.erase(id);
    if (result) {
        if (values_.size() >= maximumValues && !order_.empty()) {
            values_.erase(order_.front());
            order_.pop_front();
        }
        values_.insert_or_assign(id, std::move(*result));
        order_.push_back(id);
        emit valuesChanged();
    }
    // Emitted whether or not a title was found.
    emit downloadFinished(QString::fromStdString(id));
}

void LinkPreviews::clear() {
    ++generation_;
    for (auto& [id, token] : tasks_) token.cancel();
    tasks_.clear();
    values_.clear();
    order_.clear();
    emit valuesChanged();
    attempted_.clear();
}

std::optional<WebLinkPreview> LinkPreviews::value(const std::string& id) const {
    const auto it = values_.find(id);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

std::optional<WebLinkPreview> LinkPreviews::load(HttpClient& client, const std::string& url,
                                                 const AddressPolicy& addressPolicy, const CancellationToken& token) {
    using namespace std::chrono_literals;
    HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.headers = {{"Accept", "text/html"}, {"User-Agent", "Quorvel-LinkPreview/1.0"}};
    request.connectTimeout = 6s;
    request.idleTimeout = 6s;
    request.totalTimeout = 8s;
    // The body is capped and cut rather than rejected, so its last UTF-8 character may be
    // incomplete; withoutCutCharacter trims it below.
    request.maxBodyBytes = maximumBodyBytes;
    request.truncateBody = true;
    request.permitAddress = addressPolicy;
    request.cancellation = token;

    HttpResponse response;
    try {
        response = client.send(request);
    } catch (const HttpError&) {
        return std::nullopt;
    }
    if (token.isCancelled()) return std::nullopt;
    if (response.status != 200) return std::nullopt;
    // A missing content-type header becomes an empty type and is rejected.
    if (mediaType(response.header("content-type").value_or("")) != "text/html") return std::nullopt;

    const std::size_t usable = response.truncated ? withoutCutCharacter(response.body) : response.body.size();
    const std::string_view text(reinterpret_cast<const char*>(response.body.data()), usable);
    if (!Text::isValidUtf8(text)) return std::nullopt;
    return LinkPreviewPolicy::parse(text);
}

}  // namespace quorvel
