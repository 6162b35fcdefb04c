#pragma once
#include <optional>
#include <string>

#include "platform/pam_authenticator.h"

namespace quorvel {

// PAM's questions as a password dialog of the application. The dialog runs its own event loop, so the
// interface keeps drawing while the user answers; a question from another thread waits for the
// dialog on the GUI thread. Answers are wiped from the dialog as soon as they are taken.
class DialogConversation final : public PamConversation {
public:
    static constexpr const char* objectName = "presenceDialog";

    bool begin(const std::string& reason) override;
    std::optional<std::string> ask(const std::string& prompt, bool echo) override;
    void show(const std::string& message, bool isError) override;
    void end() override;

private:
    std::optional<std::string> askHere(const std::string& prompt, bool echo);

    std::string reason_;
    std::string note_;  // PAM's last message, shown with the next question
};

}  // namespace quorvel
