/*
 * Tests a defaults store kept as a JSON file of typed entries. They cover where the per-user file
 * lives, how each value type reads back, and the file and folder modes. They also check that
 * unreadable entries and damaged files are handled without loss, that writes happen only on real
 * change, and that reads see other writers. Writers in other processes are run through fork, so
 * that several of them can change one file at once.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/util/files.h"
#include "core/util/json.h"
#include "platform/file_defaults.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// Reads the whole file, giving an empty string when it cannot be read, so that a missing file and
// an empty file compare alike.
std::string contents(const fs::path& file) {
    auto bytes = Files::read(file);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Writes text as is, bypassing the store, so that tests can plant malformed or hand-written files.
void writeRaw(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// Keeps the permission bits together with the setuid, setgid and sticky bits, so that a stray
// special bit would also fail the comparison.
unsigned mode(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// The inode tells a file replaced by a write apart from one left untouched, even when its contents
// are the same.
ino_t inode(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_ino;
}

// Runs fn in a forked process and expects it to finish without an exception.
template <typename F>
void runInChild(F&& fn) {
    // The child catches every exception and reports it only through its exit status, and _exit
    // skips the parent's exit handlers in the child.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int status = 0;
        try {
            fn();
        } catch (...) {
            status = 1;
        }
        ::_exit(status);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // WIFEXITED is needed as well, since a child killed by a signal has no meaningful exit status.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

class FileDefaultsTest : public ::testing::Test {
protected:
    testing::TempDir temp;
    // The path is two folders deep inside a fresh temporary folder, so the store must create the
    // folders itself.
    fs::path file = temp / "config" / "QuorvelPaste" / "defaults.json";
};

TEST_F(FileDefaultsTest, UserFileFollowsXdgConfigHome) {
    const char* savedXdg = std::getenv("XDG_CONFIG_HOME");
    const char* savedHome = std::getenv("HOME");
    // The values are copied before any setenv, since the pointers from getenv may not survive a
    // change to the environment.
    const std::string xdg = savedXdg ? savedXdg : "", home = savedHome ? savedHome : "";
    ::setenv("HOME", (temp / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (temp / "xdg").c_str(), 1);
    EXPECT_EQ(FileDefaults::userFile(), temp / "xdg" / "QuorvelPaste" / "defaults.json");
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);  // not absolute: ignored
    // A relative XDG_CONFIG_HOME is treated as unset, so the path falls back to HOME/.config.
    EXPECT_EQ(FileDefaults::userFile(), temp / "home" / ".config" / "QuorvelPaste" / "defaults.json");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(FileDefaults::userFile(), temp / "home" / ".config" / "QuorvelPaste" / "defaults.json");
    savedXdg ? ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
    savedHome ? ::setenv("HOME", home.c_str(), 1) : ::unsetenv("HOME");
}

TEST_F(FileDefaultsTest, TypesReadBackAsWrittenAndOtherTypesAsAbsent) {
    const Bytes data{0x00, 0xFF, 0x10, 0x80};
    // Written by another process, as the command line writes for the application.
    runInChild([&] {
        FileDefaults writer(file);
        writer.set("flag", true);
        // This magnitude is 2^53 + 1, which a double cannot hold exactly, so an exact read back
        // shows the integer was not rounded.
        writer.set("count", std::int64_t{-9007199254740993});
        writer.set("largest", std::numeric_limits<std::int64_t>::max());
        writer.set("ratio", 0.1);
        writer.set("infinite", -std::numeric_limits<double>::infinity());
        writer.set("name", std::string("日本語 \"quoted\""));
        writer.set("blob", data);
        writer.set("empty", Bytes{});
    });
    FileDefaults reader(file);
    EXPECT_EQ(reader.boolean("flag"), true);
    EXPECT_EQ(reader.integer("count"), -9007199254740993);
    EXPECT_EQ(reader.integer("largest"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(reader.real("ratio"), 0.1);
    EXPECT_EQ(reader.real("infinite"), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(reader.text("name"), "日本語 \"quoted\"");
    EXPECT_EQ(reader.data("blob"), data);
    EXPECT_EQ(reader.data("empty"), Bytes{});

    // A value of another type reads as absent rather than converted, so text is not read as bool
    // or data, and an integer and a real never stand in for each other.
    EXPECT_EQ(reader.boolean("name"), std::nullopt);
    EXPECT_EQ(reader.data("name"), std::nullopt);
    EXPECT_EQ(reader.text("blob"), std::nullopt);
    EXPECT_EQ(reader.integer("ratio"), std::nullopt);
    EXPECT_EQ(reader.real("count"), std::nullopt);
    EXPECT_EQ(reader.boolean("missing"), std::nullopt);
}

TEST_F(FileDefaultsTest, FileAndFolderBelongToTheUserOnly) {
    FileDefaults defaults(file);
    defaults.set("a", true);
    EXPECT_EQ(mode(file), 0600u);
    EXPECT_EQ(mode(file.parent_path()), 0700u);
    // fs::path(file) makes a copy because concat changes the path in place, which would otherwise
    // alter the fixture's file.
    EXPECT_EQ(mode(fs::path(file).concat(".lock")), 0600u);
}

TEST_F(FileDefaultsTest, EntriesThatCannotBeReadAreAbsentAndKept) {
    // Only "flag" is well formed. "tooLarge" is one past the int64 maximum, "untyped" lacks the
    // wrapper object, and "future" has a type the store does not read.
    writeRaw(file, R"({
        "flag": {"type": "bool", "value": true},
        "stringNumber": {"type": "integer", "value": "5"},
        "tooLarge": {"type": "integer", "value": 9223372036854775808},
        "badBase64": {"type": "data", "value": "A"},
        "untyped": true,
        "future": {"type": "date", "value": 12}
    })");
    FileDefaults defaults(file);
    EXPECT_EQ(defaults.stored(), (DefaultsMap{{"flag", true}}));

    defaults.set("other", std::int64_t{1});
    const Json::Value written = Json::parse(*Files::read(file));
    // After another key is written, the entries that could not be read are still in the file
    // unchanged.
    EXPECT_EQ(written["future"], (Json::Value{{"type", "date"}, {"value", 12}}));
    EXPECT_EQ(written["untyped"], true);
    EXPECT_EQ(written["other"], (Json::Value{{"type", "integer"}, {"value", 1}}));
}

TEST_F(FileDefaultsTest, DamagedFileReadsEmptyAndIsKeptAsideByTheNextWrite) {
    // There are four kinds of damage: truncated JSON, an array, an empty file, and a bare JSON
    // string. None of them is an object.
    for (const std::string damaged : {"{\"flag\": {\"type\": \"bool\", \"value\": tru", "[1, 2]", "", "\"text\""}) {
        SCOPED_TRACE(damaged);
        // The copy left by the previous iteration is removed, so each check sees this iteration's
        // copy.
        fs::remove(fs::path(file).concat(".damaged"));
        writeRaw(file, damaged);
        FileDefaults defaults(file);
        EXPECT_TRUE(defaults.stored().empty());
        EXPECT_EQ(defaults.boolean("flag"), std::nullopt);
        EXPECT_EQ(contents(file), damaged) << "a read must not rewrite the file";
        defaults.remove("flag");
        EXPECT_EQ(contents(file), damaged) << "a change that changes nothing must not either";

        defaults.set("flag", false);
        // The first real write moves the damaged contents to a ".damaged" sibling before writing
        // fresh.
        EXPECT_EQ(contents(fs::path(file).concat(".damaged")), damaged);
        EXPECT_EQ(FileDefaults(file).stored(), (DefaultsMap{{"flag", false}}));
    }
}

TEST_F(FileDefaultsTest, ModifyWritesOnlyAChange) {
    FileDefaults defaults(file);
    // An exception thrown inside modify discards the changes to the map, so no file is created.
    EXPECT_THROW(defaults.modify([](DefaultsMap& values) {
        values["a"] = true;
        throw std::runtime_error("stop");
    }),
                 std::runtime_error);
    EXPECT_FALSE(fs::exists(file));

    defaults.set("a", true);
    // A real write gives the file a new inode, so an unchanged inode shows that setting an equal
    // value and removing a missing key wrote nothing.
    const auto before = inode(file);
    defaults.set("a", true);
    defaults.remove("missing");
    EXPECT_EQ(inode(file), before);

    defaults.remove("a");
    EXPECT_NE(inode(file), before);
    EXPECT_TRUE(FileDefaults(file).stored().empty());
}

TEST_F(FileDefaultsTest, InvalidTextIsRefusedWithoutWriting) {
    FileDefaults defaults(file);
    defaults.set("a", std::string("kept"));
    EXPECT_THROW(defaults.set("b", std::string("\xC3\x28")), Json::Error);
    EXPECT_EQ(FileDefaults(file).stored(), (DefaultsMap{{"a", std::string("kept")}}));
}

TEST_F(FileDefaultsTest, ReadsSeeChangesOfOtherWriters) {
    FileDefaults reader(file);
    FileDefaults writer(file);
    EXPECT_EQ(reader.text("k"), std::nullopt);
    // Same size every time, written faster than file times can tell apart.
    for (const char* value : {"a", "b", "c", "d"}) {
        writer.set("k", std::string(value));
        EXPECT_EQ(reader.text("k"), value);
    }
    writer.remove("k");
    EXPECT_EQ(reader.text("k"), std::nullopt);
}

TEST_F(FileDefaultsTest, RegisteredDefaultsAreNeverWritten) {
    FileDefaults defaults(file);
    // Registered values are fallbacks held in memory only. stored() and the file exclude them, and
    // set overrides them.
    defaults.registerDefaults({{"shown", true}});
    EXPECT_EQ(defaults.boolean("shown"), true);
    defaults.set("other", true);
    EXPECT_EQ(FileDefaults(file).stored(), (DefaultsMap{{"other", true}}));
    defaults.set("shown", false);
    EXPECT_EQ(defaults.boolean("shown"), false);
}

// Several processes change the file at once; a read-modify-write of one never loses that of another.
TEST_F(FileDefaultsTest, ConcurrentWritersInSeveralProcessesLoseNothing) {
    // 4 processes × 25 increments means "counter" must reach 100 if no update was lost.
    constexpr int processes = 4;
    constexpr int increments = 25;
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int status = 0;
            try {
                FileDefaults defaults(file);
                for (int i = 0; i < increments; ++i) {
                    defaults.modify([&](DefaultsMap& values) {
                        auto found = values.find("counter");
                        // std::get throws if the value is not an integer, and that shows up in the
                        // child's exit status.
                        std::int64_t count = found == values.end() ? 0 : std::get<std::int64_t>(found->second);
                        values["counter"] = count + 1;
                        // Each child's own key ends at its last i + 1, which is 25.
                        values["child" + std::to_string(p)] = std::int64_t{i + 1};
                    });
                }
            } catch (...) {
                status = 1;
            }
            ::_exit(status);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // A fresh instance is made after every child has exited, so it reads the final file.
    FileDefaults defaults(file);
    EXPECT_EQ(defaults.integer("counter"), processes * increments);
    for (int p = 0; p < processes; ++p) {
        EXPECT_EQ(defaults.integer("child" + std::to_string(p)), increments);
    }
}

}  // namespace
}  // namespace quorvel
