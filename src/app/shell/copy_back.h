#pragma once
#include <QObject>
#include <chrono>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/editor/window_services.h"
#include "core/clip/clip_metadata.h"
#include "core/platform/frontmost_app.h"
#include "core/platform/hot_key.h"
#include "core/platform/pasteboard.h"

namespace quorvel {

class ClipboardPoll;

// How long a protected copy stays, and how long the previous application gets to come to the front.
struct CopyBackDelays {
    std::chrono::milliseconds wipe{30000};
    std::chrono::milliseconds paste{150};
};

// Writes a stored clip back to a clipboard and, when asked, pastes it into the application that was
// in front before the shelf opened. A protected clip is read only after the user proves presence,
// carries the concealed, transient and program-own markers, and is wiped 30 s later unless something
// else was copied meanwhile. The program's own write is hidden from its own poll.
class CopyBack final : public QObject {
    Q_OBJECT
public:
    // `previousApp` answers the application that was in front when the shelf was shown.
    CopyBack(ClipWindowServices services, Pasteboard& general, ClipboardPoll& poll, FrontmostApp* frontmost,
             KeySender* keys, std::function<std::optional<RunningApp>()> previousApp,
             std::function<void()> hideShelf, QObject* parent = nullptr, CopyBackDelays delays = {});

    // Fetches a body a client lacks first (once), then writes. Reports through the services'
    // status and error; never throws.
    QCoro::Task<void> copy(ClipMetadata item, bool plain, bool paste, Pasteboard* target = nullptr);

private:
    void write(const ClipMetadata& item, bool plain, bool paste, Pasteboard& target);
    void pasteInto(const RunningApp& app);

    ClipWindowServices services_;
    Pasteboard& general_;
    ClipboardPoll& poll_;
    FrontmostApp* frontmost_;
    KeySender* keys_;
    std::function<std::optional<RunningApp>()> previousApp_;
    std::function<void()> hideShelf_;
    CopyBackDelays delays_;
};

}  // namespace quorvel
