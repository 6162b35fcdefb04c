/*
 * Turns the parsed start options into one command run. dispatch tries the standalone flags in a
 * fixed order, then picks the first library command from a fixed list, opens the selected
 * profile's store through a recording vault and runs that branch. runCommandLine wraps dispatch so
 * that any std::exception becomes one message on the error stream and status 1. xtestAvailable
 * asks the X server whether it offers the XTEST extension.
 */
#include "app/cli/command_line.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <array>
#include <ostream>

#include "app/cli/commands.h"
#include "app/cli/sync_cli.h"

namespace quorvel {
namespace {

bool has(const StartOptions& options, std::string_view name) { return hasArgument(options.arguments, name); }

// When several flags are given, this order decides which one runs: --permission-status beats the
// sync flags, and those beat --keychain-check, --verify-vault and --desktop-status.
int dispatch(const StartOptions& options, const CommandEnvironment& env) {
    if (has(options, "--permission-status")) {
        Commands::permissionStatus(env);
        return 0;
    }
    if (has(options, "--sync-server") || has(options, "--pair-device") || has(options, "--sync-peers") ||
        has(options, "--revoke-peer")) {
        return SyncCLI::run(options.arguments, options.root);
    }
    if (has(options, "--keychain-check")) {
        Commands::keychainCheck(env);
        return 0;
    }
    if (has(options, "--verify-vault")) {
        Commands::verifyVault(env);
        return 0;
    }
    if (has(options, "--desktop-status")) {
        Commands::desktopStatus(env);
        return 0;
    }

    // Steps on the selected profile's library: the first option present wins.
    static constexpr std::array<std::string_view, 7> kStoreCommands{
        "--secrets-list", "--secrets-run", "--protection-summary", "--import", "--compare-import", "--library-summary",
        "--verify"};
    // The winner is chosen by its position in kStoreCommands, not in the arguments: given both
    // --verify and --import, --import runs.
    const auto command = std::find_if(kStoreCommands.begin(), kStoreCommands.end(),
                                      [&](std::string_view name) { return has(options, name); });
    // When no known flag is present, nothing runs and the status is 0.
    if (command == kStoreCommands.end()) return 0;

    // An import stream is read and checked before the library is opened, so a broken stream leaves
    // the library file untouched.
    std::unique_ptr<Commands::CheckedImport> checked;
    if (*command == "--import") checked = Commands::readImport(env);

    const auto profiles = env.profiles();
    auto keychainVault = env.defaultVault();
    // The store is given the plain keychain vault and a recording wrapper around it; the ids the
    // wrapper records are what applyImport takes back after a rollback.
    auto vault = std::make_shared<Commands::RecordingVault>(keychainVault);
    const auto store = profiles.open(profiles.selectedID(), keychainVault, vault);

    if (*command == "--secrets-list") {
        Commands::secretsList(*store, options.arguments, env);
    } else if (*command == "--secrets-run") {
        return Commands::secretsRun(*store, options.arguments, env);
    } else if (*command == "--protection-summary") {
        Commands::protectionSummary(*store, env);
    } else if (*command == "--import") {
        Commands::applyImport(*checked, *store, *vault, env);
    } else if (*command == "--compare-import") {
        Commands::compareImport(*store, env);
    } else if (*command == "--library-summary") {
        Commands::librarySummary(*store, env);
    } else {
        Commands::verify(*store, env);
    }
    return 0;
}

}  // namespace

int runCommandLine(const StartOptions& options, const CommandEnvironment& env) {
    try {
        return dispatch(options, env);
    } catch (const std::exception& error) {
        // Output is flushed first, so anything already written appears ahead of the failure
        // message.
        env.out->flush();
        *env.err << "QuorvelPaste failed: " << error.what() << '\n' << std::flush;
        return 1;
    }
}

bool xtestAvailable() {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    bool available = false;
    // xcb_connect hands back a connection object even when it fails, so the error is checked here
    // and the connection is disconnected either way.
    if (xcb_connection_has_error(connection) == 0) {
        const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_test_id);
        available = extension != nullptr && extension->present != 0;
    }
    xcb_disconnect(connection);
    return available;
}

}  // namespace quorvel
