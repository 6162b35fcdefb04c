#pragma once
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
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
#include "core/util/text_hash.h"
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
    // The address of the service's documentation page (https); unset: no link.
    static constexpr std::string_view documentationDefault = "oramoDocumentation";

    static constexpr std::string_view initialStatus = "固有名詞の候補はこのPCの中で記録します。";
    // "oramoAutoCalls-" + the local date "yyyy-MM-dd": automatic requests sent that day.
    static constexpr std::string_view counterPrefix = "oramoAutoCalls-";
    static constexpr std::int64_t dailyLimit = 20;
    static constexpr std::size_t namesPerRun = 3;
    static constexpr std::size_t candidatesPerRequest = 20;
    static constexpr std::size_t minimumObservations = 3;
    static constexpr std::int64_t spacingMillis = 300'000;
    // Counter keys older than this many days are removed when a counter is written.
    static constexpr int counterDaysKept = 30;
    // A name whose own request keeps failing waits this long, doubled at each failure up to the cap.
    static constexpr std::int64_t backoffMillis = 3'600'000;
    static constexpr std::int64_t backoffCapMillis = 86'400'000;
    // The file beside the dictionary that keeps the names already judged automatically.
    static constexpr std::string_view checkedFileName = "oramo-checked.json";

    static constexpr std::string_view heldStatus = "Oramoの自動判定を保留しました。手元の候補は保持しています。";
    static constexpr std::string_view limitStatus = "今日のOramo自動判定は20件に達しました。手元の収集は続きます。";

    struct Suggestion {
        std::string id;
        double value = 0;
        friend bool operator==(const Suggestion&, const Suggestion&) = default;
    };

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
    // An automatic run or a reviewed judgment is under way.
    bool busy() const { return busy_; }
    // The last reviewed name judgment, highest first.
    const std::vector<Suggestion>& suggestions() const { return suggestions_; }
    // Relevance of clips from the last reviewed ranking.
    const std::unordered_map<std::string, double>& scores() const { return scores_; }
    // How often scores() was replaced; a memo key for lists ordered by it.
    std::uint64_t scoresGeneration() const { return scoresGeneration_; }
    void clearScores();
    // Entry ids that an automatic run got a valid answer for; kept beside the dictionary.
    const std::set<std::string>& automaticChecked() const { return automaticChecked_; }
    // Spacing of automatic runs and back-off of failing names read this clock.
    void setMonotonicClock(const MonotonicClock& clock) { monotonic_ = &clock; }
    // The counter key for the local date at `millis` since 1970.
    static std::string counterKey(std::int64_t millis);
    // The window clears the error when its alert closes.
    void clearError();
    // A failure of the window's own (a refused request, a failed copy) shown like the controller's.
    void reportError(std::string text) { setError(std::move(text)); }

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
    // Collects names from clips added or changed since the last scan (the ones the store's change log
    // names), nothing else of the library; clips met while a scan runs wait for its end, not lost.
    void scanAdded(const std::vector<SharedClip>& items);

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

    // The service's host setting (empty when none was entered). setServiceHost() stores a host name
    // or address with an optional port, or removes the setting for an empty text; anything else sets
    // error() and stores nothing.
    std::string serviceHost() const;
    void setServiceHost(std::string_view host);
    // The documentation page's address as set, trimmed (empty when none).
    std::string documentationAddress() const;

    // ---- Automatic judgment state ----
    void enableAutomatic();
    void stopAutomatic();
    // Ends automatic judgment for this controller only (a library switch) and abandons a running one.
    void suspendAutomatic();
    // Starts one automatic run when automatic judgment is on, nothing else is busy, the last run
    // started more than 300 s ago (unless forced), there is a public pending name and a public
    // confirmed candidate, and today's counter is below the limit.
    void runAutomaticIfReady(bool force = false);

    // ---- Reviewed judgments ----
    // Sends a request the user reviewed; `ids` are what the answer keys refer to, in request order
    // (candidate entry ids for a name judgment, clip ids for a ranking). Sets busy() until the answer
    // or the error has been applied. Does nothing while busy().
    void runReviewed(OramoInput input, std::vector<std::string> ids);

    // ---- The service ----
    // Sends one request with the stored key and answers the validated result. `beforeSend` runs on the
    // GUI thread just before sending; what it throws stops the call. Throws the key message in demo
    // mode or without a key id, the keychain's error, integrity for a key that is not UTF-8,
    // HttpError::cancelled when `cancellation` fired before the hook, then OramoHTTP's errors.
    // The key is read and the request sent on the thread pool; the coroutine resumes on this thread.
    // `httpStatus`, when given, receives the status of the service's answer (0 when none came).
    QCoro::Task<OramoResult> evaluate(OramoInput input, std::function<void()> beforeSend = {},
                                      std::optional<CancellationToken> cancellation = std::nullopt,
                                      std::shared_ptr<long> httpStatus = nullptr);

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
    void finishScan(NameDictionary snapshot, NameDictionary observed, std::vector<Observation> observations,
                    std::vector<SharedClip> scanned);

    struct AutomaticRun {
        std::vector<NameEntry> pending;
        std::vector<NameEntry> candidates;
        std::string generation;
        CancellationToken token;
    };
    struct Backoff {
        int failures = 0;
        std::int64_t until = 0;
    };
    static QCoro::Task<> automaticRun(QPointer<IntelligenceController> self, AutomaticRun run);
    static QCoro::Task<> reviewedRun(QPointer<IntelligenceController> self, OramoInput input,
                                     std::vector<std::string> ids);
    // Whether the run may still go on: not cancelled, still on, same generation.
    bool runValid(const AutomaticRun& run) const;
    const NameEntry* findEntry(const std::string& id) const;
    bool stillPending(const NameEntry& remembered) const;
    bool stillCandidate(const NameEntry& remembered) const;
    std::int64_t todaysCount() const;
    // Adds one to today's counter and removes counters older than counterDaysKept days.
    void countRequest();
    void backOff(const std::string& id);
    void setBusy(bool busy);
    // What the run learnt from one answer; false when saving failed.
    bool applyAutomaticAnswer(const AutomaticRun& run, const NameEntry& name, const OramoResult& result);
    void loadChecked();
    void saveChecked();
    static Seen digest(const PackedClip& item);
    void scanEach(std::size_t count, const std::function<SharedClip(std::size_t)>& at);
    // Whether a clip's title or text differs from its last scan (or it was never scanned).
    bool unseen(const PackedClip& item) const;
    void startScan(std::vector<SharedClip> candidates);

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
    std::unordered_map<std::string, Seen, TextHash, std::equal_to<>> seen_;
    std::uint64_t scanCalls_ = 0;
    // Clips handed to scanAdded() while a scan ran, in order, once each.
    std::vector<SharedClip> queued_;
    // Applying a scan's result costs the GUI thread the size of the dictionary: while clips keep
    // coming (a long pull), the next scan waits four times that long, so those costs stay a fifth of
    // its time and each scan takes more clips.
    static constexpr int scanPauseFactor = 4;
    std::chrono::steady_clock::time_point nextScanAt_{};
    bool scanDeferred_ = false;
    const MonotonicClock* monotonic_ = &MonotonicClock::steady();
    bool busy_ = false;
    std::vector<Suggestion> suggestions_;
    std::unordered_map<std::string, double> scores_;
    std::uint64_t scoresGeneration_ = 0;
    std::set<std::string> automaticChecked_;
    std::optional<std::int64_t> lastAutomatic_;  // monotonic start of the last run
    std::unordered_map<std::string, Backoff> backoff_;
};

}  // namespace quorvel
