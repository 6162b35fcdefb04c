#pragma once
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// What the entry point fixes before anything else runs; never changed afterwards.
struct StartOptions {
    std::vector<std::string> arguments;  // the process arguments, the program path first
    bool isolatedSmokeRun = false;       // "--replica-smoke-test" or "--intelligence-smoke-test"
    std::filesystem::path root;          // the data root of this process

    // A smoke run gets a fresh "quorvel-mac-probe-<UUID>" in the temporary folder (not created
    // here); every other run the user's data root.
    static StartOptions fromArguments(std::vector<std::string> arguments);
};

// Arguments that no mode can run with; what() is the description the user sees.
class ArgumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class StartMode { registerHost, commandLine, application };

// The fifteen command options, in their table's order.
std::span<const std::string_view> commandOptions();

// "$XDG_DATA_HOME/QuorvelPaste", or "~/.local/share/QuorvelPaste" without an absolute XDG_DATA_HOME.
std::filesystem::path userDataRoot();
// "$TMPDIR", or "/tmp" without an absolute one.
std::filesystem::path temporaryFolder();

// Registration when "--register-host" has a value; else the command line when any argument is a
// command option; else the application.
StartMode startMode(const std::vector<std::string>& arguments);

// Refuses, with ArgumentError, an argument before the first "--" that begins with "--" and
// that no mode knows, and an option that needs a value but is last or followed by "--".
void checkArguments(const std::vector<std::string>& arguments);

bool hasArgument(std::span<const std::string> arguments, std::string_view name);
// The argument after the first `name`, or nothing when `name` is absent or last.
std::optional<std::string> optionValue(std::span<const std::string> arguments, std::string_view name);

}  // namespace quorvel
