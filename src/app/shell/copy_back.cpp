/*
 * Writes a stored clip back to a pasteboard. copy first makes sure the body is present, then write
 * reads the payload, builds every item before touching the pasteboard, writes them with the poll's
 * writing flag set, and records the change as the program's own. For a protected clip a timer
 * clears the pasteboard after delays_.wipe if it still holds that write. For a paste into the
 * general pasteboard the previous app is activated, and after delays_.paste pasteInto sends the
 * keystroke if that app is still in front. Outcomes surface through the services' status and
 * error.
 */
#include "app/shell/copy_back.h"

#include <QTimer>
#include <unistd.h>

#include "app/shell/clipboard_poll.h"
#include "app/shell/shell_texts.h"
#include "core/clip/clipboard_capture.h"
#include "core/store/clip_store.h"
#include "core/util/error.h"

namespace quorvel {
namespace {

const QString copied = QString::fromUtf8(ShellTexts::copied);
const QString noKeystrokes = QString::fromUtf8(ShellTexts::pasteByHand);
const QString noTarget = QString::fromUtf8(ShellTexts::noPasteTarget);
const QString targetGone = QString::fromUtf8(ShellTexts::pasteTargetGone);

// The items as they will be written: built whole before the clipboard is touched, so a failure on
// the way leaves the user's clipboard as it was.
std::vector<PasteboardItem> itemsOf(const ClipPayload& payload, bool plain, bool isProtected) {
    std::vector<PasteboardItem> items;
    // Plain mode writes one item holding only the text; otherwise each payload part becomes an
    // item carrying all its types.
    if (plain) {
        items.push_back({{std::string(PasteboardType::plainText), toBytes(payload.text())}});
    } else {
        for (const auto& part : payload.parts) {
            PasteboardItem item;
            for (const auto& [type, bytes] : part.dataByType) item.push_back({type, bytes});
            items.push_back(std::move(item));
        }
    }
    // Each marker is added with empty data to every item.
    if (isProtected) {
        for (auto& item : items) {
            for (auto marker : {ClipboardCapture::MarkerType::protectedCopy, ClipboardCapture::MarkerType::concealed,
                                ClipboardCapture::MarkerType::transient}) {
                item.push_back({std::string(marker), {}});
            }
        }
    }
    return items;
}

}  // namespace

CopyBack::CopyBack(ClipWindowServices services, Pasteboard& general, ClipboardPoll& poll, FrontmostApp* frontmost,
                   KeySender* keys, std::function<std::optional<RunningApp>()> previousApp,
                   std::function<void()> hideShelf, QObject* parent, CopyBackDelays delays)
    : QObject(parent),
      services_(std::move(services)),
      general_(general),
      poll_(poll),
      frontmost_(frontmost),
      keys_(keys),
      previousApp_(std::move(previousApp)),
      hideShelf_(std::move(hideShelf)),
      delays_(delays) {}

QCoro::Task<void> CopyBack::copy(ClipMetadata item, bool plain, bool paste, Pasteboard* target) {
    // Without a store the copy ends silently, with no status or error.
    if (!services_.store()) co_return;
    const bool held = co_await ensureBody(services_, item);
    // A false answer ends the copy without touching any pasteboard.
    if (!held) co_return;
    try {
        // A null target means the general pasteboard.
        write(item, plain, paste, target ? *target : general_);
    } catch (const PasteError& error) {
        services_.error(QString::fromStdString(error.errorDescription()));
    } catch (const std::exception& error) {
        services_.error(QString::fromUtf8(error.what()));
    }
}

void CopyBack::write(const ClipMetadata& item, bool plain, bool paste, Pasteboard& target) {
    const auto store = services_.store();
    if (!store) throw PasteError::missingPayload();
    ClipPayload payload;
    if (item.isSecret) {
        // Protected clips come from protectedSyncPayload; a record without a payload is reported
        // as a missing payload.
        auto record = store->protectedSyncPayload(item.id);
        if (!record.payload) throw PasteError::missingPayload();
        payload = std::move(*record.payload);
    } else {
        payload = store->payload(item.id, false);
    }
    const auto items = itemsOf(payload, plain, item.isSecret);
    // Compared by identity: only the general pasteboard updates the poll's bookkeeping, hides the
    // shelf and can paste.
    const bool general = &target == &general_;

    // While set, capture ignores pasteboard changes; the flag is cleared on the failure path
    // before rethrowing and at the end of write.
    poll_.setWriting(true);
    try {
        target.write(items);
    } catch (const std::exception&) {
        poll_.setWriting(false);
        // Any write failure becomes a storage PasteError for copy to report.
        throw PasteError::storage("クリップボードへ書けません");
    }
    if (general) {
        // The change count read after the write, so the poll treats this write as seen.
        poll_.markWritten(target.changeCount(), payload.digest());
        if (hideShelf_) hideShelf_();
    }
    // Set before the paste checks, so a paste status that follows replaces it.
    services_.status(copied);

    if (item.isSecret) {
        // The change count right after the write; the timer wipes only while the pasteboard still
        // shows it.
        const std::int64_t written = target.changeCount();
        QPointer<CopyBack> self(this);
        QTimer::singleShot(delays_.wipe, this, [self, &target, written, general] {
            // Only our own copy is wiped: anything copied meanwhile stays.
            if (!self || target.changeCount() != written) return;
            // An empty list clears the pasteboard; the new change count is then marked seen so the
            // clearing is not recorded as a copy.
            target.write({});
            if (general) self->poll_.setLastChange(target.changeCount());
        });
    }

    if (paste && general) {
        const auto previous = previousApp_ ? previousApp_() : std::nullopt;
        // No key sender or no keystroke permission gives the paste-by-hand status; no previous
        // app, no frontmost source, an app no longer running or this very process gives the
        // no-target status.
        if (!keys_ || !keys_->isAllowed()) {
            services_.status(noKeystrokes);
        } else if (!previous || !frontmost_ || !frontmost_->isRunning(*previous) ||
                   previous->pid == static_cast<std::int64_t>(::getpid())) {
            services_.status(noTarget);
        } else {
            // Activated first, then the keystroke waits delays_.paste (150 ms by default) so the
            // app can come to the front.
            frontmost_->activate(*previous);
            QPointer<CopyBack> self(this);
            QTimer::singleShot(delays_.paste, this, [self, app = *previous] {
                if (self) self->pasteInto(app);
            });
        }
    }
    poll_.setWriting(false);
}

void CopyBack::pasteInto(const RunningApp& app) {
    const auto front = frontmost_->frontmost();
    // An app is matched by pid when it has one, otherwise by window.
    const bool inFront = front && (app.pid != 0 ? front->pid == app.pid : front->window == app.window);
    // The paste counts only if the app runs, is in front and postPaste succeeds; any other case
    // reports the target as gone.
    if (frontmost_->isRunning(app) && inFront && keys_->postPaste()) return;
    services_.status(targetGone);
}

}  // namespace quorvel
