/*
 * Keeps the name dictionary loaded from the clip store, edits it as a copy and commits each edit
 * through the store, so a failed save leaves the dictionary in memory as it was. Clip scans run
 * name extraction and observation on a pool thread against a snapshot, then finishScan merges the
 * result on the application thread. A committed dictionary can start the automatic judgment:
 * automaticRun loops over pending names, evaluate reads the key and sends each request on pool
 * threads, and applyAutomaticAnswer commits what an answer teaches. Shared flags (writable_,
 * scanning_, busy_), the generation id and the cancellation token decide which of these steps may
 * still run.
 */
#include "app/intel/intelligence_controller.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <qcoro/qcorofuture.h>

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <utility>

#include "app/intel/intel_texts.h"
#include "core/intel/local_names.h"
#include "core/intel/oramo_http.h"
#include "core/names/dictionary_learning.h"
#include "core/names/replacement_csv.h"
#include "core/util/error.h"
#include "core/util/json.h"
#include "core/util/text.h"
#include "core/util/uuid.h"

namespace quorvel {
namespace {

// Key ids in the defaults are only read, replaced or removed when they start with this prefix; any
// other stored id counts as no key.
constexpr std::string_view kKeyPrefix = KeychainVault::oramoConfigurationPrefix;
constexpr std::string_view kLoadFailed = "辞書を読み込めませんでした。既存ファイルは保持しています。";
constexpr std::string_view kReloadFailed = "更新された辞書を読み込めませんでした。";
constexpr std::string_view kSaveFailed = "辞書を保存できませんでした。";
constexpr std::string_view kCorrectionSaveFailed = "訂正の学習を保存できませんでした。本文の保存は完了しています。";
constexpr std::string_view kNeedKey = "先にOramo APIキーを設定してください。デモでは外部送信しません。";
constexpr std::string_view kEnterKey = "Oramo APIキーを入力してください。";
constexpr std::string_view kSaveKeyFirst = "Oramo設定で、自動処理用のAPIキーを保存してください。";

// The message shown to the user is the exception's what() text, unchanged.
std::string describe(const std::exception& error) { return error.what(); }

// The work's value or its exception, carried back from a pool thread.
template <typename T>
struct Outcome {
    // onPool fills exactly one of these: value when the work returns, failure when it throws.
    std::optional<T> value;
    std::exception_ptr failure;

    // The failure is checked first, so *value is only dereferenced when the work returned.
    T take() {
        if (failure) std::rethrow_exception(failure);
        return std::move(*value);
    }
};

// Runs work on the global thread pool and finishes a future with one Outcome, so an exception
// never crosses threads and the awaiting coroutine rethrows it through take(). The promise sits in
// a shared_ptr because the pool job outlives this call.
template <typename T>
QFuture<Outcome<T>> onPool(std::function<T()> work) {
    auto promise = std::make_shared<QPromise<Outcome<T>>>();
    QFuture<Outcome<T>> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)] {
        Outcome<T> outcome;
        try {
            outcome.value = work();
        } catch (...) {
            outcome.failure = std::current_exception();
        }
        promise->addResult(std::move(outcome));
        promise->finish();
    });
    return future;
}

// These hashes only live in seen_ in memory, so they are compared only with hashes from the same
// process.
std::uint64_t hashText(std::string_view text) { return std::hash<std::string_view>{}(text); }

