#pragma once
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "core/platform/authenticator.h"

namespace quorvel::testing {

// An Authenticator whose user answers from a script. Each prompt takes the next scripted outcome;
// an empty script fails (nobody there to answer). It records the reason of every prompt, so tests
// can check that a read prompted, prompted once, or never prompted.
class ScriptedAuthenticator final : public Authenticator {
public:
    ScriptedAuthenticator() = default;
    explicit ScriptedAuthenticator(std::vector<AuthenticationOutcome> answers);

    // Appends answers for later prompts.
    void script(std::vector<AuthenticationOutcome> answers);
    // The answer to every prompt once the script is used up (failed unless set).
    void answerAlways(AuthenticationOutcome answer);

    std::size_t promptCount() const;
    std::vector<std::string> promptedReasons() const;

protected:
    AuthenticationOutcome verifyUser(const std::string& localizedReason) override;

private:
    mutable std::mutex mutex_;  // guards everything below
    std::deque<AuthenticationOutcome> answers_;
    AuthenticationOutcome fallback_ = AuthenticationOutcome::failed;
    std::vector<std::string> reasons_;
};

}  // namespace quorvel::testing
