#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// An installed application as its desktop entry describes it. The identifier is the desktop-file id
// (for example "org.gnome.Terminal"), which is what the frontmost-application lookup reports.
struct DesktopApp {
    std::string id;
    std::string name;  // Name[ja], else Name, else the id
    std::string icon;  // the Icon value: a theme icon name or an absolute path; empty when none
    std::filesystem::path file;
};

namespace DesktopApps {

// The folders that hold desktop entries: $XDG_DATA_HOME/applications, then each of $XDG_DATA_DIRS.
std::vector<std::filesystem::path> applicationFolders();

// Reads a desktop entry of type Application. Only its names, icon and location are taken: Exec and
// every other key are neither run nor interpreted. Nothing for a file that is not such an entry, or
// whose id is empty or holds a comma, white space or a control character (it could not be stored in
// the comma-joined list of excluded applications).
std::optional<DesktopApp> read(const std::filesystem::path& file,
                               const std::vector<std::filesystem::path>& folders = applicationFolders());

// The desktop entry of an id in the given folders (the first found), or nothing.
std::optional<std::filesystem::path> find(std::string_view id,
                                          const std::vector<std::filesystem::path>& folders = applicationFolders());

}  // namespace DesktopApps
}  // namespace quorvel