// LF, VT, FF, CR, NEL and the Unicode line and paragraph separators.
bool isNewline(char32_t c) {
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Splits at every newline character, keeping empty pieces: CR LF gives an empty piece between.
std::vector<std::string> splitLines(std::string_view text) {
    // Starts with one empty piece: empty text gives one empty string, and "a\r\nb" gives "a", ""
    // and "b".
    std::vector<std::string> pieces(1);
    // The decoding below reads lead bytes as if the text were valid UTF-8, so it works on the
    // repaired text.
    const std::string valid = Text::repairUtf8(text);
    for (std::size_t i = 0; i < valid.size();) {
        const auto lead = static_cast<unsigned char>(valid[i]);
        // Length from the lead byte. A 4-byte sequence is never decoded: c stays its lead byte
        // (0xF0 or more), which is not in the newline list.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = lead;
        if (length == 2) c = ((lead & 0x1F) << 6) | (valid[i + 1] & 0x3F);
        // Example: U+2028 is E2 80 A8, giving (0x2 << 12) | (0x00 << 6) | 0x28 = 0x2028.
        if (length == 3) c = ((lead & 0x0F) << 12) | ((valid[i + 1] & 0x3F) << 6) | (valid[i + 2] & 0x3F);
        if (isNewline(c)) {
            pieces.emplace_back();
        } else {
            // The whole sequence is appended, so a piece never ends inside a character.
            pieces.back().append(valid, i, length);
        }
        i += length;
    }
    return pieces;
}

// explicit_bzero zeroes the contents in a way the compiler may not drop as a dead store; the
// string is then emptied.
void wipe(std::string& text) {
    if (!text.empty()) ::explicit_bzero(text.data(), text.size());
    text.clear();
}

void wipe(Bytes& bytes) {
    if (!bytes.empty()) ::explicit_bzero(bytes.data(), bytes.size());
    bytes.clear();
}

// Status after an automatic answer: the first when learnOramo reported a new rule, the second when
// it did not.
constexpr std::string_view kLearned = "Oramoの判定と複数の出現記録から、置換辞書へ自動登録しました。";
constexpr std::string_view kCompared = "Oramoで比較しました。根拠が足りない候補は保留しています。";
// An answer too large to take: the service answered, so the request reached it.
constexpr long kAnswerTooLarge = -1;

// Passes requests on and notes the status of the answer, so a failure can be told apart as the
// whole service's or one request's.
class StatusNotingClient final : public HttpClient {
public:
    // status is shared with the caller, which reads it after the request has finished.
    StatusNotingClient(std::shared_ptr<HttpClient> inner, std::shared_ptr<long> status)
        : inner_(std::move(inner)), status_(std::move(status)) {}
    // Each answer's status is noted, error statuses included, since the inner client returned
    // them. An answer too large notes kAnswerTooLarge; any other HttpError leaves the value as it
    // was (0 when nothing answered) and is rethrown.
    HttpResponse send(const HttpRequest& request) override {
        try {
            HttpResponse response = inner_->send(request);
            *status_ = response.status;
            return response;
        } catch (const HttpError& error) {
            if (error.kind() == HttpError::Kind::bodyTooLarge) *status_ = kAnswerTooLarge;
            throw;
        }
    }

private:
    std::shared_ptr<HttpClient> inner_;
    std::shared_ptr<long> status_;
};

// Failures of the whole service end an automatic run: no key, the keychain, the network or a
// cancellation, a refused key (401, 403), the rate limit (429) or the server's own trouble. What
// only one request provoked (an answer that fails validation or is too large, another 4xx) backs
// off that name and the run goes on.
bool wholeService(const std::exception_ptr& failure, long status) {
    // Rethrown only to branch on the exception's type.
    try {
        std::rethrow_exception(failure);
    } catch (const HttpError&) {
        return true;
    } catch (const PasteError& error) {
        // An integrity failure with no answer noted (status 0), such as a key that is not valid
        // UTF-8, is whole-service; after any noted answer it backs off one name.
        if (error.kind() == PasteError::Kind::integrity) return status == 0;
        // Example: a storage error with status 400 answers false and the name backs off; 401
        // answers true; 500 falls outside the range and answers true.
        if (error.kind() == PasteError::Kind::storage && status >= 400 && status < 500) {
            return status == 401 || status == 403 || status == 429;
        }
        return true;
    } catch (...) {
        return true;
    }
}

// Counter days follow the local calendar, so the daily count rolls over at local midnight.
QDate localDate(std::int64_t millis) { return QDateTime::fromMSecsSinceEpoch(millis).toLocalTime().date(); }

// A cancelled dialog gives an empty name, which becomes nullopt.
std::optional<std::filesystem::path> askOpenCSV() {
    const QString file = QFileDialog::getOpenFileName(nullptr, QString(), QString(), QStringLiteral("CSV (*.csv)"));
    if (file.isEmpty()) return std::nullopt;
    return std::filesystem::path(file.toStdString());
}

std::optional<std::filesystem::path> askSaveCSV(const QString& suggested) {
    const QString file = QFileDialog::getSaveFileName(nullptr, QString(), suggested, QStringLiteral("CSV (*.csv)"));
    if (file.isEmpty()) return std::nullopt;
    return std::filesystem::path(file.toStdString());
}

}  // namespace

// A dictionary that fails to load sets writable_ to false, so every command and scan that checks
// it returns early and nothing overwrites the stored file.
IntelligenceController::IntelligenceController(std::shared_ptr<ClipStore> store, bool demo,
                                               std::shared_ptr<KeychainVault> vault, std::shared_ptr<Defaults> defaults,
                                               std::shared_ptr<HttpClient> http, std::shared_ptr<const NameTagger> tagger,
                                               const Clock& clock, QObject* parent)
    : QObject(parent),
      store_(std::move(store)),
      demo_(demo),
      vault_(std::move(vault)),
      defaults_(std::move(defaults)),
      http_(std::move(http)),
      tagger_(std::move(tagger)),
      clock_(clock),
      dialogs_{askOpenCSV, askSaveCSV},
      automaticGeneration_(Uuid::random()) {
    try {
        replaceDictionary(store_->loadNameDictionary());
    } catch (const std::exception&) {
        error_ = std::string(kLoadFailed);
        writable_ = false;
    }
    loadChecked();
    // Demo mode keeps the automatic judgment off whatever the stored setting says.
    automaticOramo_ = !demo_ && defaults_->boolean(automaticDefault).value_or(false);
}

IntelligenceController::~IntelligenceController() {
    // The running coroutine also checks its QPointer after each await, so it stops at its next
    // step.
    if (automaticTask_) automaticTask_->cancel();
}

// Emits only when there was an error, so repeated calls send no signal.
void IntelligenceController::clearError() {
    if (!error_) return;
    error_.reset();
    Q_EMIT changed();
}

void IntelligenceController::setError(std::string text) {
    error_ = std::move(text);
    Q_EMIT changed();
}

void IntelligenceController::setStatus(std::string text) {
    status_ = std::move(text);
    Q_EMIT changed();
}

// Each dictionary change passes through here: the generation moves on and the search index is
// dropped so the next predicate is built from the new entries.
void IntelligenceController::replaceDictionary(NameDictionary next) {
    dictionary_ = std::move(next);
    ++dictionaryGeneration_;
    searchIndex_.reset();
    Q_EMIT changed();
}

// The store returns the dictionary as saved, which replaces the one in memory; the stamp read
// afterwards keeps refreshIfNeeded from reloading this controller's own write. If the save throws,
// nothing here changes.
void IntelligenceController::commit(const NameDictionary& next) {
    replaceDictionary(store_->saveNameDictionary(next));
    dictionaryStamp_ = store_->nameDictionaryFileStamp();
}

// The edit runs on a copy, so a throwing apply or a failed save leaves dictionary_ untouched and
// reports the error; the status sentence is set only after a successful commit.
void IntelligenceController::command(const std::function<void(NameDictionary&)>& apply,
                                     std::optional<std::string_view> sentence) {
    try {
        NameDictionary copy = dictionary_;
        apply(copy);
        commit(copy);
    } catch (const std::exception& error) {
        setError(describe(error));
        return;
    }
    if (sentence) setStatus(std::string(*sentence));
}

// ---- Loading, search and scan ----

