#include "app/cli/command_line.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <ostream>

#include "app/cli/commands.h"
#include "app/cli/sync_cli.h"

namespace quorvel {
namespace {

bool has(const StartOptions& options, std::string_view name) { return hasArgument(options.arguments, name); }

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

    const auto profiles = env.profiles();
    auto keychainVault = env.defaultVault();
    auto vault = std::make_shared<Commands::RecordingVault>(keychainVault);
    const auto store = profiles.open(profiles.selectedID(), keychainVault, vault);

    if (has(options, "--secrets-list")) {
        Commands::secretsList(*store, options.arguments, env);
    } else if (has(options, "--secrets-run")) {
        return Commands::secretsRun(*store, options.arguments, env);
    } else if (has(options, "--protection-summary")) {
        Commands::protectionSummary(*store, env);
    } else if (has(options, "--import")) {
        Commands::importStream(*store, *vault, env);
    } else if (has(options, "--compare-import")) {
        Commands::compareImport(*store, env);
    } else if (has(options, "--library-summary")) {
        Commands::librarySummary(*store, env);
    } else if (has(options, "--verify")) {
        Commands::verify(*store, env);
    }
    return 0;
}

}  // namespace

int runCommandLine(const StartOptions& options, const CommandEnvironment& env) {
    try {
        return dispatch(options, env);
    } catch (const std::exception& error) {
        env.out->flush();
        *env.err << "QuorvelPaste failed: " << error.what() << '\n' << std::flush;
        return 1;
    }
}

bool xtestAvailable() {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    bool available = false;
    if (xcb_connection_has_error(connection) == 0) {
        const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_test_id);
        available = extension != nullptr && extension->present != 0;
    }
    xcb_disconnect(connection);
    return available;
}

}  // namespace quorvel
