/*
 * Classifies the process arguments and derives the per-process paths. Fixed tables name the
 * command options, the options taking a value, the ones whose value is mandatory, and bare flags.
 * startMode picks the mode from these tables, and checkArguments refuses unknown or value-less
 * options. optionValue and hasArgument read single options by their first occurrence. The data
 * root comes from XDG_DATA_HOME or the home folder, while smoke runs get a unique folder under the
 * temporary folder.
 */
#include "app/cli/start_options.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "core/util/uuid.h"

namespace quorvel {
namespace fs = std::filesystem;
namespace {

// "--pair-device", "--revoke-peer" and "--secrets-run" are also value options. checkArguments
// tests the value table first, so the argument after them is consumed as their value.
constexpr std::array<std::string_view, 15> kCommandOptions{
    "--permission-status", "--desktop-status",  "--library-summary", "--import",      "--verify",
    "--keychain-check",    "--compare-import",  "--secrets-list",    "--secrets-run", "--protection-summary",
    "--verify-vault",      "--sync-server",     "--pair-device",     "--sync-peers",  "--revoke-peer"};

// Options that take the next argument as their value.
constexpr std::array<std::string_view, 11> kValueOptions{
    "--register-host", "--expect-certificate", "--pair-device", "--revoke-peer", "--port",       "--pair-output",
    "--pair-host",     "--query",              "--env",         "--field",       "--secrets-run"};

// Of those, the ones whose missing value is an error (the others fall back as if absent).
constexpr std::array<std::string_view, 9> kRequiredValues{"--register-host", "--pair-device", "--revoke-peer",
                                                          "--port",          "--pair-output", "--query",
                                                          "--env",           "--field",       "--expect-certificate"};

// Flags that take no value.
constexpr std::array<std::string_view, 7> kFlags{
    "--demo", "--ui-smoke-test", "--replica-smoke-test", "--intelligence-smoke-test", "--allow-vault",
    "--sync-fixture", "--identity-regression-test"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

fs::path homeFolder() {
    // An empty HOME counts as unset. The effective user's password entry comes next, and "/" is
    // the last resort.
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/";
}

// An option's value that is shown back in an error: bounded, and only printable ASCII.
std::string shown(std::string_view argument) {
    std::string out;
    // Control and non-ASCII bytes become '?', and only the first 64 are kept. For example, a
    // 70-character option prints as 64 characters plus "...".
    for (char c : argument.substr(0, 64)) out += (c >= 0x20 && c < 0x7f) ? c : '?';
    if (argument.size() > 64) out += "...";
    return out;
}

}  // namespace

std::span<const std::string_view> commandOptions() { return kCommandOptions; }

fs::path userDataRoot() {
    const char* data = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored as if it were unset.
    fs::path base = (data && fs::path(data).is_absolute()) ? fs::path(data) : homeFolder() / ".local" / "share";
    return base / "QuorvelPaste";
}

fs::path temporaryFolder() {
    const char* temp = std::getenv("TMPDIR");
    return (temp && fs::path(temp).is_absolute()) ? fs::path(temp) : fs::path("/tmp");
}

StartOptions StartOptions::fromArguments(std::vector<std::string> arguments) {
    StartOptions options;
    options.arguments = std::move(arguments);
    options.isolatedSmokeRun = hasArgument(options.arguments, "--replica-smoke-test") ||
                               hasArgument(options.arguments, "--intelligence-smoke-test");
    // Each smoke run draws a new random folder name under the temporary folder.
    options.root = options.isolatedSmokeRun ? temporaryFolder() / ("quorvel-mac-probe-" + Uuid::random()) : userDataRoot();
    return options;
}

bool hasArgument(std::span<const std::string> arguments, std::string_view name) {
    return std::find(arguments.begin(), arguments.end(), name) != arguments.end();
}

std::optional<std::string> optionValue(std::span<const std::string> arguments, std::string_view name) {
    auto found = std::find(arguments.begin(), arguments.end(), name);
    // The value is returned even when it begins with "--" itself.
    if (found == arguments.end() || found + 1 == arguments.end()) return std::nullopt;
    return *(found + 1);
}

StartMode startMode(const std::vector<std::string>& arguments) {
    // Registration wins over any command option given alongside it.
    if (optionValue(arguments, "--register-host")) return StartMode::registerHost;
    for (const auto& argument : arguments) {
        if (listed(kCommandOptions, argument)) return StartMode::commandLine;
    }
    return StartMode::application;
}

void checkArguments(const std::vector<std::string>& arguments) {
    // The program path is no option; everything after the first "--" belongs to a child command.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--") return;
        if (listed(kValueOptions, argument)) {
            // A value option counts as missing when it is last or directly followed by "--". For
            // example, "--port --" throws, while a trailing "--pair-host" is passed over.
            const bool missing = i + 1 == arguments.size() || arguments[i + 1] == "--";
            if (missing && listed(kRequiredValues, argument))
                throw ArgumentError(std::string(argument) + " に値を指定してください");
            // The value is skipped whatever it looks like, so "--query --bogus" is accepted with
            // "--bogus" as the query.
            if (!missing) ++i;  // the value, whatever it looks like
            continue;
        }
        if (listed(kCommandOptions, argument) || listed(kFlags, argument)) continue;
        // Arguments that do not begin with "--" are let through unchecked.
        if (argument.starts_with("--")) throw ArgumentError("不明なオプションです: " + shown(argument));
    }
}

}  // namespace quorvel
