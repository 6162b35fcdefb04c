/*
 * Stands in for the user in Authenticator tests. Each verifyUser call logs its reason, then takes
 * the oldest queued outcome, or the fallback once the queue is empty. All state is guarded by one
 * mutex.
 */
#include "support/scripted_authenticator.h"

namespace quorvel::testing {

ScriptedAuthenticator::ScriptedAuthenticator(std::vector<AuthenticationOutcome> answers) {
    script(std::move(answers));
}

void ScriptedAuthenticator::script(std::vector<AuthenticationOutcome> answers) {
    std::lock_guard lock(mutex_);
    // New answers go after any earlier ones, so repeated script calls queue up in the order they
    // were made.
    answers_.insert(answers_.end(), answers.begin(), answers.end());
}

void ScriptedAuthenticator::answerAlways(AuthenticationOutcome answer) {
    std::lock_guard lock(mutex_);
    fallback_ = answer;
}

std::size_t ScriptedAuthenticator::promptCount() const {
    std::lock_guard lock(mutex_);
    return reasons_.size();
}

std::vector<std::string> ScriptedAuthenticator::promptedReasons() const {
    std::lock_guard lock(mutex_);
    return reasons_;
}

AuthenticationOutcome ScriptedAuthenticator::verifyUser(const std::string& localizedReason) {
    std::lock_guard lock(mutex_);
    reasons_.push_back(localizedReason);
    // The reason is already logged at this point, so promptCount also counts prompts answered by
    // the fallback.
    if (answers_.empty()) return fallback_;
    const AuthenticationOutcome answer = answers_.front();
    answers_.pop_front();
    return answer;
}

}  // namespace quorvel::testing
