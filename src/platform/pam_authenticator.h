#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/platform/authenticator.h"

namespace quorvel {

// The way PAM's questions reach the user: the controlling terminal in the command line, a password
// dialog in the application. One conversation runs begin, any number of ask/show, then end.
class PamConversation {
public:
    virtual ~PamConversation() = default;

    // Opens the way to the user and shows the reason before anything else. False when nobody can
    // be asked (no terminal, no dialog): the authentication then fails.
    virtual bool begin(const std::string& reason) = 0;
    // One question; echo false for a password. Nothing when the user cancelled.
    virtual std::optional<std::string> ask(const std::string& prompt, bool echo) = 0;
    // A message from PAM for the user.
    virtual void show(const std::string& message, bool isError) = 0;
    virtual void end() = 0;
};

// Proves presence by authenticating the user running the program through PAM: pam_authenticate,
// then pam_acct_mgmt, for the service "quorvel" (PAM uses its "other" service when no file for it
// is installed). Without a conversation that can reach the user it fails; nothing makes it succeed
// without PAM. One prompt runs at a time.
class PamAuthenticator final : public Authenticator {
public:
    static constexpr const char* defaultService = "quorvel";

    explicit PamAuthenticator(std::shared_ptr<PamConversation> conversation, std::string service = defaultService);

protected:
    AuthenticationOutcome verifyUser(const std::string& localizedReason) override;

private:
    std::shared_ptr<PamConversation> conversation_;
    std::string service_;
    std::mutex mutex_;  // one PAM transaction at a time, so the user sees one prompt at a time
};

}  // namespace quorvel
