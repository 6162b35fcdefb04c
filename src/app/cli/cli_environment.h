#pragma once
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>

#include "app/replica/desktop_profiles.h"
#include "core/platform/defaults.h"
#include "core/platform/keychain.h"

namespace quorvel {

// The program's user defaults. One factory, so that every front end reads the same values.
std::shared_ptr<Defaults> openUserDefaults();

// The Secret Service keychain with PAM on the controlling terminal as proof of presence: the
// command line's keychain (without a terminal, a protected read fails).
std::shared_ptr<Keychain> openTerminalKeychain();

// What the commands work with; main() fills it with the real services, tests with their own.
struct CommandEnvironment {
    std::filesystem::path root;
    std::shared_ptr<Keychain> keychain;
    std::shared_ptr<Defaults> defaults;
    int input = 0;  // standard input
    std::ostream* out = nullptr;
    std::ostream* err = nullptr;
    // Whether posting the paste keystroke is allowed (an X display with XTEST).
    std::function<bool()> pasteAllowed;

    // The default vault: the default service over this keychain, no authentication context.
    std::shared_ptr<KeychainVault> defaultVault() const;
    DesktopProfiles profiles() const;
};

}  // namespace quorvel