void IntelligenceController::refreshIfNeeded() {
    const std::optional<Files::Stamp> current = store_->nameDictionaryFileStamp();
    // An unchanged stamp means the file is the one loaded last; nothing is read.
    if (current == dictionaryStamp_) return;
    try {
        NameDictionary loaded = store_->loadNameDictionary();
        replaceDictionary(std::move(loaded));
    } catch (const std::exception&) {
        // The stamp is left as it was, so the next call tries the load again.
        setError(std::string(kReloadFailed));
        return;
    }
    dictionaryStamp_ = store_->nameDictionaryFileStamp();
}

std::function<bool(std::string_view)> IntelligenceController::searchPredicate(std::string_view query) {
    // Built lazily and kept until replaceDictionary drops it.
    if (!searchIndex_) searchIndex_ = dictionary_.searchIndex();
    return searchIndex_->predicate(query);
}

std::function<bool(std::string_view)> IntelligenceController::foldedSearchPredicate(std::string_view query) {
    if (!searchIndex_) searchIndex_ = dictionary_.searchIndex();
    return searchIndex_->foldedPredicate(query);
}

// Four hashes: the raw bytes and the NFC forms of title and text. listed is left for the scan to
// set.
IntelligenceController::Seen IntelligenceController::digest(const PackedClip& item) {
    Seen seen;
    seen.rawTitle = hashText(item.title);
    seen.rawText = hashText(item.text);
    seen.nfcTitle = hashText(Text::nfc(item.title));
    seen.nfcText = hashText(Text::nfc(item.text));
    return seen;
}

void IntelligenceController::scan(const std::vector<ClipMetadata>& items) {
    scanEach(items.size(), [&](std::size_t i) { return PackedClip::make(items[i]); });
}

void IntelligenceController::scan(const std::vector<SharedClip>& items) {
    scanEach(items.size(), [&](std::size_t i) { return items[i]; });
}

// An id never seen is new. Matching raw hashes answer without normalising; otherwise the NFC
// hashes decide, so "e" plus a combining acute and a precomposed "é" count as the same text.
bool IntelligenceController::unseen(const PackedClip& item) const {
    const auto known = seen_.find(item.id.view());
    if (known == seen_.end()) return true;
    const Seen& before = known->second;
    // Byte-equal texts need no normalisation; canonically equivalent ones count as equal.
    if (hashText(item.title) == before.rawTitle && hashText(item.text) == before.rawText) return false;
    return !(hashText(Text::nfc(item.title)) == before.nfcTitle && hashText(Text::nfc(item.text)) == before.nfcText);
}

void IntelligenceController::scanEach(std::size_t count, const std::function<SharedClip(std::size_t)>& at) {
    // A call made while a scan runs is dropped, not queued.
    if (!writable_ || scanning_) return;
    // Each call gets a number; every seen entry found in this list is stamped with it.
    const std::uint64_t call = ++scanCalls_;
    std::vector<SharedClip> candidates;
    std::size_t listedSeen = 0;
    // A first scan takes every ordinary clip: nothing to compare, so no text is read here.
    const bool first = seen_.empty();
    for (std::size_t index = 0; index < count; ++index) {
        SharedClip item = at(index);
        if (!first) {
            auto known = seen_.find(item->id.view());
            if (known != seen_.end()) {
                // Counts each seen entry once even when the list names its id twice.
                if (known->second.listed != call) ++listedSeen;
                known->second.listed = call;
            }
        }
        // Secret clips and clips without a body are never scanned, but they were stamped above, so
        // their seen entries survive.
        if (item->isSecret || item->missingPayload) continue;
        if (!first && !unseen(*item)) continue;
        candidates.push_back(std::move(item));
    }
    // Fewer stamped entries than seen_ holds means some clips left the list. Example: seen_ has 3
    // ids, the list holds 2 of them, so 2 < 3 and the third is erased.
    if (listedSeen < seen_.size()) {
        std::erase_if(seen_, [call](const auto& entry) { return entry.second.listed != call; });
    }
    startScan(std::move(candidates));
}

// Added clips wait in queued_; a running scan, an empty queue or a pending timer leaves them there
// for later.
void IntelligenceController::scanAdded(const std::vector<SharedClip>& items) {
    if (!writable_) return;
    for (const SharedClip& item : items) {
        if (!item->isSecret && !item->missingPayload) queued_.push_back(item);
    }
    if (scanning_ || queued_.empty() || scanDeferred_) return;
    // nextScanAt_ is set by finishScan. Before it only one single-shot timer is armed, and it
    // calls back with an empty list to drain the queue; `this` as context keeps it from firing
    // after destruction.
    if (const auto now = std::chrono::steady_clock::now(); now < nextScanAt_) {
        scanDeferred_ = true;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(nextScanAt_ - now);
        QTimer::singleShot(wait, this, [this] {
            scanDeferred_ = false;
            scanAdded({});
        });
        return;
    }
    // A clip named twice is scanned as it stands last.
    std::unordered_map<std::string_view, std::size_t> last;
    // The string_view keys point into ids held by queued_, which stays intact until it is cleared
    // below. Example: A, B, A again gives last[A] = 2, so only the second A is considered.
    for (std::size_t i = 0; i < queued_.size(); ++i) last[queued_[i]->id] = i;
    std::vector<SharedClip> candidates;
    for (std::size_t i = 0; i < queued_.size(); ++i) {
        // unseen drops clips whose texts match the digest recorded last.
        if (last[queued_[i]->id] == i && unseen(*queued_[i])) candidates.push_back(queued_[i]);
    }
    queued_.clear();
    ++scanCalls_;
    startScan(std::move(candidates));
}

