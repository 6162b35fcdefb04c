/*
 * Runs one user-presence check per context: forbidden contexts are refused without waiting,
 * prompts are serialised on the context's mutex, an earlier success is reused, and an answer that
 * arrives after the context ended is dropped.
 */
#include "core/platform/authenticator.h"

namespace quorvel {

AuthenticationContext::AuthenticationContext(std::string localizedReason, std::chrono::milliseconds lifetime,
                                             const Clock& clock)
    : reason_(std::move(localizedReason)),
      clock_(clock),
      createdMillis_(clock.nowMillis()),
      lifetimeMillis_(lifetime.count()) {}

bool AuthenticationContext::isValid() const {
    if (invalidated_.load()) return false;
    const std::int64_t now = clock_.nowMillis();
    // Created at 1000 with lifetime 500: valid through 1499 and ended at 1500; a reading below
    // 1000 (clock set back) also ends it.
    return now >= createdMillis_ && now - createdMillis_ < lifetimeMillis_;
}

AuthenticationOutcome Authenticator::authenticate(AuthenticationContext& context) {
    if (context.interactionNotAllowed()) return AuthenticationOutcome::interactionNotAllowed;
    // Held across verifyUser, so a concurrent caller waits and then takes the stored success
    // below.
    std::lock_guard lock(context.authenticationMutex_);
    if (!context.isValid()) return AuthenticationOutcome::failed;
    if (context.authenticated_) return AuthenticationOutcome::success;
    const AuthenticationOutcome outcome = verifyUser(context.localizedReason());
    // A context that ended while the user was answering does not carry the answer.
    if (!context.isValid()) return AuthenticationOutcome::failed;
    if (outcome == AuthenticationOutcome::success) context.authenticated_ = true;
    return outcome;
}

}  // namespace quorvel
