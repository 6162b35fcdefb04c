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
SyncController::Services applicationSyncServices(std::filesystem::path root, std::shared_ptr<Defaults> defaults,
                                                 std::shared_ptr<Keychain> keychain,
                                                 std::shared_ptr<Authenticator> presence);

}  // namespace quorvel
