/*
 * Finds the desktop entries of installed applications and matches windows to them. The search runs
 * over the XDG application folders. Each .desktop file is read, size-capped, into the keys of its
 * [Desktop Entry] group, and unescaped values fill a DesktopEntry. installed() walks the folders
 * in order and lets the first file of each id win. forWindow() then picks from that list by
 * application id, then StartupWMClass, then id against the window class or instance.
 */
#include "platform/desktop_entries.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <map>
#include <sstream>

#include "core/util/files.h"
#include "core/util/text.h"

namespace quorvel::DesktopEntries {
namespace {

constexpr std::size_t maximumFileBytes = 1024 * 1024;

// Lowercases ASCII letters only, independent of locale. Bytes outside A–Z, including UTF-8 bytes,
// pass unchanged.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
}

// Value escapes of the format: \s \n \t \r \\; any other stays as written.
std::string unescape(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape, so it is kept as written.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            // An unknown escape keeps both characters: "\;" stays "\;".
            default: out += '\\'; out += value[i];
        }
    }
    return out;
}

// Blank lines and # comments are skipped. Only lines of the [Desktop Entry] group count, and any
// other header ends the group. try_emplace keeps the first of a repeated key. Localised keys like
// Name[ja] are separate keys.
std::map<std::string, std::string> entryKeys(std::string_view text) {
    std::map<std::string, std::string> keys;
    bool inEntry = false;
    std::istringstream lines{std::string(text)};
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            // After "[Desktop Action new]", lines are ignored until "[Desktop Entry]" appears
            // again.
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        const auto equals = line.find('=');
        if (!inEntry || equals == std::string::npos) continue;
        keys.try_emplace(Text::trimBlanks(std::string_view(line).substr(0, equals)),
                         Text::trimBlanks(std::string_view(line).substr(equals + 1)));
    }
    return keys;
}

}  // namespace

std::vector<std::filesystem::path> applicationFolders() {
    std::vector<std::filesystem::path> folders;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // A relative or empty XDG_DATA_HOME falls back to $HOME/.local/share/applications. Without
    // HOME, there is no user folder.
    if (dataHome && *dataHome && std::filesystem::path(dataHome).is_absolute()) {
        folders.emplace_back(std::filesystem::path(dataHome) / "applications");
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        folders.emplace_back(std::filesystem::path(home) / ".local/share/applications");
    }
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    // The default list applies when the variable is unset or empty. Empty and relative segments,
    // as in "a::b", are skipped.
    std::stringstream list(dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share");
    for (std::string dir; std::getline(list, dir, ':');) {
        if (!dir.empty() && std::filesystem::path(dir).is_absolute()) {
            folders.emplace_back(std::filesystem::path(dir) / "applications");
        }
    }
    return folders;
}

std::optional<DesktopEntry> read(const std::filesystem::path& file, std::string id) {
    std::optional<Bytes> bytes;
    try {
        bytes = Files::read(file, maximumFileBytes);
    } catch (const Files::Error&) {
        return std::nullopt;
    }
    if (!bytes) return std::nullopt;
    const auto keys = entryKeys(Text::repairUtf8(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())));
    const auto value = [&](const char* key) -> std::string {
        auto found = keys.find(key);
        return found == keys.end() ? std::string() : unescape(found->second);
    };
    // Both comparisons are exact: "Hidden=True" does not hide the entry.
    if (value("Type") != "Application" || value("Hidden") == "true") return std::nullopt;
    DesktopEntry entry{std::move(id), {}, value("Icon"), value("StartupWMClass")};
    // The first non-empty value wins, so an empty Name[ja] falls through to Name[ja_JP] and then
    // Name.
    for (const char* key : {"Name[ja]", "Name[ja_JP]", "Name"}) {
        if (entry.name = value(key); !entry.name.empty()) break;
    }
    if (entry.name.empty()) entry.name = entry.id;
    return entry;
}

std::vector<DesktopEntry> installed() {
    std::vector<DesktopEntry> entries;
    std::set<std::string> seen;
    for (const auto& folder : applicationFolders()) {
        std::error_code error;
        // A missing folder or a read error ends the walk of that folder quietly, and the next
        // folder is tried.
        std::filesystem::recursive_directory_iterator it(folder, error), end;
        for (; !error && it != end; it.increment(error)) {
            // Anything deeper than four levels is skipped, and such directories are not entered.
            if (it.depth() > 4) {
                it.disable_recursion_pending();
                continue;
            }
            const auto& path = it->path();
            if (path.extension() != ".desktop") continue;
            // Example: <folder>/kde/org.foo.desktop gives the id "kde-org.foo".
            std::string id = std::filesystem::relative(path, folder, error).string();
            std::replace(id.begin(), id.end(), '/', '-');
            id.resize(id.size() - std::string(".desktop").size());
            // The id is marked before reading, so an earlier file of that id hides later ones even
            // when it fails to read.
            if (!seen.insert(id).second) continue;
            if (auto entry = read(path, id)) entries.push_back(std::move(*entry));
        }
    }
    return entries;
}

std::optional<DesktopEntry> forWindow(const std::vector<DesktopEntry>& entries, const std::string& applicationID,
                                      const std::string& instance, const std::string& windowClass) {
    // An exact, case-sensitive id match takes precedence over every class match.
    if (!applicationID.empty()) {
        for (const auto& entry : entries) {
            if (entry.id == applicationID) return entry;
        }
    }
    const std::string cls = lower(windowClass), inst = lower(instance);
    for (const auto& entry : entries) {
        const std::string wm = lower(entry.startupWMClass);
        if (!wm.empty() && (wm == cls || wm == inst)) return entry;
    }
    for (const auto& entry : entries) {
        const std::string id = lower(entry.id);
        const auto dot = id.rfind('.');
        // The part after the last dot: "org.gnome.TextEditor" gives "texteditor", which matches
        // class "TextEditor".
        const std::string last = dot == std::string::npos ? id : id.substr(dot + 1);
        if ((!cls.empty() && (id == cls || last == cls)) || (!inst.empty() && (id == inst || last == inst))) {
            return entry;
        }
    }
    return std::nullopt;
}

}  // namespace quorvel::DesktopEntries
