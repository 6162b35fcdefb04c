#pragma once
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "core/clip/clip_metadata.h"
#include "core/platform/image_codec.h"
#include "core/store/clip_store.h"

namespace quorvel {

// What copy back, the clip editor and the image preview borrow from the application delegate and the
// library model. Every hook is optional: an empty one is skipped (or answers false / does nothing).
// Each is read when it is used: a profile switch replaces the library behind them.
struct ClipWindowServices {
    // The library in use now.
    std::function<std::shared_ptr<ClipStore>()> library;
    std::shared_ptr<const ImageCodec> codec;

    // Whether this machine is a client of a mothership, whose replica may lack bodies.
    std::function<bool()> isClient;
    // Fetches the body of a clip this machine does not hold; throws the fetch's error.
    std::function<QCoro::Task<void>(const ClipMetadata&)> prepareBody;
    // The history hidden for screen sharing: editors and previews do not open.
    std::function<bool()> isPrivacyMode;

    // The library model's reload; throws the store's errors.
    std::function<void()> reload;
    std::function<void(const QString&)> setStatus;
    std::function<void(const QString&)> setError;
    // Offers an edit to the name dictionary as a correction; never throws.
    std::function<void(const std::string& before, const std::string& after, const std::string& clipID)>
        learnCorrection;
    // Before the reload after a save: clear the search and kind filter, show the clip's board (or the
    // history), forget the clip's thumbnail and the link previews.
    std::function<void(const std::string& clipID, const std::optional<std::string>& boardID)> revealClip;
    // After that reload: select the saved clip.
    std::function<void(const std::string& clipID)> selectClip;
    // Brings the shelf back (after an editor closes).
    std::function<void()> showShelf;

    std::shared_ptr<ClipStore> store() const { return library ? library() : nullptr; }
    bool client() const { return isClient && isClient(); }
    bool privacyMode() const { return isPrivacyMode && isPrivacyMode(); }
    void status(const QString& text) const {
        if (setStatus) setStatus(text);
    }
    void error(const QString& text) const {
        if (setError) setError(text);
    }
};

// Makes sure this machine holds the clip's body before a window uses it. On a client that lacks it the
// body is fetched once and looked for again; a failed fetch reports its error, a body still missing
// afterwards reports the missing body. Answers whether the body is here; never throws.
QCoro::Task<bool> ensureBody(ClipWindowServices services, ClipMetadata item);

}  // namespace quorvel
