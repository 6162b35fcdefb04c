/*
 * Maps desktop-entry files to application records and back. read() takes the id from the file's
 * place below the application folders, rejects any id that could not be stored, and lets
 * DesktopEntries parse the entry. find() goes the other way and looks for "<id>.desktop" directly
 * in each folder, in order.
 */
#include "app/settings/desktop_app.h"

#include "platform/desktop_entries.h"

namespace quorvel::DesktopApps {
namespace fs = std::filesystem;
namespace {

// The check goes byte by byte, so UTF-8 ids pass. Space, control bytes, DEL and the comma are
// refused.
bool storableId(std::string_view id) {
    if (id.empty()) return false;
    for (unsigned char c : id) {
        if (c <= 0x20 || c == 0x7F || c == ',') return false;
    }
    return true;
}

// The desktop-file id: the path below an applications folder with "/" as "-", without ".desktop";
// a file outside those folders is known by its file name.
std::string desktopId(const fs::path& file, const std::vector<fs::path>& folders) {
    const fs::path absolute = fs::absolute(file).lexically_normal();
    for (const auto& folder : folders) {
        const fs::path relative = absolute.lexically_relative(fs::absolute(folder).lexically_normal());
        // An empty path, or one that starts with "..", means the file is not below this folder.
        // The first folder that holds the file decides the id.
        if (relative.empty() || *relative.begin() == "..") continue;
        // For example, /usr/share/applications/kde/foo.desktop under /usr/share/applications gives
        // "kde/foo.desktop", then "kde-foo".
        std::string id = relative.string();
        for (char& c : id) {
            if (c == '/') c = '-';
        }
        // Cutting the last eight characters depends on read() having checked the extension first.
        return id.substr(0, id.size() - std::string_view(".desktop").size());
    }
    return file.stem().string();
}

}  // namespace

std::vector<fs::path> applicationFolders() { return DesktopEntries::applicationFolders(); }

std::optional<DesktopApp> read(const fs::path& file, const std::vector<fs::path>& folders) {
    if (file.extension() != ".desktop") return std::nullopt;
    const std::string id = desktopId(file, folders);
    if (!storableId(id)) return std::nullopt;
    auto entry = DesktopEntries::read(file, id);
    if (!entry) return std::nullopt;
    return DesktopApp{entry->id, entry->name, entry->icon, file};
}

std::optional<fs::path> find(std::string_view id, const std::vector<fs::path>& folders) {
    // The id is joined to each folder as a file name, so a slash is refused. Subfolders are not
    // searched, and an error from is_regular_file counts as not found.
    if (!storableId(id) || id.find('/') != std::string_view::npos) return std::nullopt;
    const std::string name = std::string(id) + ".desktop";
    for (const auto& folder : folders) {
        std::error_code error;
        fs::path candidate = folder / name;
        if (fs::is_regular_file(candidate, error)) return candidate;
    }
    return std::nullopt;
}

}  // namespace quorvel::DesktopApps
