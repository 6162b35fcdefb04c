/*
 * Answers decoded sync requests for one host: admit screens raw credentials before a frame is
 * decoded, while respond authorises the decoded request, checks that its method is known, and
 * passes it to run, which fills one shared response from the clip store. Any exception thrown on
 * that path is caught in respond and becomes a response with ok false and an error code built from
 * the exception. The body listing, protected reads and pushes each have a helper. protectedPayload
 * shares the vaultBusy_ flag across concurrent requests. Records usually go out through
 * withoutBody, and a payload is sent only where a method sets it.
 */
#include "core/host/sync_responder.h"

#include <cmath>
#include <future>
#include <set>
#include <thread>

#include "core/clip/image_preview.h"
#include "core/clip/secret_detector.h"
#include "core/platform/keychain.h"
#include "core/store/sync_limits.h"
#include "core/sync/sync_protocol.h"
#include "core/sync/sync_security.h"
#include "core/util/error.h"
#include "core/util/json.h"
#include "core/util/text.h"

namespace quorvel {
namespace {

// A request the method cannot work with: "operation_failed" on the wire.
[[noreturn]] void malformed() { throw PasteError::invalidImport(); }

// Non-empty and within the store's id character limit. Both checkedIDs and push use this test.
bool validID(const std::string& id) {
    return !id.empty() && !Text::exceedsCharacters(id, SyncLimits::maxIdCharacters);
}

// 1...max (or 0...max) distinct ids of at most 160 characters.
const std::vector<std::string>& checkedIDs(const std::optional<std::vector<std::string>>& ids, std::size_t minimum,
                                           std::size_t maximum) {
    // An absent list, too few ids or too many all refuse the request. With minimum 1 an empty list
    // fails; with minimum 0 it passes and the caller does no work.
    if (!ids || ids->size() < minimum || ids->size() > maximum) malformed();
    // The string_view keys point into *ids, which outlives the set, so nothing is copied. A
    // repeated id makes insert report false and refuses the whole request.
    std::set<std::string_view> seen;
    for (const std::string& id : *ids) {
        if (!validID(id) || !seen.insert(id).second) malformed();
    }
    // The reference points into the request, so it is valid only as long as the request is.
    return *ids;
}

// The record is taken by value so callers can move into it. With cutText the text keeps only its
// first recordTextCharacters characters, e.g. 2048 of a 5000-character clip; merge, edit and push
// pass false and keep the full text.
SyncRecord withoutBody(SyncRecord record, bool cutText) {
    record.payload.reset();
    if (cutText) record.metadata.text = Text::prefixCharacters(record.metadata.text, SyncResponder::recordTextCharacters);
    return record;
}

// Raises the gate for the life of the object.
class GatePass {
public:
    // The caller must already have raised the flag, as protectedPayload does with compare_exchange
    // before constructing this. The destructor lowers it on every exit, thrown or not.
    explicit GatePass(std::atomic<bool>& busy) : busy_(busy) {}
    ~GatePass() { busy_.store(false); }
    // Copying is deleted so the flag is lowered exactly once.
    GatePass(const GatePass&) = delete;
    GatePass& operator=(const GatePass&) = delete;

private:
    std::atomic<bool>& busy_;
};

}  // namespace

SyncResponder::SyncResponder(std::shared_ptr<ClipStore> store, std::shared_ptr<PeerRegistry> peers,
                             std::shared_ptr<const ImageCodec> codec, Options options, const Clock& clock)
    : store_(std::move(store)), peers_(std::move(peers)), codec_(std::move(codec)), options_(options),
      clock_(clock) {}

std::optional<SyncResponse> SyncResponder::admit(const RequestCredentials& credentials) {
    // A missing request id is answered with an empty id.
    const std::string requestID = credentials.requestID.value_or(std::string());
    try {
        // Credentials longer than the screen keeps belong to no device.
        if (!credentials.overLong) {
            // A probe with an empty method carries only the identity fields, so admit and respond
            // judge a device through the same registry call.
            SyncRequest probe(credentials.peerID, credentials.token, std::string());
            probe.version = credentials.version;
            // Returning nothing means the frame is admitted.
            if (peers_->authorize(probe)) return std::nullopt;
        }
        return SyncResponse(requestID, false, std::string(SyncErrorCode::unauthorizedPeer), clock_);
    } catch (const std::exception& error) {
        return SyncResponse(requestID, false, SyncErrorCode::forFailure(error), clock_);
    } catch (...) {
        return SyncResponse(requestID, false, std::string(SyncErrorCode::operationFailed), clock_);
    }
}

SyncResponse SyncResponder::respond(const SyncRequest& request) {
    // The response starts out ok and run fills it in place. Its serverTime is copied into any
    // failure, so both outcomes report the same time.
    SyncResponse response(request.requestID, true, std::nullopt, clock_);
    try {
        const std::optional<SyncPeer> peer = peers_->authorize(request);
        // Both refusals are thrown as storage errors carrying the code string, so a single catch
        // below builds every failure.
        if (!peer) throw PasteError::storage(std::string(SyncErrorCode::unauthorizedPeer));
        if (!SyncMethod::isKnown(request.method)) throw PasteError::storage(std::string(SyncErrorCode::unknownMethod));
        // Fields that run set before it threw are dropped, because a fresh failed response is
        // returned.
        run(request, *peer, response);
    } catch (const std::exception& error) {
        SyncResponse failed(request.requestID, false, SyncErrorCode::forFailure(error), clock_);
        failed.serverTime = response.serverTime;
        return failed;
    } catch (...) {
        SyncResponse failed(request.requestID, false, std::string(SyncErrorCode::operationFailed), clock_);
        failed.serverTime = response.serverTime;
        return failed;
    }
    return response;
}

void SyncResponder::run(const SyncRequest& request, const SyncPeer& peer, SyncResponse& response) {
    const std::string& method = request.method;
    // A ping only confirms authorisation: the response stays ok and empty.
    if (method == SyncMethod::ping) return;
    if (method == SyncMethod::summary) {
        response.summary = store_->librarySummary();
    } else if (method == SyncMethod::pull) {
        // A pull without a cursor starts at 0 and reads pages of 100, given the current time.
        response.page = store_->syncPage(request.cursor.value_or(0), pageSize, clock_.nowSeconds());
    } else if (method == SyncMethod::search) {
        // A missing query searches for the empty string, with at most 100 results.
        response.records = store_->searchSync(request.query.value_or(""), searchSize);
    } else if (method == SyncMethod::bodies) {
        bodies(request, response);
    } else if (method == SyncMethod::preview) {
        if (!request.itemID) malformed();
        SyncRecord record = store_->ordinarySyncPayload(*request.itemID);
        // A null codec is allowed by the constructor, and then every preview answers
        // previewUnavailable.
        if (!record.payload || !codec_) throw PasteError::storage(std::string(SyncErrorCode::previewUnavailable));
        std::optional<Bytes> png = ImagePreview::png(*codec_, *record.payload, ImagePreview::defaultMaximum);
        if (!png) throw PasteError::storage(std::string(SyncErrorCode::previewUnavailable));
        response.preview = std::move(*png);
        // The record goes out beside the image, without its body and with its text trimmed.
        response.record = withoutBody(std::move(record), true);
    } else if (method == SyncMethod::payload) {
        // A missing id, an unknown item and a deleted one all answer missingPayload, so a peer
        // cannot tell them apart.
        if (!request.itemID) throw PasteError::missingPayload();
        const std::optional<SyncRecord> current = store_->syncRecord(*request.itemID);
        if (!current || current->deleted) throw PasteError::missingPayload();
        if (current->metadata.isSecret) {
            // Two conditions must both hold: the peer has vault permission, and the request sets
            // includeSecrets to true. An absent flag refuses just as false does.
            if (!peer.canRequestSecrets || request.includeSecrets != true)
                throw PasteError::storage(std::string(SyncErrorCode::vaultAccessNotEnabled));
            protectedPayload(request, response);
            return;
        }
        // The item passed the existence check above and is then read again through
        // ordinarySyncPayload, which supplies the body.
        SyncRecord record = store_->ordinarySyncPayload(*request.itemID);
        response.payload = record.payload;
        response.record = withoutBody(std::move(record), true);
    } else if (method == SyncMethod::editText) {
        if (!request.record || !request.record->payload ||
            Text::exceedsCharacters(request.record->metadata.id, SyncLimits::maxIdCharacters)) {
            malformed();
        }
        // The client's version and text payload go to the store, and the store decides the
        // outcome. accepted is reached only if editText did not throw.
        SyncRecord updated =
            store_->editText(request.record->metadata.id, request.record->version, *request.record->payload);
        response.record = withoutBody(std::move(updated), false);
        response.accepted = true;
    } else if (method == SyncMethod::merge) {
        // A merge needs both a record and a mutation id; baseVersion is passed on as given, even
        // when absent.
        if (!request.record || !request.mutationID) malformed();
        ClipStore::DesktopMutationResult result =
            store_->desktopMutation(*request.record, request.baseVersion, *request.mutationID, peer.id);
        response.record = withoutBody(std::move(result.record), false);
        response.conflictID = std::move(result.conflictID);
        response.accepted = true;
    } else if (method == SyncMethod::dictionary) {
        // Without a dictionary this is a read-only fetch of the sharing snapshot. With one, the
        // pushed changes are merged and the shared result is returned.
        if (!request.dictionary) {
            response.dictionary = store_->loadNameDictionary().sharingSnapshot();
        } else {
            ClipStore::SharedDictionaryChanges changes = store_->mergeSharedDictionaryChanges(*request.dictionary);
            response.dictionary = std::move(changes.shared);
            // The callback fires only when the merge changed something and a callback is set. It
            // runs on this request's thread.
            if (changes.changed && dictionaryChanged) dictionaryChanged();
        }
    } else if (method == SyncMethod::fingerprints) {
        std::map<std::string, std::string> digests;
        // Zero to 32 distinct ids are allowed. Missing, deleted, secret and bodiless items are
        // left out silently, so an absent key means there is no comparable digest.
        for (const std::string& id : checkedIDs(request.itemIDs, 0, maxFingerprintIDs)) {
            const std::optional<SyncRecord> snapshot = store_->desktopSnapshot(id);
            if (!snapshot || snapshot->deleted || snapshot->metadata.isSecret || !snapshot->payload) continue;
            digests[id] = snapshot->payload->syncDigest();
        }
        response.fingerprints = std::move(digests);
    } else if (method == SyncMethod::push) {
        push(request, peer, response);
    } else if (method == SyncMethod::board) {
        // The board name may have at most 100 characters, and the id must be within the store's id
        // limit.
        if (!request.board || Text::exceedsCharacters(request.board->name, maxBoardNameCharacters) ||
            Text::exceedsCharacters(request.board->id, SyncLimits::maxIdCharacters)) {
            malformed();
        }
        // The board is read back by id whether or not the merge was accepted.
        response.accepted = store_->mergeBoard(*request.board, peer.id);
        response.board = store_->board(request.board->id);
    }
}

void SyncResponder::bodies(const SyncRequest& request, SyncResponse& response) {
    // One to 32 distinct ids.
    const std::vector<std::string>& ids = checkedIDs(request.itemIDs, 1, maxBodiesIDs);
    // The window is 7,776,000 seconds (90 days). A clip older than that comes back without its
    // body unless it is on a board.
    const double oldest = clock_.nowSeconds() - bodyAgeWindowSeconds;
    // The running size starts at 1024 bytes rather than 0, as headroom in the soft-total check.
    std::size_t total = bodiesAllowance;
    std::vector<SyncRecord> records;
    for (const std::string& id : ids) {
        std::optional<SyncRecord> stored = store_->syncRecord(id);
        // One unknown id fails the whole request.
        if (!stored) throw PasteError::missingPayload();
        SyncRecord record;
        const ClipMetadata& metadata = stored->metadata;
        const bool onBoard = metadata.boardID && !metadata.boardID->empty();
        // A secret record goes out as syncRecord returned it, with its text not trimmed.
        if (metadata.isSecret) {
            record = std::move(*stored);
        } else if (stored->deleted || metadata.missingPayload || (!onBoard && metadata.timestamp < oldest)) {
            record = withoutBody(std::move(*stored), true);
        } else {
            record = store_->ordinarySyncPayload(id);
            record.metadata.text = Text::prefixCharacters(record.metadata.text, recordTextCharacters);
        }
        const std::size_t size = Json::dump(record.toJson()).size();
        const std::size_t next = total + size;
        // Once at least one record is in the list, a record that would push the total past 8 MiB
        // ends the list early, and the peer gets only the records before it. The first record is
        // never stopped by this check, e.g. a single 9 MB record reaches the hard check below.
        if (!records.empty() && next > bodiesSoftTotal) break;
        // The hard limit is the frame maximum less 1024 bytes. A record that reaches it fails the
        // whole request with bodyTooLarge instead of being dropped.
        if (next >= SyncSecurity::maxFrameBytes - 1024) throw PasteError::storage(std::string(SyncErrorCode::bodyTooLarge));
        records.push_back(std::move(record));
        total = next;
    }
    response.records = std::move(records);
}

void SyncResponder::protectedPayload(const SyncRequest& request, SyncResponse& response) {
    bool expected = false;
    // Only one caller can switch the flag from false to true. Every other caller gets vaultBusy at
    // once instead of waiting.
    if (!vaultBusy_.compare_exchange_strong(expected, true))
        throw PasteError::storage(std::string(SyncErrorCode::vaultBusy));
    // The guard is built only after winning the exchange, so it never lowers a flag that another
    // request holds.
    GatePass pass(vaultBusy_);

    // The prompt runs on a thread of its own so that a user who never answers cannot hold the gate:
    // past the limit the request fails and the gate opens, while the prompt ends whenever it ends.
    auto read = std::make_shared<std::packaged_task<SyncRecord()>>(
        [store = store_, id = *request.itemID] { return store->protectedSyncPayload(id); });
    // The task is held by a shared_ptr that the detached thread also owns, and the lambda holds
    // its own copy of the store pointer. Both therefore stay alive until the read finishes, even
    // after this call has returned.
    std::future<SyncRecord> result = read->get_future();
    std::thread([read] { (*read)(); }).detach();
    // A timeout is reported as a keychain user cancel. The late result is dropped when the task
    // finishes.
    if (result.wait_for(options_.promptLimit) != std::future_status::ready)
        throw PasteError::keychain(KeychainStatus::userCanceled);
    // get rethrows whatever the store read threw, and respond maps it to a failure.
    SyncRecord record = result.get();

    // The device may have been revoked or lost vault access while the user was asked.
    const std::optional<SyncPeer> again = peers_->authorize(request);
    if (!again || !again->canRequestSecrets)
        throw PasteError::storage(std::string(SyncErrorCode::vaultAccessNotEnabled));
    // The body moves to response.payload. The record goes out without it and with its text
    // untrimmed.
    response.payload = std::move(record.payload);
    record.payload.reset();
    response.record = std::move(record);
}

void SyncResponder::push(const SyncRequest& request, const SyncPeer& peer, SyncResponse& response) {
    if (!request.record) malformed();
    const SyncRecord& record = *request.record;
    const ClipMetadata& metadata = record.metadata;
    // The text limit is in bytes (2 MiB) but the title limit is in characters (300). A non-finite
    // timestamp, such as NaN or infinity, refuses the push.
    if (!validID(metadata.id) || metadata.text.size() > maxPushTextBytes ||
        Text::exceedsCharacters(metadata.title, maxPushTitleCharacters) || !std::isfinite(metadata.timestamp)) {
        malformed();
    }
    if (record.payload) {
        // Up to 128 parts are allowed. The byte count adds each type name and its data across all
        // parts, and must stay within 32 MiB.
        if (record.payload->parts.size() > maxPushParts) malformed();
        std::size_t bytes = 0;
        for (const ClipboardPart& part : record.payload->parts) {
            for (const auto& [type, data] : part.dataByType) bytes += type.size() + data.size();
        }
        if (bytes > maxPushBodyBytes) malformed();
    }
    // Content counts as secret if the peer flagged it, if the detector fires on the title and text
    // joined by a newline, or if it fires on the payload. Unflagged secret content therefore still
    // needs vault permission.
    const bool secret = metadata.isSecret || SecretDetector::detect(metadata.title + "\n" + metadata.text) ||
                        (record.payload && SecretDetector::detect(*record.payload, metadata.title));
    if (secret && !peer.canRequestSecrets)
        throw PasteError::storage(std::string(SyncErrorCode::vaultAccessNotEnabled));
    // The record is read back, so the peer sees what the store now holds even when the merge was
    // not accepted. If nothing is stored under the id, no record is sent.
    response.accepted = store_->mergeSync(record, peer.id);
    if (std::optional<SyncRecord> stored = store_->syncRecord(metadata.id)) response.record = withoutBody(std::move(*stored), false);
}

}  // namespace quorvel
