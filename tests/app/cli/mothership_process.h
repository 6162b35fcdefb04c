#pragma once
// A second machine's pieces for tests that run the program as a mothership beside another user of it:
// a keyring on a session bus of its own, and "--sync-server" running for as long as an object lives.
// QUORVEL_KEYRING_RUNNER names run_with_keyring.sh.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "quorvel_process.h"

namespace quorvel::testing {

// A second private session bus with an unlocked throwaway keyring of its own, for as long as this
// object lives: run_with_keyring.sh around a shell that reports the bus address and then waits. On
// one keyring two machines would use the same service's items (library key, TLS identity).
class SecondKeyring {
public:
    explicit SecondKeyring(const std::filesystem::path& folder) : addressFile_(folder / "bus-address") {
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            ::setsid();
            // A nested run: the runner must make a new session instead of taking this one.
            ::unsetenv("QUORVEL_KEYRING_SESSION");
            ::setenv("QUORVEL_KEYRING_TIMEOUT", "270", 1);
            const int null = ::open("/dev/null", O_RDWR);
            const int log = ::open((folder / "keyring.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(null, 0);
            ::dup2(log, 1);
            ::dup2(log, 2);
            const char* script =
                "printf '%s' \"$DBUS_SESSION_BUS_ADDRESS\" > \"$0.part\" && mv \"$0.part\" \"$0\" && exec sleep 600";
            ::execl(QUORVEL_KEYRING_RUNNER, QUORVEL_KEYRING_RUNNER, "/bin/sh", "-c", script, addressFile_.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~SecondKeyring() {
        using namespace std::chrono_literals;
        ::kill(-pid_, SIGTERM);
        int raw = 0;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (::waitpid(pid_, &raw, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) ::kill(-pid_, SIGKILL);
            std::this_thread::sleep_for(10ms);
        }
    }
    SecondKeyring(const SecondKeyring&) = delete;
    SecondKeyring& operator=(const SecondKeyring&) = delete;

    // The bus address, once the keyring answers on it; empty when it did not start.
    std::string address() const {
        if (!eventually([&] { return std::filesystem::exists(addressFile_); }, std::chrono::seconds(30))) return {};
        return fileText(addressFile_);
    }

private:
    std::filesystem::path addressFile_;
    pid_t pid_ = -1;
};

// "--sync-server" of a user, stopped with SIGTERM when the object ends (also on a failed assertion).
class Server {
public:
    Server(const ProgramUser& user, int port, const ProgramUser::Options& options) : user_(user) {
        pid_ = user.start({"--sync-server", "--port", std::to_string(port)}, options);
        ready_ = "Quorvel TLS server ready on port " + std::to_string(port) + "\n";
    }
    ~Server() {
        if (pid_ > 0) user_.stop(pid_, SIGTERM);
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    bool awaitReady() const {
        return eventually([&] { return errors().find(ready_) != std::string::npos || !alive(); },
                          std::chrono::seconds(60)) &&
               alive();
    }
    bool alive() const { return pid_ > 0 && ::kill(pid_, 0) == 0 && !exited(); }
    pid_t pid() const { return pid_; }
    std::string errors() const { return fileText(user_.scratch("started-err")); }
    std::string output() const { return fileText(user_.scratch("started-out")); }
    int stop() {
        const int status = user_.stop(pid_, SIGTERM);
        pid_ = -1;
        return status;
    }

private:
    // A child that ended is a zombie until reaped: kill(pid, 0) still succeeds for it.
    bool exited() const {
        const std::string stat = fileText("/proc/" + std::to_string(pid_) + "/stat");
        const auto close = stat.rfind(')');
        return close == std::string::npos || stat.substr(close + 2, 1) == "Z";
    }

    const ProgramUser& user_;
    pid_t pid_ = -1;
    std::string ready_;
};

}  // namespace quorvel::testing
