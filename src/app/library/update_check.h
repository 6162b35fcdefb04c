#pragma once
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/platform/http_client.h"
#include "core/web/update_document.h"

class QThreadPool;

namespace quorvel {

// Asks the download host once at start and then once a day whether a newer build exists, and keeps
// the announcement for the shelf's footer and the status menu. Never in demo mode; with the setting
// off the timer still fires but nothing is requested. Every failure is silent and changes nothing.
// Lives on the GUI thread; the request runs on a thread pool.
class UpdateCheck : public QObject {
    Q_OBJECT
public:
    struct Config {
        std::shared_ptr<HttpClient> client;
        std::string host;                      // the download host, e.g. "downloads.example.com"
        std::string build = applicationBuild();  // this application's build number, as text
        bool demo = false;
        std::function<bool()> enabled;         // the setting to check for updates, read at each check
        std::chrono::milliseconds interval = std::chrono::hours(24);
        QThreadPool* pool = nullptr;           // the global pool when null
    };

    explicit UpdateCheck(Config config, QObject* parent = nullptr);
    ~UpdateCheck() override;

    // The build number this program was built with.
    static std::string applicationBuild();

    // Checks now and then at every interval; nothing in demo mode.
    void start();
    // One check; its outcome arrives later as availableUpdateChanged().
    void check();

    const std::optional<UpdateDocument::Announcement>& availableUpdate() const { return available_; }

signals:
    void availableUpdateChanged();
    // A request of check() ended, whatever its outcome.
    void checkFinished();

private:
    struct Relay;
    void apply(std::optional<UpdateDocument::Entry> entry, std::int64_t current);

    Config config_;
    QTimer timer_;
    std::shared_ptr<Relay> relay_;
    std::optional<UpdateDocument::Announcement> available_;
};

}  // namespace quorvel
