/*
 * Tests TerminalConversation on a pseudo-terminal: the conversation opens the terminal side by
 * path, while the test reads and types through the master side. The conversation runs on its own
 * thread because ask blocks until input arrives. Meanwhile the main thread waits for the prompt
 * text before typing. The checks cover output order, echo being off while the password is read and
 * back on afterwards, and end of input counting as no answer.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "platform/terminal_conversation.h"

// The command line's conversation on a pseudo-terminal that stands in for /dev/tty.
namespace quorvel {
namespace {

class PseudoTerminal {
public:
    PseudoTerminal() {
        // posix_openpt, grantpt and unlockpt must all succeed before ptsname gives a usable path,
        // and any failure throws.
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) throw std::runtime_error("no pty");
        path_ = ::ptsname(master_);
        // Keep the terminal side open so that it outlives each conversation.
        slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~PseudoTerminal() {
        ::close(slave_);
        ::close(master_);
    }

    const std::string& path() const { return path_; }
    // An ASSERT inside a void helper returns only from type, not from the calling test.
    void type(const std::string& keys) { ASSERT_EQ(::write(master_, keys.data(), keys.size()), ssize_t(keys.size())); }
    // Reads the terminal side's current settings, so it reflects whatever the conversation last
    // set, including echo turned off.
    bool echoing() const {
        termios settings{};
        ::tcgetattr(slave_, &settings);
        return settings.c_lflag & ECHO;
    }

    // Everything the program wrote to the terminal, waiting up to 5 s until it contains `until`.
    std::string screenUntil(const std::string& until) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Output gathers in screen_ across calls, so a later call also sees earlier text. The loop
        // ends on a match or after five seconds, and it polls in 50 ms steps so it never blocks in
        // read.
        while (screen_.find(until) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd waiting{master_, POLLIN, 0};
            if (::poll(&waiting, 1, 50) <= 0) continue;
            char buffer[256];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n > 0) screen_.append(buffer, static_cast<std::size_t>(n));
        }
        return screen_;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    std::string screen_;
};

TEST(TerminalConversationTest, ShowsTheReasonFirstAndReadsThePasswordWithoutEcho) {
    PseudoTerminal terminal;
    TerminalConversation conversation(terminal.path());
    std::optional<std::string> answer;
    std::thread user([&] {
        ASSERT_TRUE(conversation.begin("Quorvelの保護された項目を使用します"));
        answer = conversation.ask("Password: ", false);
        conversation.show("done", false);
        conversation.end();
    });
    // Waiting for the prompt means ask is already reading, so the echo check and the typing both
    // happen during the question.
    std::string screen = terminal.screenUntil("Password: ");
    EXPECT_FALSE(terminal.echoing());
    terminal.type("typed-answer\n");
    screen = terminal.screenUntil("done");
    user.join();

    EXPECT_EQ(answer, "typed-answer");
    // Position 0 means the reason is the very first thing written to the terminal.
    EXPECT_EQ(screen.find("Quorvelの保護された項目を使用します"), 0u) << screen;
    EXPECT_LT(screen.find("Quorvelの保護された項目を使用します"), screen.find("Password: "));
    EXPECT_EQ(screen.find("typed-answer"), std::string::npos) << "the answer was echoed";
    EXPECT_TRUE(terminal.echoing()) << "echo was not restored";
}

TEST(TerminalConversationTest, EndOfInputCancels) {
    PseudoTerminal terminal;
    TerminalConversation conversation(terminal.path());
    std::optional<std::string> answer = "unset";
    std::thread user([&] {
        ASSERT_TRUE(conversation.begin("reason"));
        answer = conversation.ask("Password: ", false);
        conversation.end();
    });
    (void)terminal.screenUntil("Password: ");
    terminal.type("\x04");  // Ctrl-D on an empty line
    user.join();
    EXPECT_EQ(answer, std::nullopt);
    // Echo must be restored even when ask ends with no answer.
    EXPECT_TRUE(terminal.echoing());
}

}  // namespace
}  // namespace quorvel
