#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// What the program reads of an installed application's desktop entry. Exec is never read: the
// program only names and recognises applications, it never starts them from here.
struct DesktopEntry {
    std::string id;              // "org.gnome.TextEditor": the file name below applications/, '/' as '-'
    std::string name;            // Name[ja] when present, else Name
    std::string icon;
    std::string startupWMClass;
};

namespace DesktopEntries {

// The folders that hold desktop entries: $XDG_DATA_HOME/applications, then each of $XDG_DATA_DIRS.
std::vector<std::filesystem::path> applicationFolders();

// Reads the [Desktop Entry] group of an application's entry (the first of a repeated key counts);
// nothing for another type, a hidden entry or a file above 1 MiB. The name falls back to the id.
std::optional<DesktopEntry> read(const std::filesystem::path& file, std::string id);

// Every entry under $XDG_DATA_HOME/applications and each $XDG_DATA_DIRS/applications; earlier
// folders hide later entries of the same id.
std::vector<DesktopEntry> installed();

// The entry of a window: by its application id, else by its class against StartupWMClass or the id.
std::optional<DesktopEntry> forWindow(const std::vector<DesktopEntry>& entries, const std::string& applicationID,
                                      const std::string& instance, const std::string& windowClass);

}  // namespace DesktopEntries
}  // namespace quorvel
