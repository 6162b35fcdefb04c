/*
 * Checks a method name against the protocol's list and turns a failure into the error code that a
 * response carries.
 */
#include "core/sync/sync_protocol.h"

#include <algorithm>

#include "core/util/error.h"

namespace quorvel {

bool SyncMethod::isKnown(std::string_view method) {
    return std::find(all.begin(), all.end(), method) != all.end();
}

std::string SyncErrorCode::forFailure(const std::exception& error) {
    // dynamic_cast yields null for any exception that is not a PasteError, so such an exception
    // falls through to the generic code.
    if (const auto* paste = dynamic_cast<const PasteError*>(&error); paste && paste->kind() == PasteError::Kind::storage) {
        return paste->text();
    }
    return std::string(operationFailed);
}

}  // namespace quorvel
