#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace quorvel::testing {

// What a finished run of the program left.
struct Finished {
    int status = -1;       // exit status, or 128 + the signal that ended it
    std::string out;       // standard output
    std::string err;       // standard error
    std::string terminal;  // what it wrote to its controlling terminal, when it had one
    long peakKilobytes = 0;
};

// One user of the program: a home, data, config, cache and runtime folder of its own, so runs never
// touch the real ones. The keychain is the private one of the test's session bus.
class ProgramUser {
public:
    ProgramUser();
    ~ProgramUser();
    ProgramUser(const ProgramUser&) = delete;
    ProgramUser& operator=(const ProgramUser&) = delete;

    const std::filesystem::path& home() const { return home_; }
    std::filesystem::path dataRoot() const { return dataHome_ / "QuorvelPaste"; }
    std::filesystem::path library() const { return dataRoot() / "library.sqlite"; }
    std::filesystem::path scratch(const std::string& name) const { return folder_ / name; }

    struct Options {
        std::string input;                          // standard input (a file)
        std::optional<std::filesystem::path> inputFile;
        bool terminal = false;                      // a pseudo-terminal as controlling terminal
        bool pam = false;                           // PAM under pam_wrapper, service "quorvel" permits
        std::map<std::string, std::string> environment;
        std::chrono::seconds limit{60};
        std::function<void(pid_t)> started;         // called once the program runs
    };

    // Runs the program with these arguments (the program path is added) and waits for it.
    Finished run(const std::vector<std::string>& arguments, const Options& options) const;
    Finished run(const std::vector<std::string>& arguments) const { return run(arguments, Options{}); }
    Finished run(const std::vector<std::string>& arguments, const std::string& input) const {
        Options options;
        options.input = input;
        return run(arguments, options);
    }

    // Starts the program without waiting; standard output and error go to files in the scratch
    // folder ("started-out", "started-err"). Of the options, `terminal`, `pam` and `environment` apply.
    // `stop` sends a signal and waits for the end.
    pid_t start(const std::vector<std::string>& arguments, const Options& options) const;
    int stop(pid_t pid, int signal) const;

private:
    std::vector<std::string> environment(const Options& options) const;

    TempDir folder_;
    mutable std::map<pid_t, int> terminals_;  // a started program's terminal, closed when it is stopped
    std::filesystem::path home_, dataHome_, configHome_, cacheHome_, runtime_;
};

// Polls until the condition holds or the limit passes; answers whether it held.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(20));

// The whole content of a file; empty when it cannot be read.
std::string fileText(const std::filesystem::path& file);
std::string sha256OfFile(const std::filesystem::path& file);
unsigned modeOf(const std::filesystem::path& path);

}  // namespace quorvel::testing
