#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "platform/pam_authenticator.h"

namespace quorvel {

// PAM's questions on the controlling terminal, for the command line: the reason first, then each
// prompt; passwords are read with echo off. Without a terminal begin() fails, so authentication
// fails. End of input or an interrupting signal cancels; the terminal's settings are restored
// before the signal is passed on.
class TerminalConversation final : public PamConversation {
public:
    static constexpr std::size_t maxAnswerBytes = 512;

    explicit TerminalConversation(std::filesystem::path terminal = "/dev/tty");
    ~TerminalConversation() override;
    TerminalConversation(const TerminalConversation&) = delete;
    TerminalConversation& operator=(const TerminalConversation&) = delete;

    bool begin(const std::string& reason) override;
    std::optional<std::string> ask(const std::string& prompt, bool echo) override;
    void show(const std::string& message, bool isError) override;
    void end() override;

private:
    bool write(const std::string& text);

    std::filesystem::path terminal_;
    int fd_ = -1;
};

}  // namespace quorvel
