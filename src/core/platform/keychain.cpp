/*
 * Maps an authentication outcome to the keychain status a read reports for it.
 */
#include "core/platform/keychain.h"

namespace quorvel {

std::int32_t keychainStatus(AuthenticationOutcome outcome) {
    switch (outcome) {
        case AuthenticationOutcome::success: return KeychainStatus::success;
        case AuthenticationOutcome::cancelled: return KeychainStatus::userCanceled;
        case AuthenticationOutcome::interactionNotAllowed: return KeychainStatus::interactionNotAllowed;
        // failed, and any value outside the named ones, falls through to authFailed.
        case AuthenticationOutcome::failed: break;
    }
    return KeychainStatus::authFailed;
}

}  // namespace quorvel