// scanning_ blocks scanEach and scanAdded until finishScan. The pool job works on a snapshot of
// the dictionary, and the result is posted to the application object's thread; a destroyed
// controller makes the QPointer null and the result is dropped.
void IntelligenceController::startScan(std::vector<SharedClip> candidates) {
    if (candidates.empty()) return;
    scanning_ = true;
    Q_EMIT changed();
    NameDictionary snapshot = dictionary_;
    QPointer<IntelligenceController> self(this);
    QThreadPool::globalInstance()->start([self, candidates = std::move(candidates), snapshot = std::move(snapshot),
                                          tagger = tagger_]() mutable {
        QThread* thread = QThread::currentThread();
        const QThread::Priority priority = thread->priority();
        // Extraction runs at low priority; the thread's own priority is restored afterwards.
        thread->setPriority(QThread::LowPriority);
        std::vector<Observation> observations;
        std::vector<ObservationBatch> batches;
        observations.reserve(candidates.size());
        for (const SharedClip& item : candidates) {
            // Title and text are joined by a newline so a name is not read across the boundary.
            std::vector<std::string> names = LocalNames::extract(item->title.str().append("\n").append(item->text.view()), tagger.get());
            // The names are copied into the batch and then moved into the observation, which
            // finishScan still needs.
            batches.push_back({names, item->id.str()});
            observations.push_back({item->id.str(), digest(*item), std::move(names)});
        }
        // Observed on the worker so finishScan can take the result as it is when the dictionary
        // did not change meanwhile.
        NameDictionary observed = snapshot;
        observed.observe(batches);
        // A pool thread started without a priority reports InheritPriority, which cannot be set back.
        thread->setPriority(priority == QThread::InheritPriority ? QThread::NormalPriority : priority);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            // Moved, not copied: a QPointer is only ever copied on the GUI thread.
            [self = std::move(self), snapshot = std::move(snapshot), observed = std::move(observed),
             observations = std::move(observations), candidates = std::move(candidates)]() mutable {
                if (self)
                    self->finishScan(std::move(snapshot), std::move(observed), std::move(observations),
                                     std::move(candidates));
            },
            Qt::QueuedConnection);
    });
}

// Nothing is committed when the observations add nothing. On a failed save the scanned clips go
// back to the front of the queue, stay out of seen_, and nextScanAt_ is not moved.
void IntelligenceController::finishScan(NameDictionary snapshot, NameDictionary observed,
                                        std::vector<Observation> observations, std::vector<SharedClip> scanned) {
    const auto began = std::chrono::steady_clock::now();
    NameDictionary next;
    if (dictionary_ == snapshot) {
        next = std::move(observed);
    } else {
        // The dictionary changed meanwhile: keep that change and add the observations to it.
        next = dictionary_;
        std::vector<ObservationBatch> batches;
        batches.reserve(observations.size());
        for (const Observation& observation : observations) batches.push_back({observation.names, observation.id});
        next.observe(batches);
    }
    if (!(next == dictionary_)) {
        try {
            commit(next);
        } catch (const std::exception&) {
            error_ = std::string(kSaveFailed);
            // Not seen: the next call scans them again.
            queued_.insert(queued_.begin(), scanned.begin(), scanned.end());
            scanning_ = false;
            Q_EMIT changed();
            Q_EMIT scanFinished();
            runAutomaticIfReady(false);
            return;
        }
    }
    for (Observation& observation : observations) {
        // Digests are recorded only after a successful save, so a failure leaves the clips to be
        // scanned again.
        observation.digest.listed = scanCalls_;
        seen_[observation.id] = observation.digest;
    }
    status_ = "固有名詞候補 " + std::to_string(dictionary_.entries.size()) + "件 · 自動収集済み";
    scanning_ = false;
    Q_EMIT changed();
    Q_EMIT scanFinished();
    runAutomaticIfReady(false);
    const auto now = std::chrono::steady_clock::now();
    // The pause grows with the work done here, the automatic start included. Example: 50 ms spent
    // and a factor of 4 keep the next added scan back until 200 ms later.
    nextScanAt_ = now + scanPauseFactor * (now - began);
    // What arrived meanwhile.
    if (!scanning_ && !queued_.empty()) scanAdded({});
}

// ---- Dictionary commands ----

void IntelligenceController::confirm(const std::string& id, const std::string& canonical, std::string_view aliases,
                                     bool publicTerm) {
    if (!writable_) return;
    // One alias per line, empty lines kept as empty pieces.
    const std::vector<std::string> pieces = splitLines(aliases);
    // The lambda captures by reference; command calls it before returning.
    command([&](NameDictionary& copy) { copy.confirm(id, canonical, pieces, publicTerm, clock_); },
            "正式表記と別表記を保存しました。");
}

void IntelligenceController::setPublic(const std::string& id, bool publicTerm) {
    if (!writable_) return;
    // An entry that already has the mark returns at once; an unknown id falls through to the
    // dictionary command.
    for (const NameEntry& entry : dictionary_.entries) {
        if (entry.id == id) {
            if (entry.publicTerm == publicTerm) return;
            break;
        }
    }
    // A running automatic judgment was started under the old marks: abandon it, even if the save fails.
    automaticGeneration_ = Uuid::random();
    if (automaticTask_) automaticTask_->cancel();
    command([&](NameDictionary& copy) { copy.setPublicTerm(id, publicTerm); },
            publicTerm ? "公開語の指定を保存しました。自動判定の対象になります。"
                       : "公開語の指定を解除しました。手元の辞書は保持します。");
}

void IntelligenceController::markPublic(const std::string& id) {
    // Forced: the spacing between automatic runs is ignored.
    setPublic(id, true);
    runAutomaticIfReady(true);
}

void IntelligenceController::setRuleEnabled(const std::string& ruleID, bool enabled) {
    // A read-only dictionary was never loaded: saving any change would replace the stored one.
    if (!writable_) return;
    command([&](NameDictionary& copy) { copy.setRuleEnabled(ruleID, enabled, clock_); }, std::nullopt);
}

