/*
 * Creates the login item that starts the installed program at login, given this process's own
 * path; any std::exception thrown while building it gives a null item instead.
 */
#include "app/settings/installed_login_item.h"

#include <QCoreApplication>

#include <exception>

#include "platform/xdg_autostart.h"

#ifndef QUORVEL_INSTALLED_EXECUTABLE
#error "QUORVEL_INSTALLED_EXECUTABLE names the installed program"
#endif

namespace quorvel {

std::shared_ptr<LoginItem> installedLoginItem() {
    try {
        return std::make_shared<XdgAutostart>(QCoreApplication::applicationFilePath().toStdString(),
                                              QUORVEL_INSTALLED_EXECUTABLE);
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace quorvel
