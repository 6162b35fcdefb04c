#include "app/cli/cli_environment.h"

#include "platform/file_defaults.h"
#include "platform/pam_authenticator.h"
#include "platform/secret_service_keychain.h"
#include "platform/terminal_conversation.h"

namespace quorvel {

std::shared_ptr<Defaults> openUserDefaults() {
    // One file for the application and the command line, so a selection made in one is seen by the other.
    return std::make_shared<FileDefaults>(FileDefaults::userFile());
}

std::shared_ptr<Keychain> openTerminalKeychain() {
    auto authenticator = std::make_shared<PamAuthenticator>(std::make_shared<TerminalConversation>());
    return std::make_shared<SecretServiceKeychain>(std::move(authenticator));
}

std::shared_ptr<KeychainVault> CommandEnvironment::defaultVault() const {
    return std::make_shared<KeychainVault>(keychain);
}

DesktopProfiles CommandEnvironment::profiles() const {
    auto keychainRef = keychain;
    return DesktopProfiles(root, defaults, [keychainRef] { return std::make_shared<KeychainVault>(keychainRef); });
}

}  // namespace quorvel