void IntelligenceController::setLearningStopped(const std::string& ruleID, bool stopped) {
    if (!writable_) return;
    command([&](NameDictionary& copy) { copy.setLearningStopped(ruleID, stopped, clock_); }, std::nullopt);
}

void IntelligenceController::learnCorrection(std::string_view before, std::string_view after,
                                             const std::string& sourceID) {
    if (!writable_) return;
    // No rule can be derived from this edit, so nothing changes and nothing is reported.
    const std::optional<ReplacementRule> rule = DictionaryLearning::correction(before, after);
    if (!rule) return;
    try {
        NameDictionary copy = dictionary_;
        copy.learnCorrection(*rule, sourceID, clock_);
        commit(copy);
    } catch (const std::exception&) {
        // Its own message, as this runs after the clip's text was already saved.
        setError(std::string(kCorrectionSaveFailed));
        return;
    }
    setStatus("訂正を記録しました。異なる履歴で同じ訂正が繰り返されると辞書へ自動登録します。");
}

// Every plain copy of the key (the argument, the trimmed text, the bytes) is wiped on each path.
// Demo mode or an empty key throws for the caller to show.
void IntelligenceController::saveKey(std::string key) {
    std::string trimmed = Text::trim(key);
    wipe(key);
    if (demo_ || trimmed.empty()) {
        wipe(trimmed);
        throw PasteError::storage(std::string(kEnterKey));
    }
    // A new id on each save lets the new item be stored before the old one is removed.
    const std::string id = std::string(kKeyPrefix) + Uuid::random();
    Bytes bytes(trimmed.begin(), trimmed.end());
    wipe(trimmed);
    try {
        // Stored before the defaults point at it, so a failed put leaves the previous key in use.
        vault_->putOramoConfiguration(bytes, id);
    } catch (...) {
        wipe(bytes);
        throw;
    }
    wipe(bytes);
    const std::optional<std::string> replaced = defaults_->text(keyIDDefault);
    defaults_->set(keyIDDefault, id);
    // Only a different id with the prefix is removed.
    if (replaced && replaced->starts_with(kKeyPrefix) && *replaced != id) {
        try {
            vault_->removeOramoConfiguration(*replaced);
        } catch (const std::exception& error) {
            // The new key is stored and in use; the old item stays behind and the user is told.
            setError(describe(error));
        }
    }
    // enableAutomatic finds the new id and starts a forced run.
    enableAutomatic();
    setStatus(std::string(IntelTexts::keySaved));
}

void IntelligenceController::importCSV() {
    if (!writable_) return;
    // No dialog hook counts as a cancelled dialog.
    const std::optional<std::filesystem::path> file = dialogs_.openCSV ? dialogs_.openCSV() : std::nullopt;
    if (!file) return;
    try {
        const std::optional<Bytes> data = Files::read(*file, ReplacementCSV::maxBytes);
        // A read that gives nothing is reported as a missing file.
        if (!data) throw Files::Error(std::make_error_code(std::errc::no_such_file_or_directory), "read");
        NameDictionary copy = dictionary_;
        copy.importCSV(*data, clock_);
        commit(copy);
    } catch (const std::exception& error) {
        setError(describe(error));
        return;
    }
    // The counts are of the dictionary as committed.
    const std::size_t ambiguous = ReplacementCSV::ambiguousSources(dictionary_.csvRules).size();
    setStatus("CSV " + std::to_string(dictionary_.csvRules.size()) + "件 · 置換先が複数ある " +
              std::to_string(ambiguous) + "組は保持して保留");
}

QString IntelligenceController::suggestedExportName() const {
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(clock_.nowMillis()).toLocalTime();
    return QStringLiteral("dictionary_export_") + now.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".csv");
}

// Not gated by writable_: the dictionary in memory is written out as it is.
void IntelligenceController::exportCSV() {
    const std::optional<std::filesystem::path> file =
        dialogs_.saveCSV ? dialogs_.saveCSV(suggestedExportName()) : std::nullopt;
    if (!file) return;
    try {
        const Bytes data = dictionary_.exportCSV();
        Files::writeAtomic(*file, data);
        // An export is the user's own document, not a file the program keeps private.
        std::filesystem::permissions(*file, std::filesystem::perms(0644));
    } catch (const std::exception& error) {
        setError(describe(error));
        return;
    }
    setStatus("置換前・置換後の2列でCSVを書き出しました。");
}

std::string IntelligenceController::serviceHost() const { return defaults_->text(hostDefault).value_or(std::string()); }

std::string IntelligenceController::documentationAddress() const {
    return Text::trim(defaults_->text(documentationDefault).value_or(std::string()));
}

// An empty host removes the setting; a host OramoHTTP::endpoint rejects is reported and nothing is
// saved or signalled.
void IntelligenceController::setServiceHost(std::string_view host) {
    const std::string trimmed = Text::trim(host);
    if (trimmed.empty()) {
        defaults_->remove(hostDefault);
    } else if (OramoHTTP::endpoint(trimmed)) {
        defaults_->set(hostDefault, trimmed);
    } else {
        setError("Oramo APIのホスト名を確認してください。");
        return;
    }
    Q_EMIT changed();
}

// ---- Automatic judgment state ----

void IntelligenceController::enableAutomatic() {
    if (demo_) return;
    const std::optional<std::string> id = defaults_->text(keyIDDefault);
    // Without a prefixed key id the judgment stays off and the user is asked to save a key first.
    if (!id || !id->starts_with(kKeyPrefix)) {
        setError(std::string(kSaveKeyFirst));
        return;
    }
    automaticOramo_ = true;
    // Persisted, so a new controller starts with the judgment on.
    defaults_->set(automaticDefault, true);
    setStatus("公開語の自動判定が有効です。1日20件まで判定します。");
    runAutomaticIfReady(true);
}

void IntelligenceController::stopAutomatic() {
    // suspendAutomatic alone keeps the stored setting; this also turns it off for the next start.
    suspendAutomatic();
    defaults_->set(automaticDefault, false);
}

