#pragma once
#include <filesystem>
#include <memory>

#include "app/sync/sync_controller.h"
#include "core/platform/authenticator.h"
#include "core/platform/keychain.h"

class QWidget;

namespace quorvel {

// The controller's services in the running application: the default vault over `keychain`, the
// service announcement, file dialogs, modal confirmations, and `presence` (the PAM password dialog)
// as proof of the user's presence before a protected body is fetched.
// A demo controller's services: defaults in memory, and a vault and a client that refuse to be
// made, so that nothing in demo mode can reach the keyring or the network.
SyncController::Services demoSyncServices();

SyncController::Services applicationSyncServices(std::filesystem::path root, std::shared_ptr<Defaults> defaults,
                                                 std::shared_ptr<Keychain> keychain,
                                                 std::shared_ptr<Authenticator> presence);

}  // namespace quorvel
