#pragma once
#include <memory>

#include "core/platform/login_item.h"

namespace quorvel {

// The autostart entry of the installed program (the install prefix's bin/quorvel), for this process;
// null when there is no configuration folder to keep it in.
std::shared_ptr<LoginItem> installedLoginItem();

}  // namespace quorvel