void IntelligenceController::clearScores() {
    if (scores_.empty()) return;
    scores_.clear();
    // The generation tells views that hold scores that they changed.
    ++scoresGeneration_;
    Q_EMIT changed();
}

void IntelligenceController::setBusy(bool busy) {
    if (busy_ == busy) return;
    busy_ = busy;
    Q_EMIT changed();
}

// Example shape: counterPrefix followed by the local date as yyyy-MM-dd.
std::string IntelligenceController::counterKey(std::int64_t millis) {
    return std::string(counterPrefix) + localDate(millis).toString(QStringLiteral("yyyy-MM-dd")).toStdString();
}

std::int64_t IntelligenceController::todaysCount() const {
    return defaults_->integer(counterKey(clock_.nowMillis())).value_or(0);
}

void IntelligenceController::countRequest() {
    const std::int64_t now = clock_.nowMillis();
    const std::string key = counterKey(now);
    const QDate oldest = localDate(now).addDays(-counterDaysKept);
    // Read, increment and pruning happen in one modify call. A value that is not an integer counts
    // as 0.
    defaults_->modify([&](DefaultsMap& values) {
        std::int64_t count = 0;
        if (auto it = values.find(key); it != values.end() && std::holds_alternative<std::int64_t>(it->second)) {
            count = std::get<std::int64_t>(it->second);
        }
        values[key] = count + 1;
        // Counters older than counterDaysKept days are dropped; day < oldest is strict, so a
        // counter exactly that old stays, and a name whose date does not parse is kept.
        std::erase_if(values, [&](const auto& item) {
            const std::string& name = item.first;
            if (!name.starts_with(counterPrefix)) return false;
            const QDate day = QDate::fromString(QString::fromStdString(name.substr(counterPrefix.size())),
                                                QStringLiteral("yyyy-MM-dd"));
            return day.isValid() && day < oldest;
        });
    });
}

// The wait doubles for each earlier failure up to the cap. Example: with a base of 60 s and a cap
// of 1 h, the third failure (failures = 2) waits 240 s. The deadline is on the monotonic clock.
void IntelligenceController::backOff(const std::string& id) {
    Backoff& entry = backoff_[id];
    std::int64_t wait = backoffMillis;
    for (int i = 0; i < entry.failures && wait < backoffCapMillis; ++i) wait *= 2;
    entry.failures += 1;
    entry.until = monotonic_->nowMillis() + std::min(wait, backoffCapMillis);
}

void IntelligenceController::loadChecked() {
    try {
        // The list lives beside the store's file, read up to 1 MiB; a missing file, a non-array or
        // non-string elements add nothing.
        const std::filesystem::path file = store_->url().parent_path() / checkedFileName;
        const std::optional<Bytes> data = Files::read(file, 1 << 20);
        if (!data) return;
        const Json::Value ids = Json::parse(*data);
        if (!ids.is_array()) return;
        for (const auto& id : ids) {
            if (id.is_string()) automaticChecked_.insert(id.get<std::string>());
        }
    } catch (const std::exception&) {
        // A damaged list only means names may be judged once more.
        automaticChecked_.clear();
    }
}

void IntelligenceController::saveChecked() {
    // Ids of entries that left the dictionary are dropped, so the list stays as small as it.
    std::erase_if(automaticChecked_, [this](const std::string& id) { return findEntry(id) == nullptr; });
    Json::Value ids = Json::Value::array();
    for (const std::string& id : automaticChecked_) ids.push_back(id);
    // Written atomically; a failed write is ignored and the set in memory is kept.
    try {
        Files::writeAtomic(store_->url().parent_path() / checkedFileName, Json::dumpBytes(ids));
    } catch (const std::exception&) {
        // Kept in memory for this controller; a later save writes it again.
    }
}

// Linear search; the pointer stays valid until dictionary_ is replaced.
const NameEntry* IntelligenceController::findEntry(const std::string& id) const {
    for (const NameEntry& entry : dictionary_.entries) {
        if (entry.id == id) return &entry;
    }
    return nullptr;
}

// A pending name is still the one remembered: public, unconfirmed, same canonical form and
// aliases.
bool IntelligenceController::stillPending(const NameEntry& remembered) const {
    const NameEntry* now = findEntry(remembered.id);
    return now && now->publicTerm && !now->confirmed && now->canonical == remembered.canonical &&
           now->aliases == remembered.aliases;
}

// A candidate must still be confirmed and public with the same canonical form and aliases, so a
// run never compares against an edited entry.
bool IntelligenceController::stillCandidate(const NameEntry& remembered) const {
    const NameEntry* now = findEntry(remembered.id);
    return now && now->publicTerm && now->confirmed && now->canonical == remembered.canonical &&
           now->aliases == remembered.aliases;
}

// A new generation from setPublic or suspendAutomatic, or a cancelled token, ends a run.
bool IntelligenceController::runValid(const AutomaticRun& run) const {
    return !run.token.isCancelled() && automaticOramo_ && automaticGeneration_ == run.generation;
}

