#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Runs one command with one protected value in one environment variable. The child gets a reduced
// environment, /dev/null as input and one pipe for output and errors; its running time and output are
// bounded and every form of the protected values is removed from what is handed back.
namespace quorvel::SecretRunner {

struct Result {
    std::string output;      // standard output and error as they arrived, UTF-8 repaired, redacted
    std::int32_t exitCode;   // the exit status, or the number of the signal that ended the child
    std::int32_t terminatingSignal = 0;  // the signal that ended the child; 0 when it exited
};

inline constexpr std::size_t maxOutputBytes = 16 * 1024 * 1024;
inline constexpr std::size_t readChunkBytes = 64 * 1024;

struct Limits {
    // After this the child's process group is asked to terminate (SIGTERM).
    std::chrono::milliseconds watchdog{std::chrono::seconds(300)};
    // A group still holding on this long after SIGTERM is killed (SIGKILL); once more this long
    // after that the runner stops reading, so a process that left the group cannot hold it.
    std::chrono::milliseconds grace{std::chrono::seconds(10)};
    // When set, SIGINT, SIGTERM and SIGHUP that reach this process while the child runs are passed
    // to the child's process group instead of ending this process (a command-line front end sets
    // it, so an interrupted user ends the child and sees its status). The previous handlers are
    // restored before run() returns. One such run at a time per process.
    bool forwardSignals = false;
};

// Blocks until the child has exited. Throws PasteError::storage for a refused request, a failed
// launch or output over maxOutputBytes; std::system_error when reading the output fails.
Result run(const std::string& value, const std::string& environmentName, const std::string& executable,
           const std::vector<std::string>& arguments, const std::vector<std::string>& redactValues,
           const Limits& limits = {});

bool environmentNameIsAllowed(std::string_view name);

// The text with every form of every non-empty value (itself, Base64, JSON-escaped, percent-encoded)
// replaced by "[REDACTED]", longest forms first.
std::string redact(std::string_view text, const std::vector<std::string>& values);

}  // namespace quorvel::SecretRunner
