#include "platform/terminal_conversation.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace quorvel {
namespace {

// Signals that would leave the terminal without echo if they ended or stopped us mid-answer.
constexpr std::array kWatchedSignals{SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU};
std::atomic<int> caughtSignal{0};

extern "C" void rememberSignal(int signal) { caughtSignal.store(signal); }

// Installs the watching handlers for one answer and puts the previous ones back afterwards.
class SignalWatch {
public:
    SignalWatch() {
        caughtSignal.store(0);
        struct sigaction action {};
        action.sa_handler = rememberSignal;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < kWatchedSignals.size(); ++i) ::sigaction(kWatchedSignals[i], &action, &previous_[i]);
    }
    ~SignalWatch() {
        for (std::size_t i = 0; i < kWatchedSignals.size(); ++i) ::sigaction(kWatchedSignals[i], &previous_[i], nullptr);
    }
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    static int caught() { return caughtSignal.load(); }

private:
    std::array<struct sigaction, kWatchedSignals.size()> previous_{};
};

// Turns echo off for its lifetime (when asked to) and restores the settings it found.
class EchoOff {
public:
    EchoOff(int fd, bool active) : fd_(fd) {
        if (!active || ::tcgetattr(fd, &saved_) != 0) return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
        restore_ = ::tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (restore_) ::tcsetattr(fd_, TCSAFLUSH, &saved_);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    int fd_;
    termios saved_{};
    bool restore_ = false;
};

enum class LineEnd { newline, endOfInput, signal, error };

// Reads one line into answer (without the newline), keeping at most maxBytes of it. Polls, so a
// signal delivered to another thread still ends the wait.
LineEnd readLine(int fd, std::string& answer, std::size_t maxBytes) {
    for (;;) {
        if (SignalWatch::caught()) return LineEnd::signal;
        pollfd waiting{fd, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, 200);
        if (ready < 0 && errno != EINTR) return LineEnd::error;
        if (ready <= 0) continue;
        char c;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return LineEnd::error;
        }
        if (n == 0) return LineEnd::endOfInput;
        if (c == '\n' || c == '\r') return LineEnd::newline;
        if (answer.size() < maxBytes) answer.push_back(c);
    }
}

}  // namespace

TerminalConversation::TerminalConversation(std::filesystem::path terminal) : terminal_(std::move(terminal)) {}

TerminalConversation::~TerminalConversation() { end(); }

bool TerminalConversation::begin(const std::string& reason) {
    end();
    fd_ = ::open(terminal_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) return false;
    if (!::isatty(fd_) || !write(reason + "\n")) {
        end();
        return false;
    }
    return true;
}

std::optional<std::string> TerminalConversation::ask(const std::string& prompt, bool echo) {
    if (fd_ < 0) return std::nullopt;
    std::string answer;
    answer.reserve(maxAnswerBytes);  // no reallocation leaves pieces of a password behind
    LineEnd ending = LineEnd::error;
    int signal = 0;
    {
        SignalWatch watch;
        // Echo goes off before the prompt appears, so nothing typed after it is ever shown.
        EchoOff quiet(fd_, !echo);
        if (write(prompt)) ending = readLine(fd_, answer, maxAnswerBytes);
        signal = SignalWatch::caught();
    }
    if (!echo) write("\n");  // the user's Enter was not echoed either
    if (signal) ::raise(signal);  // the terminal is restored; now let the signal do what it does
    if (ending != LineEnd::newline) {
        ::explicit_bzero(answer.data(), answer.size());
        return std::nullopt;
    }
    return answer;
}

void TerminalConversation::show(const std::string& message, bool) { write(message + "\n"); }

void TerminalConversation::end() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool TerminalConversation::write(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace quorvel
