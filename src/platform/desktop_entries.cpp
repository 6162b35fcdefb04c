#include "platform/desktop_entries.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace quorvel::DesktopEntries {
namespace {

constexpr std::uintmax_t maximumFileBytes = 65536;

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
}

// Value escapes of the format: \s \n \t \r \\.
std::string unescape(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            default: out += value[i];
        }
    }
    return out;
}

std::vector<std::filesystem::path> applicationFolders() {
    std::vector<std::filesystem::path> folders;
    if (const char* dataHome = std::getenv("XDG_DATA_HOME"); dataHome && *dataHome) {
        folders.emplace_back(std::filesystem::path(dataHome) / "applications");
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        folders.emplace_back(std::filesystem::path(home) / ".local/share/applications");
    }
    std::string dirs = "/usr/local/share:/usr/share";
    if (const char* dataDirs = std::getenv("XDG_DATA_DIRS"); dataDirs && *dataDirs) dirs = dataDirs;
    std::stringstream list(dirs);
    for (std::string dir; std::getline(list, dir, ':');) {
        if (!dir.empty()) folders.emplace_back(std::filesystem::path(dir) / "applications");
    }
    return folders;
}

}  // namespace

std::optional<DesktopEntry> read(const std::filesystem::path& file, std::string id) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error) || std::filesystem::file_size(file, error) > maximumFileBytes ||
        error) {
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    DesktopEntry entry{std::move(id), {}, {}, {}};
    std::string name, nameJa, type;
    bool inGroup = false, sawGroup = false, hidden = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            inGroup = line == "[Desktop Entry]";
            sawGroup = sawGroup || inGroup;
            continue;
        }
        if (!inGroup) continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        auto key = line.substr(0, equals);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        auto value = line.substr(equals + 1);
        while (!value.empty() && value.front() == ' ') value.erase(value.begin());
        if (key == "Name") name = unescape(value);
        else if (key == "Name[ja]" || (key == "Name[ja_JP]" && nameJa.empty())) nameJa = unescape(value);
        else if (key == "Icon") entry.icon = unescape(value);
        else if (key == "StartupWMClass") entry.startupWMClass = unescape(value);
        else if (key == "Type") type = value;
        else if ((key == "Hidden" || key == "NoDisplay") && value == "true") hidden = key == "Hidden" || hidden;
    }
    if (!sawGroup || type != "Application" || hidden || (name.empty() && nameJa.empty())) return std::nullopt;
    entry.name = nameJa.empty() ? name : nameJa;
    return entry;
}

std::vector<DesktopEntry> installed() {
    std::vector<DesktopEntry> entries;
    std::set<std::string> seen;
    for (const auto& folder : applicationFolders()) {
        std::error_code error;
        std::filesystem::recursive_directory_iterator it(folder, error), end;
        for (; !error && it != end; it.increment(error)) {
            if (it.depth() > 4) {
                it.disable_recursion_pending();
                continue;
            }
            const auto& path = it->path();
            if (path.extension() != ".desktop") continue;
            std::string id = std::filesystem::relative(path, folder, error).string();
            std::replace(id.begin(), id.end(), '/', '-');
            id.resize(id.size() - std::string(".desktop").size());
            if (!seen.insert(id).second) continue;
            if (auto entry = read(path, id)) entries.push_back(std::move(*entry));
        }
    }
    return entries;
}

std::optional<DesktopEntry> forWindow(const std::vector<DesktopEntry>& entries, const std::string& applicationID,
                                      const std::string& instance, const std::string& windowClass) {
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
        const std::string last = dot == std::string::npos ? id : id.substr(dot + 1);
        if ((!cls.empty() && (id == cls || last == cls)) || (!inst.empty() && (id == inst || last == inst))) {
            return entry;
        }
    }
    return std::nullopt;
}

}  // namespace quorvel::DesktopEntries
