#include "app/editor/window_services.h"

#include <exception>

#include "core/util/error.h"

namespace quorvel {
namespace {

// A protected body counts as held once it is cached here; an ordinary one when it reads back.
bool holdsBody(ClipStore& store, const ClipMetadata& item) {
    try {
        if (item.isSecret) return store.hasDesktopSecret(item.id);
        (void)store.payload(item.id, false);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

QCoro::Task<bool> ensureBody(ClipWindowServices services, ClipMetadata item) {
    const auto store = services.store();
    if (!store) co_return false;
    if (!services.client() || holdsBody(*store, item)) co_return true;
    if (!services.prepareBody) {
        services.error(QString::fromStdString(PasteError::missingPayload().errorDescription()));
        co_return false;
    }
    try {
        co_await services.prepareBody(item);
    } catch (const std::exception& error) {
        services.error(QString::fromUtf8(error.what()));
        co_return false;
    }
    // One fetch only: a preparation that answered without the body would otherwise start another
    // one after another. The library is looked at again: a switch meanwhile put another in its place.
    const auto now = services.store();
    if (now && holdsBody(*now, item)) co_return true;
    services.error(QString::fromStdString(PasteError::missingPayload().errorDescription()));
    co_return false;
}

}  // namespace quorvel
