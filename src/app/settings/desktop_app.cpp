#include "app/settings/desktop_app.h"

#include <cstdlib>
#include <map>
#include <sstream>

#include "core/util/files.h"
#include "core/util/text.h"

namespace quorvel::DesktopApps {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t maxEntryBytes = 1024 * 1024;

fs::path homeFolder() {
    const char* home = std::getenv("HOME");
    return home && *home ? fs::path(home) : fs::path();
}

// Undoes the escapes of a string value: \s \n \t \r \\.
std::string unescape(std::string_view value) {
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
        case '\\': out += '\\'; break;
        default: out += '\\'; out += value[i];
        }
    }
    return out;
}

std::map<std::string, std::string> entryKeys(std::string_view text) {
    std::map<std::string, std::string> keys;
    bool inEntry = false;
    std::istringstream lines{std::string(text)};
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        auto equals = line.find('=');
        if (!inEntry || equals == std::string::npos) continue;
        std::string key = Text::trimBlanks(std::string_view(line).substr(0, equals));
        std::string value = Text::trimBlanks(std::string_view(line).substr(equals + 1));
        keys.try_emplace(std::move(key), std::move(value));  // the first of a repeated key counts
    }
    return keys;
}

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
        if (relative.empty() || *relative.begin() == "..") continue;
        std::string id = relative.string();
        for (char& c : id) {
            if (c == '/') c = '-';
        }
        return id.substr(0, id.size() - std::string_view(".desktop").size());
    }
    return file.stem().string();
}

}  // namespace

std::vector<fs::path> applicationFolders() {
    std::vector<fs::path> folders;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && *dataHome && fs::path(dataHome).is_absolute()) {
        folders.push_back(fs::path(dataHome) / "applications");
    } else if (auto home = homeFolder(); !home.empty()) {
        folders.push_back(home / ".local/share/applications");
    }
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    std::string dirs = dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share";
    std::istringstream parts(dirs);
    for (std::string dir; std::getline(parts, dir, ':');) {
        if (!dir.empty() && fs::path(dir).is_absolute()) folders.push_back(fs::path(dir) / "applications");
    }
    return folders;
}

std::optional<DesktopApp> read(const fs::path& file, const std::vector<fs::path>& folders) {
    if (file.extension() != ".desktop") return std::nullopt;
    std::optional<Bytes> bytes;
    try {
        bytes = Files::read(file, maxEntryBytes);
    } catch (const Files::Error&) {
        return std::nullopt;
    }
    if (!bytes) return std::nullopt;
    const std::string text = Text::repairUtf8(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    const auto keys = entryKeys(text);
    auto type = keys.find("Type");
    if (type == keys.end() || type->second != "Application") return std::nullopt;

    DesktopApp app;
    app.id = desktopId(file, folders);
    if (!storableId(app.id)) return std::nullopt;
    app.file = file;
    for (const char* key : {"Name[ja]", "Name"}) {
        if (auto found = keys.find(key); found != keys.end() && !found->second.empty()) {
            app.name = unescape(found->second);
            break;
        }
    }
    if (app.name.empty()) app.name = app.id;
    if (auto icon = keys.find("Icon"); icon != keys.end()) app.icon = unescape(icon->second);
    return app;
}

std::optional<fs::path> find(std::string_view id, const std::vector<fs::path>& folders) {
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