void IntelligenceController::runAutomaticIfReady(bool force) {
    if (!automaticOramo_ || busy_ || !writable_) return;
    const std::int64_t now = monotonic_->nowMillis();
    // Unless forced, runs start at least spacingMillis apart.
    if (!force && lastAutomatic_ && now - *lastAutomatic_ <= spacingMillis) return;

    std::vector<NameEntry> candidates;
    for (const NameEntry& entry : dictionary_.entries) {
        if (entry.confirmed && entry.publicTerm) candidates.push_back(entry);
    }
    // Confirmed public entries sorted by observation count, most first; the stable sort keeps
    // dictionary order among ties.
    std::stable_sort(candidates.begin(), candidates.end(), [](const NameEntry& a, const NameEntry& b) {
        return a.observations.size() > b.observations.size();
    });
    if (candidates.size() > candidatesPerRequest) candidates.resize(candidatesPerRequest);
    std::vector<NameEntry> pending;
    for (const NameEntry& entry : dictionary_.entries) {
        if (pending.size() == namesPerRun) break;
        // Pending names are unconfirmed public entries with enough observations, not checked
        // before and not backing off, at most namesPerRun of them.
        if (entry.confirmed || !entry.publicTerm || entry.observations.size() < minimumObservations) continue;
        if (automaticChecked_.contains(entry.id)) continue;
        if (auto held = backoff_.find(entry.id); held != backoff_.end() && held->second.until > now) continue;
        pending.push_back(entry);
    }
    if (candidates.empty() || pending.empty()) return;
    // At the daily limit lastAutomatic_ is not moved, so a later call checks again.
    if (todaysCount() >= dailyLimit) {
        setStatus(std::string(limitStatus));
        return;
    }

    setBusy(true);
    // Recorded before the run starts, so a call during it is spaced from this start.
    lastAutomatic_ = now;
    AutomaticRun run{std::move(pending), std::move(candidates), automaticGeneration_, CancellationToken()};
    automaticTask_ = run.token;
    // The task runs on by itself; the token is how it is cancelled.
    QCoro::Task<> task = automaticRun(QPointer<IntelligenceController>(this), std::move(run));
}

// Each name is checked again before use: the run breaks when invalid or at the daily limit, and
// skips a name when it or any candidate changed. self is tested after every await because the
// controller may be destroyed meanwhile.
QCoro::Task<> IntelligenceController::automaticRun(QPointer<IntelligenceController> self, AutomaticRun run) {
    for (const NameEntry& name : run.pending) {
        if (!self) co_return;
        if (!self->runValid(run) || self->todaysCount() >= dailyLimit) break;
        if (!self->stillPending(name)) continue;
        if (!std::all_of(run.candidates.begin(), run.candidates.end(),
                         [&](const NameEntry& candidate) { return self->stillCandidate(candidate); })) {
            continue;
        }
        OramoInput input;
        try {
            input = OramoJudgment::name(name.canonical, run.candidates, true);
        } catch (const std::exception&) {
            // Input that cannot be built for this name backs it off; the run goes on.
            self->backOff(name.id);
            self->setStatus(std::string(heldStatus));
            continue;
        }

        IntelligenceController* controller = self.data();
        // Called inside evaluate after the key is read, which checks self first, so the raw
        // pointer is alive; run and name live in this coroutine frame. Throwing cancels the send,
        // and the counter rises only for sends that go ahead.
        auto beforeSend = [controller, &run, &name] {
            bool ok = controller->runValid(run) && controller->stillPending(name);
            for (const NameEntry& candidate : run.candidates) ok = ok && controller->stillCandidate(candidate);
            // The day is the one of this send, not of the run's start.
            if (!ok || controller->todaysCount() >= dailyLimit) {
                throw HttpError(HttpError::Kind::cancelled, "cancelled");
            }
            controller->countRequest();
        };
        // Shared with StatusNotingClient; 0 means no answer was noted.
        auto status = std::make_shared<long>(0);
        std::optional<OramoResult> result;
        std::exception_ptr failure;
        try {
            QCoro::Task<OramoResult> call = self->evaluate(std::move(input), beforeSend, run.token, status);
            result = co_await std::move(call);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) co_return;
        if (failure) {
            self->setStatus(std::string(heldStatus));
            // A whole-service failure ends the run; a failure of this one request only backs off
            // the name.
            if (wholeService(failure, *status)) break;
            self->backOff(name.id);
            continue;
        }

        // An answered name counts as checked even when its answer is not applied below, and the
        // list is saved.
        self->automaticChecked_.insert(name.id);
        self->backoff_.erase(name.id);
        self->saveChecked();
        if (!self->runValid(run)) continue;
        const NameEntry* now = self->findEntry(name.id);
        // The answer is applied only to an entry unchanged since the run started.
        if (now == nullptr || !(*now == name)) continue;
        // False means the commit failed; the run stops.
        if (!self->applyAutomaticAnswer(run, name, *result)) break;
    }
    if (self) self->setBusy(false);
}

bool IntelligenceController::applyAutomaticAnswer(const AutomaticRun& run, const NameEntry& name,
                                                  const OramoResult& result) {
    // A missing answer, choice or probability map teaches nothing; true lets the run go on.
    const auto found = result.answers.find("name");
    if (found == result.answers.end() || !found->second.choice || !found->second.probabilities) return true;
    const std::string& choice = *found->second.choice;
    // Only choices of the form c<index> name a candidate.
    if (choice == "none" || choice.size() < 2 || choice[0] != 'c') return true;
    std::size_t index = 0;
    try {
        // The digits after "c" give the index into run.candidates, so "c2" gives 2; text that does
        // not parse is ignored.
        index = std::stoul(choice.substr(1));
    } catch (const std::exception&) {
        return true;
    }
    if (index >= run.candidates.size()) return true;
    const NameEntry& chosen = run.candidates[index];
    const NameEntry* current = findEntry(chosen.id);
    if (current == nullptr || !(*current == chosen)) return true;

    const auto& probabilities = *found->second.probabilities;
    const auto chosenProbability = probabilities.find(choice);
    if (chosenProbability == probabilities.end()) return true;
    // The best probability of any other key, 0 when there is none. Example: c0 0.8, c1 0.15, none
    // 0.05 with choice c0 gives 0.8 and a runner-up of 0.15.
    double runnerUp = 0;
    for (const auto& [key, value] : probabilities) {
        if (key != choice) runnerUp = std::max(runnerUp, value);
    }
    NameDictionary copy = dictionary_;
    // learnOramo decides from these numbers whether a rule is learned; the commit happens either
    // way.
    const bool learned = copy.learnOramo(name.id, chosen.id, chosenProbability->second, runnerUp, result.model, clock_);
    try {
        commit(copy);
    } catch (const std::exception&) {
        setStatus(std::string(heldStatus));
        return false;
    }
    setStatus(std::string(learned ? kLearned : kCompared));
    return true;
}

