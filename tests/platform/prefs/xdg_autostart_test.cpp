/*
 * Tests the per-user autostart entry: a desktop file named quorvel.desktop in the autostart folder
 * under XDG_CONFIG_HOME. The tests check how the Exec value quotes the program path, how register
 * and unregister create and remove the entry, and how status() judges an entry edited by hand.
 * They also check that support depends on running the installed program. The fixture points
 * XDG_CONFIG_HOME at a temporary folder in SetUp, creates a script as the installed program, and
 * restores the variable in TearDown.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "core/util/files.h"
#include "platform/xdg_autostart.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using Status = LoginItem::Status;

std::string contents(const fs::path& file) {
    auto bytes = Files::read(file);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Every test works in a private configuration folder, never the user's.
class XdgAutostartTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The value is copied into the optional before setenv replaces it, so TearDown can restore
        // it.
        saved_ = std::getenv("XDG_CONFIG_HOME") ? std::optional<std::string>(std::getenv("XDG_CONFIG_HOME")) : std::nullopt;
        ::setenv("XDG_CONFIG_HOME", (temp / "config").c_str(), 1);
        fs::create_directories(installed.parent_path());
        // The installed program must exist on disk for supported() and status() to treat it as
        // found.
        std::ofstream(installed) << "#!/bin/sh\n";
    }
    void TearDown() override {
        saved_ ? ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
    }

    testing::TempDir temp;
    // A space, a percent sign and a quote in the installed path.
    fs::path installed = temp / "Quorvel 100% \"ok\"" / "bin" / "quorvel";
    fs::path entry() const { return temp / "config" / "autostart" / "quorvel.desktop"; }

private:
    std::optional<std::string> saved_;
};

TEST_F(XdgAutostartTest, ExecValueQuotesAndEscapes) {
    const struct {
        const char* path;
        const char* exec;
    } cases[] = {
        {"/usr/bin/quorvel", "/usr/bin/quorvel"},
        {"/opt/100%/quorvel", "/opt/100%%/quorvel"},
        {"/opt/My Apps/quorvel", R"("/opt/My Apps/quorvel")"},
        {R"(/opt/a"b/quorvel)", R"("/opt/a\\"b/quorvel")"},
        {R"(/opt/a\b/quorvel)", R"("/opt/a\\\\b/quorvel")"},
        {"/opt/a$b/quorvel", R"("/opt/a\\$b/quorvel")"},
        {"/opt/a`b/quorvel", R"("/opt/a\\`b/quorvel")"},
        {"/opt/it's/quorvel", R"("/opt/it's/quorvel")"},
        {"/opt/50% off/quorvel", R"("/opt/50%% off/quorvel")"},
        {"/opt/a\nb/quorvel", R"("/opt/a\nb/quorvel")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(XdgAutostart::execValue(c.path), c.exec) << c.path;
    }
}

TEST_F(XdgAutostartTest, RegistersTheInstalledProgramInTheConfigurationFolder) {
    // The assertion stops the test if the folder is not the redirected one, before anything is
    // written.
    ASSERT_EQ(XdgAutostart::userFolder(), temp / "config" / "autostart");
    XdgAutostart item(installed, installed);
    EXPECT_TRUE(item.supported());
    EXPECT_EQ(item.status(), Status::notRegistered);

    item.registerItem();
    EXPECT_EQ(item.status(), Status::enabled);
    const std::string text = contents(entry());
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
    // The installed path's % and quotes appear escaped as execValue produces them.
    EXPECT_NE(text.find(R"(Exec=")" + temp.path().string() + R"(/Quorvel 100%% \\"ok\\"/bin/quorvel")" + "\n"),
              std::string::npos)
        << text;
    struct stat st {};
    ASSERT_EQ(::stat(entry().c_str(), &st), 0);
    // The entry is readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    item.registerItem();  // again: replaces the entry
    EXPECT_EQ(item.status(), Status::enabled);

    item.unregisterItem();
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_EQ(item.status(), Status::notRegistered);
    // Unregistering when no entry exists is not an error.
    EXPECT_NO_THROW(item.unregisterItem());
}

TEST_F(XdgAutostartTest, StatusOfEntriesChangedOutsideTheProgram) {
    XdgAutostart item(installed, installed);
    item.registerItem();
    const std::string ours = contents(entry());
    const struct {
        const char* name;
        std::string text;
        Status status;
    } cases[] = {
        {"ours", ours, Status::enabled},
        {"hidden", ours + "Hidden=true\n", Status::notRegistered},
        {"turned off", ours + "X-GNOME-Autostart-enabled=false\n", Status::notRegistered},
        {"starts another program", "[Desktop Entry]\nType=Application\nExec=/usr/bin/other\n", Status::notRegistered},
        {"Exec in another group", "[Other]\nExec=" + XdgAutostart::execValue(installed) + "\n", Status::notRegistered},
    };
    for (const auto& c : cases) {
        // Each case replaces the whole file, so no line is left over from the previous case.
        std::ofstream(entry(), std::ios::trunc) << c.text;
        EXPECT_EQ(item.status(), c.status) << c.name;
    }
}

TEST_F(XdgAutostartTest, SupportedOnlyWhenRunningTheInstalledProgram) {
    const fs::path other = temp / "build" / "quorvel";
    fs::create_directories(other.parent_path());
    std::ofstream(other) << "#!/bin/sh\n";
    const fs::path link = temp / "link";
    fs::create_symlink(installed, link);

    // The first argument is the running program and the second the installed one. Support needs
    // them to be the same file, so a different build or a missing or empty installed path is
    // refused, while a symlink to the installed program is accepted.
    EXPECT_FALSE(XdgAutostart(other, installed).supported());
    EXPECT_FALSE(XdgAutostart(installed, temp / "missing").supported());
    EXPECT_FALSE(XdgAutostart(installed, "").supported());
    EXPECT_TRUE(XdgAutostart(link, installed).supported());

    XdgAutostart missing(installed, temp / "missing");
    // With the installed program missing, the status reports it as not found rather than as not
    // registered.
    EXPECT_EQ(missing.status(), Status::notFound);
}

}  // namespace
}  // namespace quorvel
