/*
 * Reads and writes the login autostart entry as a Desktop Entry file in the chosen folder. status
 * parses the file's [Desktop Entry] keys and compares Exec with execValue of the installed path.
 * Because registerItem writes that same value, any change to execValue makes existing entries read
 * as notRegistered. supported compares this run's program with the installed one by file identity.
 */
#include "platform/xdg_autostart.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <system_error>
#include <vector>

#include "core/util/files.h"

namespace quorvel {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t maxEntryBytes = 64 * 1024;

fs::path configHome() {
    // A set but empty or relative XDG_CONFIG_HOME is ignored. Without HOME as well, the lookup
    // throws instead of guessing a folder.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) return xdg;
    const char* home = std::getenv("HOME");
    if (!home || !*home) throw Files::Error(ENOENT, std::generic_category(), "home folder");
    return fs::path(home) / ".config";
}

// Reserved characters of an Exec argument; such an argument is written in double quotes.
bool needsQuotes(std::string_view argument) {
    // An empty path also gets quotes, so it stays one argument instead of vanishing.
    return argument.empty() || argument.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string_view::npos;
}

// The entry's [Desktop Entry] keys as written in the file (values not unescaped).
std::vector<std::pair<std::string, std::string>> entryKeys(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> keys;
    bool inEntry = false;
    std::istringstream lines{std::string(text)};
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            // Only the exact header line counts. Any other group ends the section, and keys before
            // the first header are ignored.
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry) continue;
        auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        auto trim = [](std::string s) {
            s.erase(0, s.find_first_not_of(" \t"));
            // A value of only blanks is cleared by the first erase; on the empty string
            // find_last_not_of gives npos, and npos + 1 wraps to 0, so this erase does nothing.
            s.erase(s.find_last_not_of(" \t") + 1);
            return s;
        };
        keys.emplace_back(trim(line.substr(0, equals)), trim(line.substr(equals + 1)));
    }
    return keys;
}

}  // namespace

XdgAutostart::XdgAutostart(fs::path executable, fs::path installed, fs::path autostartFolder)
    : executable_(std::move(executable)), installed_(std::move(installed)), folder_(std::move(autostartFolder)) {}

fs::path XdgAutostart::userFolder() { return configHome() / "autostart"; }

std::string XdgAutostart::execValue(const fs::path& program) {
    const std::string argument = program.string();
    std::string quoted;
    if (needsQuotes(argument)) {
        quoted += '"';
        for (char c : argument) {
            // Inside double quotes these four characters take a backslash: /a b/$x becomes "/a
            // b/\$x" here, and "/a b/\\$x" after the string-value step below.
            if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
            if (c == '%') quoted += '%';  // a lone % would start a field code
            quoted += c;
        }
        quoted += '"';
    } else {
        for (char c : argument) {
            if (c == '%') quoted += '%';
            quoted += c;
        }
    }
    // The string-value escapes are undone before the quoting, so every backslash is doubled again.
    std::string value;
    for (char c : quoted) {
        switch (c) {
        case '\\': value += "\\\\"; break;
        case '\n': value += "\\n"; break;
        case '\t': value += "\\t"; break;
        case '\r': value += "\\r"; break;
        default: value += c;
        }
    }
    return value;
}

bool XdgAutostart::supported() const {
    std::error_code error;
    // An empty installed path, a missing file or any filesystem error leaves the entry unmanaged.
    return !installed_.empty() && fs::equivalent(executable_, installed_, error) && !error;
}

LoginItem::Status XdgAutostart::status() const {
    std::error_code error;
    // Checked before the entry is read, so a missing program reports notFound even when an entry
    // exists.
    if (!fs::exists(installed_, error)) return Status::notFound;
    std::optional<Bytes> bytes;
    try {
        bytes = Files::read(entryFile(), maxEntryBytes);
    } catch (const Files::Error&) {
        return Status::notRegistered;
    }
    if (!bytes) return Status::notRegistered;
    bool startsUs = false;
    bool turnedOff = false;
    for (const auto& [key, value] : entryKeys(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()))) {
        // When Exec appears more than once, the last one decides. Hidden or the GNOME key turn the
        // entry off wherever they appear, and nothing turns it back on.
        if (key == "Exec") startsUs = value == execValue(installed_);
        if (key == "Hidden" && value == "true") turnedOff = true;
        if (key == "X-GNOME-Autostart-enabled" && value == "false") turnedOff = true;
    }
    return startsUs && !turnedOff ? Status::enabled : Status::notRegistered;
}

void XdgAutostart::registerItem() {
    const std::string text = "[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=Quorvel\n"
                             "Exec=" + execValue(installed_) + "\n"
                             "Terminal=false\n"
                             "X-GNOME-Autostart-enabled=true\n";
    Files::createDirectories(folder_);
    Files::writeAtomic(entryFile(), toBytes(text));
}

void XdgAutostart::unregisterItem() {
    const fs::path file = entryFile();
    // An entry that is already gone counts as removed; any other unlink failure throws with the
    // errno of that call.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
        throw Files::Error(errno, std::generic_category(), "unlink " + file.string());
    }
}

}  // namespace quorvel