// Ignored while another run holds busy_. ids are in the order the input numbers them, c<i> or
// r<i>.
void IntelligenceController::runReviewed(OramoInput input, std::vector<std::string> ids) {
    if (busy_) return;
    setBusy(true);
    QCoro::Task<> task = reviewedRun(QPointer<IntelligenceController>(this), std::move(input), std::move(ids));
}

// No beforeSend, token or status here: a reviewed request is not counted toward the daily limit,
// and any failure is shown as an error.
QCoro::Task<> IntelligenceController::reviewedRun(QPointer<IntelligenceController> self, OramoInput input,
                                                  std::vector<std::string> ids) {
    std::optional<OramoResult> result;
    std::string failure;
    try {
        QCoro::Task<OramoResult> call = self->evaluate(std::move(input));
        result = co_await std::move(call);
    } catch (const std::exception& error) {
        failure = describe(error);
    }
    if (!self) co_return;
    if (!result) {
        self->setError(failure);
        self->setBusy(false);
        co_return;
    }
    if (const auto name = result->answers.find("name"); name != result->answers.end()) {
        std::vector<Suggestion> suggestions;
        // Each id gets the probability of c<i>, or 0 when missing; the stable sort keeps input
        // order among equal values.
        for (std::size_t i = 0; i < ids.size(); ++i) {
            double value = 0;
            if (name->second.probabilities) {
                if (auto p = name->second.probabilities->find("c" + std::to_string(i));
                    p != name->second.probabilities->end()) {
                    value = p->second;
                }
            }
            suggestions.push_back({ids[i], value});
        }
        std::stable_sort(suggestions.begin(), suggestions.end(),
                         [](const Suggestion& a, const Suggestion& b) { return a.value > b.value; });
        self->suggestions_ = std::move(suggestions);
        self->setStatus(name->second.choice == std::optional<std::string>("none")
                            ? "同一候補なし／情報不足。自動では名寄せしません。"
                            : "候補を比較しました。採用する正式表記を選び、保存してください。");
    } else {
        // Without a name answer, each id is scored from its r<i> answer, 0 when it is missing or
        // has no score.
        std::unordered_map<std::string, double> scores;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const auto answer = result->answers.find("r" + std::to_string(i));
            scores[ids[i]] = answer != result->answers.end() ? answer->second.score.value_or(0) : 0;
        }
        self->scores_ = std::move(scores);
        ++self->scoresGeneration_;
        self->setStatus("Oramoで関連順に並べました。履歴本文は変更していません。");
    }
    self->setBusy(false);
}

void IntelligenceController::suspendAutomatic() {
    // The new generation makes runValid false for a run in flight even before it sees the
    // cancelled token.
    automaticGeneration_ = Uuid::random();
    automaticOramo_ = false;
    if (automaticTask_) automaticTask_->cancel();
    automaticTask_.reset();
    Q_EMIT changed();
}

// ---- The service ----

QCoro::Task<OramoResult> IntelligenceController::evaluate(OramoInput input, std::function<void()> beforeSend,
                                                          std::optional<CancellationToken> cancellation,
                                                          std::shared_ptr<long> httpStatus) {
    // Thrown before any await; the caller receives it when it awaits the task.
    if (demo_) throw PasteError::storage(std::string(kNeedKey));
    const std::optional<std::string> id = defaults_->text(keyIDDefault);
    if (!id || !id->starts_with(kKeyPrefix)) throw PasteError::storage(std::string(kNeedKey));

    QPointer<IntelligenceController> self(this);
    std::shared_ptr<KeychainVault> vault = vault_;
    // The futures are named before they are awaited: GCC 12 destroys temporaries of a co_await
    // expression twice.
    const std::string keyID = *id;
    // The keyring read runs on a pool thread; vault and keyID are copied into the job so it holds
    // its own references.
    QFuture<Outcome<Bytes>> reading = onPool<Bytes>([vault, keyID] { return vault->get(keyID, false); });
    Outcome<Bytes> read = co_await reading;
    Bytes keyBytes = read.take();
    std::string key(keyBytes.begin(), keyBytes.end());
    wipe(keyBytes);
    // A key that is not valid UTF-8 is an integrity failure with no answer noted, which
    // wholeService treats as whole-service.
    if (!Text::isValidUtf8(key)) {
        wipe(key);
        throw PasteError::integrity();
    }
    // Checked after the await: the controller may be gone, or the run cancelled, while the key was
    // read.
    if (!self || (cancellation && cancellation->isCancelled())) {
        wipe(key);
        throw HttpError(HttpError::Kind::cancelled, "cancelled");
    }
    if (beforeSend) {
        try {
            beforeSend();
        } catch (...) {
            wipe(key);
            throw;
        }
    }

    // The host is read at send time, so a change applies to the next request.
    const std::string host = defaults_->text(hostDefault).value_or(std::string());
    std::shared_ptr<HttpClient> http = http_;
    // Wrapped only when the caller wants the status noted.
    if (httpStatus) http = std::make_shared<StatusNotingClient>(http_, httpStatus);
    // The key sits in one shared string that the pool job borrows, and it is wiped here after the
    // send finishes, whatever the outcome.
    auto send = std::make_shared<std::string>(std::move(key));
    QFuture<Outcome<OramoResult>> sending =
        onPool<OramoResult>([http, host, input = std::move(input), send, cancellation] {
            return OramoHTTP::evaluate(*http, host, input, std::move(*send), cancellation);
        });
    Outcome<OramoResult> answer = co_await sending;
    wipe(*send);
    // Rethrows the send's failure to the caller.
    co_return answer.take();
}

}  // namespace quorvel
