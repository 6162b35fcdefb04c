#pragma once
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/clip/clip_metadata.h"
#include "core/intel/oramo_judgment.h"
#include "core/names/name_dictionary.h"
#include "core/platform/defaults.h"
#include "core/platform/http_client.h"
#include "core/platform/name_tagger.h"
#include "core/store/clip_listing.h"
#include "core/store/clip_store.h"
#include "core/util/cancellation.h"
#include "core/util/clock.h"
#include "core/util/files.h"
#include "core/vault/keychain_vault.h"

namespace quorvel {

// The working copy of the library's name dictionary for the windows and for search, the scan that
// collects name candidates from the library on the device, the user's dictionary commands, the
// service key, CSV exchange and the one way to ask the outside judgment service.
//
// Lives on the GUI thread and takes no lock: every member is used there. The scan's extraction runs
// on the global QThreadPool with copies only and comes back by a queued call; the keychain read and
// the service call of evaluate() run on the pool too. Success is one sentence in status(), failure a
// text in error(); changed() follows every change of a published value.
class IntelligenceController : public QObject {
    Q_OBJECT

public:
    // Where the CSV dialogs are asked; tests put their own choice here. Nothing means cancelled.
    struct FileDialogs {
        std::function<std::optional<std::filesystem::path>()> openCSV;
        std::function<std::optional<std::filesystem::path>(const QString& suggestedName)> saveCSV;
    };

    static constexpr std::string_view keyIDDefault = "oramoKeyID";
    static constexpr std::string_view automaticDefault = "oramoAutomaticEnabled";
    // The service's host name or address and optional port; the scheme is always https.
    static constexpr std::string_view hostDefault = "oramoHost";

    static constexpr std::string_view initialStatus = "固有名詞の候補はこのPCの中で記録します。";

    IntelligenceController(std::shared_ptr<ClipStore> store, bool demo, std::shared_ptr<KeychainVault> vault,
                           std::shared_ptr<Defaults> defaults, std::shared_ptr<HttpClient> http,
                           std::shared_ptr<const NameTagger> tagger, const Clock& clock = Clock::system(),
                           QObject* parent = nullptr);
    ~IntelligenceController() override;

    // ---- Published state ----
    const NameDictionary& dictionary() const { return dictionary_; }
    // How often the dictionary was replaced; a memo key for lists filtered by searchPredicate().
    std::uint64_t dictionaryGeneration() const { return dictionaryGeneration_; }
    const std::optional<std::string>& error() const { return error_; }
    const std::string& status() const { return status_; }
    bool automaticOramo() const { return automaticOramo_; }
    bool writable() const { return writable_; }
    bool scanning() const { return scanning_; }
    // The window clears the error when its alert closes.
    void clearError();

    // ---- Loading, search and scan ----
    // Reloads the dictionary when its file changed since this controller last loaded or saved it.
    void refreshIfNeeded();
    // The name-aware match function for a query, from an index built once per dictionary.
    std::function<bool(std::string_view)> searchPredicate(std::string_view query);
    // The same for texts already brought to NameSearchIndex::searchFold().
    std::function<bool(std::string_view)> foldedSearchPredicate(std::string_view query);
    // Collects names from the new and changed ordinary clips of `items` (the whole library list) off
    // the GUI thread; returns at once. Ignored while a scan runs or the dictionary is read-only.
    void scan(const std::vector<ClipMetadata>& items);
    // The same over the store's shared records (the library model's list), without copying them.
    void scan(const std::vector<SharedClip>& items);

    // ---- Dictionary commands ----
    void confirm(const std::string& id, const std::string& canonical, std::string_view aliases, bool publicTerm);
    void setPublic(const std::string& id, bool publicTerm);
    void markPublic(const std::string& id);
    void setRuleEnabled(const std::string& ruleID, bool enabled);
    void setLearningStopped(const std::string& ruleID, bool stopped);
    void learnCorrection(std::string_view before, std::string_view after, const std::string& sourceID);
    // Stores the key in the keychain, deletes the key it replaces, and turns automatic judgment on.
    // Throws PasteError (an empty key, demo mode, or the vault's refusal).
    void saveKey(std::string key);
    void importCSV();
    void exportCSV();
    void setFileDialogs(FileDialogs dialogs) { dialogs_ = std::move(dialogs); }
    // "dictionary_export_" + the local date + ".csv".
    QString suggestedExportName() const;

    // ---- Automatic judgment state ----
    void enableAutomatic();
    void stopAutomatic();
    // Ends automatic judgment for this controller only (a library switch) and abandons a running one.
    void suspendAutomatic();

    // ---- The service ----
    // Sends one request with the stored key and answers the validated result. `beforeSend` runs on the
    // GUI thread just before sending; what it throws stops the call. Throws the key message in demo
    // mode or without a key id, the keychain's error, integrity for a key that is not UTF-8,
    // HttpError::cancelled when `cancellation` fired before the hook, then OramoHTTP's errors.
    // The key is read and the request sent on the thread pool; the coroutine resumes on this thread.
    QCoro::Task<OramoResult> evaluate(OramoInput input, std::function<void()> beforeSend = {},
                                      std::optional<CancellationToken> cancellation = std::nullopt);

Q_SIGNALS:
    void changed();
    // A scan's result was applied (or its save failed).
    void scanFinished();

private:
    struct Seen {
        std::uint64_t rawTitle = 0;
        std::uint64_t rawText = 0;
        std::uint64_t nfcTitle = 0;
        std::uint64_t nfcText = 0;
        std::uint64_t listed = 0;  // the scan call that last met the clip
    };
    struct Observation {
        std::string id;
        Seen digest;
        std::vector<std::string> names;
    };

    void replaceDictionary(NameDictionary next);
    // Saves through the store, takes the store's result and remembers the file's stamp.
    void commit(const NameDictionary& next);
    // The shape of a command: apply to a copy, commit, then the sentence; a failure sets error().
    void command(const std::function<void(NameDictionary&)>& apply, std::optional<std::string_view> sentence);
    void setError(std::string text);
    void setStatus(std::string text);
    void finishScan(NameDictionary snapshot, NameDictionary observed, std::vector<Observation> observations);
    static Seen digest(const ClipMetadata& item);
    void scanEach(std::size_t count, const std::function<const ClipMetadata&(std::size_t)>& at);

    std::shared_ptr<ClipStore> store_;
    const bool demo_;
    std::shared_ptr<KeychainVault> vault_;
    std::shared_ptr<Defaults> defaults_;
    std::shared_ptr<HttpClient> http_;
    std::shared_ptr<const NameTagger> tagger_;
    const Clock& clock_;
    FileDialogs dialogs_;

    NameDictionary dictionary_;
    std::uint64_t dictionaryGeneration_ = 0;
    std::optional<NameSearchIndex> searchIndex_;
    std::optional<std::string> error_;
    std::string status_{initialStatus};
    bool automaticOramo_ = false;
    std::string automaticGeneration_;
    std::optional<CancellationToken> automaticTask_;
    bool writable_ = true;
    bool scanning_ = false;
    std::optional<Files::Stamp> dictionaryStamp_;
    // Digests, never the texts, of the clips as last scanned; clips that left the library are dropped.
    std::unordered_map<std::string, Seen> seen_;
    std::uint64_t scanCalls_ = 0;
};

}  // namespace quorvel
