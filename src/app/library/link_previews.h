#pragma once
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/platform/http_client.h"
#include "core/util/cancellation.h"
#include "core/web/link_preview_policy.h"

class QThreadPool;

namespace quorvel {

// The page titles of link clips, fetched from the public web and kept in memory by clip id for the
// link cards. Lives on the GUI thread: fetch, clear and every change of its state happen there;
// downloads run on a thread pool and hand their results back by queued call. One attempt per clip
// until the next clear(), at most three downloads at once, at most 64 titles kept; results of
// downloads started before a clear() are dropped.
class LinkPreviews : public QObject {
    Q_OBJECT
public:
    using AddressPolicy = std::function<bool(const std::string& address)>;

    static constexpr std::size_t maximumValues = 64;
    static constexpr std::size_t maximumDownloads = 3;
    static constexpr std::size_t maximumBodyBytes = 262'144;

    // `addressPolicy` decides which resolved addresses may be contacted (the public-address rule
    // unless a test gives its own); `pool` runs the downloads (the global pool when null).
    explicit LinkPreviews(std::shared_ptr<HttpClient> client, AddressPolicy addressPolicy = {},
                          QThreadPool* pool = nullptr, QObject* parent = nullptr);
    ~LinkPreviews() override;

    // Starts at most one download for the clip when previews are allowed now.
    void fetch(const std::string& id, const std::string& text, bool enabled);
    // Cancels every download and forgets every title and attempt.
    void clear();

    std::optional<WebLinkPreview> value(const std::string& id) const;
    std::size_t valueCount() const { return values_.size(); }
    std::size_t runningCount() const { return tasks_.size(); }
    bool wasAttempted(const std::string& id) const { return attempted_.count(id) != 0; }

    // One download: the page at url, read as the link card needs it, or nothing. Blocks; any thread.
    static std::optional<WebLinkPreview> load(HttpClient& client, const std::string& url,
                                              const AddressPolicy& addressPolicy, const CancellationToken& token);

signals:
    void valuesChanged();
    // A download of this generation ended, with or without a title.
    void downloadFinished(const QString& id);

private:
    struct Relay;
    void finish(const std::string& id, std::uint64_t generation, const CancellationToken& token,
                std::optional<WebLinkPreview> result);

    std::shared_ptr<HttpClient> client_;
    AddressPolicy addressPolicy_;
    QThreadPool* pool_;
    std::shared_ptr<Relay> relay_;
    std::unordered_map<std::string, WebLinkPreview> values_;
    std::deque<std::string> order_;  // keys of values_, oldest first: the one to drop at the limit
    std::unordered_map<std::string, CancellationToken> tasks_;
    std::unordered_set<std::string> attempted_;
    std::uint64_t generation_ = 0;
};

}  // namespace quorvel
