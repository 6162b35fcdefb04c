/*
 * Tests three ways of getting desktop entries: reading one entry file, matching a window to an
 * entry, and gathering the entries installed in the data folders. The read test rewrites one
 * temporary file for each case, so each case sees only its own text. The window test passes in
 * entries built in memory, with no files involved. The installed test points the XDG data
 * variables at temporary folders only for the duration of the installed call.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/desktop_entries.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

// Missing parent folders are created first; the stream truncates, so each call replaces the whole
// file, and binary mode writes the text byte for byte.
void write(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

TEST(DesktopEntries, ReadsNamesIconAndClassButNeverACommand) {
    testing::TempDir dir;
    const auto file = dir.path() / "editor.desktop";
    write(file,
          "# comment\n[Desktop Entry]\nType=Application\nName=Text\\sEditor\nName[ja]=テキストエディター\n"
          "Icon=accessories-text-editor\nExec=rm -rf /\nStartupWMClass=Gedit\n[Desktop Action new]\nName=Other\n");
    // The file also holds an Exec line and a second section. The checks cover id, name, icon and
    // class, and the expected name is the Name[ja] value, not the escaped plain Name.
    const auto entry = DesktopEntries::read(file, "org.example.Editor");
    ASSERT_TRUE(entry);
    // The id is the second argument, not the file name editor.desktop.
    EXPECT_EQ(entry->id, "org.example.Editor");
    EXPECT_EQ(entry->name, "テキストエディター");
    EXPECT_EQ(entry->icon, "accessories-text-editor");
    EXPECT_EQ(entry->startupWMClass, "Gedit");

    struct Case {
        const char* text;
        bool readable;
    } cases[] = {
        {"[Desktop Entry]\nType=Application\nName=A\n", true},
        {"[Desktop Entry]\nType=Link\nName=A\n", false},
        {"[Desktop Entry]\nType=Application\nName=A\nHidden=true\n", false},
        {"[Desktop Entry]\nType=Application\n", true},  // named by its id
        {"[Other]\nType=Application\nName=A\n", false},
        {"", false},
    };
    for (const auto& c : cases) {
        write(file, c.text);
        EXPECT_EQ(DesktopEntries::read(file, "x").has_value(), c.readable) << c.text;
    }
    // The Name alone is 1,100,000 bytes, so the file is refused for its size even though its keys
    // are valid.
    write(file, "[Desktop Entry]\nType=Application\nName=" + std::string(1100000, 'a') + "\n");
    EXPECT_FALSE(DesktopEntries::read(file, "x")) << "oversized files are not read";
}

TEST(DesktopEntries, WindowsAreMatchedByApplicationIdThenClass) {
    const std::vector<DesktopEntry> entries{{"org.gnome.TextEditor", "Text Editor", "", ""},
                                            {"firefox-esr", "Firefox", "", "Firefox-esr"},
                                            {"org.kde.konsole", "Konsole", "", ""}};
    // Case two has no application id and still finds firefox-esr. The xterm case finds nothing,
    // which the loop turns into an empty id.
    struct Case {
        const char* applicationID;
        const char* instance;
        const char* windowClass;
        const char* expected;  // empty: no entry
    } cases[] = {
        {"org.gnome.TextEditor", "gnome-text-editor", "Gnome-text-editor", "org.gnome.TextEditor"},
        {"", "Navigator", "firefox-esr", "firefox-esr"},
        {"", "konsole", "konsole", "org.kde.konsole"},
        {"", "xterm", "XTerm", ""},
    };
    for (const auto& c : cases) {
        const auto entry = DesktopEntries::forWindow(entries, c.applicationID, c.instance, c.windowClass);
        EXPECT_EQ(entry ? entry->id : "", c.expected) << c.instance;
    }
}

TEST(DesktopEntries, InstalledEntriesPreferTheUsersFolderAndNameSubfoldersWithDashes) {
    testing::TempDir dir;
    // Both folders hold org.example.App. The expected name Mine shows that the user's copy is
    // chosen, and kde/tool.desktop is expected under the id kde-tool.
    const auto home = dir.path() / "home-data", system = dir.path() / "system";
    write(home / "applications/org.example.App.desktop", "[Desktop Entry]\nType=Application\nName=Mine\n");
    write(system / "applications/org.example.App.desktop", "[Desktop Entry]\nType=Application\nName=System\n");
    write(system / "applications/kde/tool.desktop", "[Desktop Entry]\nType=Application\nName=Tool\n");
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_DIRS", system.c_str(), 1);
    auto entries = DesktopEntries::installed();
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_DATA_DIRS");
    // Keying by id makes the comparison independent of the order in which installed returns
    // entries.
    std::map<std::string, std::string> byId;
    for (const auto& entry : entries) byId[entry.id] = entry.name;
    EXPECT_EQ(byId, (std::map<std::string, std::string>{{"org.example.App", "Mine"}, {"kde-tool", "Tool"}}));
}

}  // namespace
}  // namespace quorvel
