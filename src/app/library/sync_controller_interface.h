#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/sync/sync_texts.h"
#include "core/clip/clip_metadata.h"

namespace quorvel {

class ClipStore;

// What the library model needs of the sync role that owns the active profile. Lives on the GUI
// thread; every callback is called there.
class SyncControllerInterface {
public:
    virtual ~SyncControllerInterface() = default;

    // Cancels the running remote search and reports no matches at once through onSearch; a client
    // reports the mothership's matches for a text that is not blank later.
    virtual void search(const std::string& query) = 0;
    // True on a client profile (the mothership answers its searches).
    virtual bool isClient() const = 0;
    // The latest status sentence.
    virtual std::string status() const = 0;
    virtual std::optional<std::string> error() const = 0;
    // The role shown under the shelf's title: this machine as the mothership, or the profile in use.
    virtual std::string roleLabel() const { return std::string(SyncTexts::mothershipRole); }
    // Starts sync for the current profile.
    virtual void start() = 0;
    // Fetches the body of an item that this machine does not hold (a client's), a protected one after
    // the user proved presence; throws what failed. Callers look whether the body is held first.
    virtual QCoro::Task<void> prepareBody(ClipMetadata item) = 0;
    // Shows a failure where the sync settings show the role's errors.
    virtual void setError(std::string text) = 0;

    // The synchronised library changed.
    std::function<void()> onChange;
    // The shared dictionary changed.
    std::function<void()> onDictionaryChange;
    // The ids a remote search matched (an empty list when a new search cleared them).
    std::function<void(const std::vector<std::string>& ids)> onSearch;
    // Another profile's library was opened in place of the current one.
    std::function<void(std::shared_ptr<ClipStore> store)> onStoreChange;
    // Asked before a profile switch; set by the application, not by the library model.
    std::function<bool()> canSwitch;
};

// The role of the machine's own library until a sync controller is installed: no peers, and every
// search answers with no remote ids.
class LocalSyncController final : public SyncControllerInterface {
public:
    void search(const std::string&) override {
        if (onSearch) onSearch({});
    }
    bool isClient() const override { return false; }
    std::string status() const override { return status_; }
    std::optional<std::string> error() const override { return error_; }
    void start() override {}
    // Every body is held here.
    QCoro::Task<void> prepareBody(ClipMetadata) override { co_return; }
    void setError(std::string text) override { error_ = std::move(text); }

private:
    std::string status_;
    std::optional<std::string> error_;
};

}  // namespace quorvel
