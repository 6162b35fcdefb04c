/*
 * Authenticates the user running the program through one PAM transaction whose questions go to a
 * PamConversation. verifyUser finds the user name and opens the conversation with the reason. It
 * then runs pam_start, then pam_authenticate, then pam_acct_mgmt only if that succeeded, and
 * always pam_end once a handle exists. PAM calls converse for each batch of messages. converse
 * reaches the conversation through a ConversationState, which also records a cancel so that a
 * failed result becomes a cancelled outcome.
 */
#include "platform/pam_authenticator.h"

#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace quorvel {
namespace {

// Passed to PAM as its data pointer; it lives on verifyUser's stack until after pam_end.
struct ConversationState {
    PamConversation& conversation;
    bool cancelled = false;
};

// Each answer is wiped before it is freed, so typed passwords do not stay in freed memory. count
// must be the full calloc'd length; unanswered slots are null and are skipped.
void freeResponses(pam_response* responses, int count) {
    for (int i = 0; i < count; ++i) {
        if (responses[i].resp) {
            ::explicit_bzero(responses[i].resp, std::strlen(responses[i].resp));
            std::free(responses[i].resp);
        }
    }
    std::free(responses);
}

// PAM's callback: every question goes to the pluggable conversation. A cancelled question ends
// the whole transaction.
int converse(int count, const pam_message** messages, pam_response** responses, void* data) {
    // A batch outside 1..PAM_MAX_NUM_MSG, or with a missing pointer, is refused before anything is
    // allocated.
    if (count <= 0 || count > PAM_MAX_NUM_MSG || !messages || !responses || !data) return PAM_CONV_ERR;
    auto& state = *static_cast<ConversationState*>(data);
    // calloc, because PAM releases the answers with free; zeroed slots leave resp null for
    // messages that need no answer.
    auto* answers = static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
    if (!answers) return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        const pam_message& message = *messages[i];
        const std::string text = message.msg ? message.msg : "";
        switch (message.msg_style) {
            case PAM_PROMPT_ECHO_OFF:
            case PAM_PROMPT_ECHO_ON: {
                // Echo is on only for PAM_PROMPT_ECHO_ON, so ECHO_OFF prompts such as passwords
                // stay hidden.
                std::optional<std::string> answer = state.conversation.ask(text, message.msg_style == PAM_PROMPT_ECHO_ON);
                if (!answer) {
                    state.cancelled = true;
                    freeResponses(answers, count);
                    return PAM_CONV_ERR;
                }
                // The copy for PAM is made before the local string is wiped; if strdup fails, the
                // string is still wiped.
                answers[i].resp = ::strdup(answer->c_str());
                ::explicit_bzero(answer->data(), answer->size());
                if (!answers[i].resp) {
                    freeResponses(answers, count);
                    return PAM_BUF_ERR;
                }
                break;
            }
            case PAM_ERROR_MSG:
            case PAM_TEXT_INFO:
                // Messages need no answer, so their resp stays null.
                state.conversation.show(text, message.msg_style == PAM_ERROR_MSG);
                break;
            // Any other style ends the whole batch rather than leaving an answer missing.
            default:
                freeResponses(answers, count);
                return PAM_CONV_ERR;
        }
    }
    *responses = answers;
    return PAM_SUCCESS;
}

std::optional<std::string> currentUserName() {
    const uid_t uid = ::getuid();
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it knows no bound, and 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name) {
        return std::nullopt;
    }
    return std::string(found->pw_name);
}

// Ends the conversation however the transaction ends.
class ConversationScope {
public:
    explicit ConversationScope(PamConversation& conversation) : conversation_(conversation) {}
    ~ConversationScope() { conversation_.end(); }
    ConversationScope(const ConversationScope&) = delete;
    ConversationScope& operator=(const ConversationScope&) = delete;

private:
    PamConversation& conversation_;
};

}  // namespace

PamAuthenticator::PamAuthenticator(std::shared_ptr<PamConversation> conversation, std::string service)
    : conversation_(std::move(conversation)), service_(std::move(service)) {}

AuthenticationOutcome PamAuthenticator::verifyUser(const std::string& localizedReason) {
    // Held for the whole transaction, so a second caller waits until the first prompt is over.
    std::lock_guard lock(mutex_);
    if (!conversation_) return AuthenticationOutcome::failed;
    const std::optional<std::string> user = currentUserName();
    if (!user) return AuthenticationOutcome::failed;
    if (!conversation_->begin(localizedReason)) return AuthenticationOutcome::failed;
    // Created only after begin succeeded, so end is called only for a conversation that began.
    ConversationScope scope(*conversation_);

    ConversationState state{*conversation_};
    const pam_conv conversation{converse, &state};
    pam_handle_t* handle = nullptr;
    int result = ::pam_start(service_.c_str(), user->c_str(), &conversation, &handle);
    if (result != PAM_SUCCESS) {
        // pam_start may leave a handle even when it fails; that handle is released with the
        // failing status.
        if (handle) ::pam_end(handle, result);
        return AuthenticationOutcome::failed;
    }
    result = ::pam_authenticate(handle, 0);
    // Account checks run only once the credentials were accepted; pam_end then receives the last
    // result.
    if (result == PAM_SUCCESS) result = ::pam_acct_mgmt(handle, 0);
    ::pam_end(handle, result);

    if (result == PAM_SUCCESS) return AuthenticationOutcome::success;
    // Only converse sets cancelled; any other failure, such as a module refusing, stays failed.
    return state.cancelled ? AuthenticationOutcome::cancelled : AuthenticationOutcome::failed;
}

}  // namespace quorvel
