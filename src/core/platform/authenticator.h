#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/util/clock.h"

namespace quorvel {

// One "prove the user is present" conversation that may serve several reads. The owner sets the
// reason text the user sees and decides how long a success may be reused: until the lifetime has
// passed or invalidate() is called, whichever comes first. After that the context can never
// authenticate again; the owner makes a new one, and the user is asked again.
//
// Thread safety: every member may be called from any thread. Authentications through one context
// are serialised by the Authenticator, so concurrent readers prompt at most once.
class AuthenticationContext {
public:
    AuthenticationContext(std::string localizedReason, std::chrono::milliseconds lifetime,
                          const Clock& clock = Clock::system());
    AuthenticationContext(const AuthenticationContext&) = delete;
    AuthenticationContext& operator=(const AuthenticationContext&) = delete;

    const std::string& localizedReason() const noexcept { return reason_; }

    // When set, the context must never show a prompt: an authentication through it fails at once.
    void setInteractionNotAllowed(bool value) noexcept { interactionNotAllowed_.store(value); }
    bool interactionNotAllowed() const noexcept { return interactionNotAllowed_.load(); }

    // Ends the context's life now; a pending or later authentication through it fails.
    void invalidate() noexcept { invalidated_.store(true); }
    // Neither invalidated nor past its lifetime (a clock that went backwards also ends it).
    bool isValid() const;

private:
    friend class Authenticator;

    std::string reason_;
    const Clock& clock_;
    std::int64_t createdMillis_;
    std::int64_t lifetimeMillis_;
    std::atomic<bool> interactionNotAllowed_{false};
    std::atomic<bool> invalidated_{false};
    std::mutex authenticationMutex_;  // guards authenticated_ and serialises prompts
    bool authenticated_ = false;
};

enum class AuthenticationOutcome {
    success,
    cancelled,              // the user dismissed the prompt
    failed,                 // wrong answer, no way to ask the user, or an ended context
    interactionNotAllowed,  // the context forbids prompting; nobody was asked
};

// Proves that the user is present. The rules that every implementation shares live here: a context
// that forbids interaction never reaches the prompt, an ended context fails, and a context that has
// already succeeded is reused without asking again. Implementations only supply the prompt itself.
class Authenticator {
public:
    virtual ~Authenticator() = default;

    [[nodiscard]] AuthenticationOutcome authenticate(AuthenticationContext& context);

protected:
    // Asks the user once, showing the reason first. Never succeeds without the user's answer.
    virtual AuthenticationOutcome verifyUser(const std::string& localizedReason) = 0;
};

}  // namespace quorvel
