#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "core/util/files.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

unsigned modeOf(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

TEST(FilesTest, CreatesOnlyMissingFoldersPrivate) {
    testing::TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const auto deep = dir / "a" / "b" / "c";
    Files::createDirectories(deep);
    EXPECT_EQ(modeOf(dir / "a"), 0700u);
    EXPECT_EQ(modeOf(deep), 0700u);
    EXPECT_EQ(modeOf(dir.path()), 0755u);  // existing folders keep their mode
    Files::createDirectories(deep);         // again: nothing to do
    std::ofstream(dir / "file") << "x";
    EXPECT_THROW(Files::createDirectories(dir / "file"), Files::Error);
}

TEST(FilesTest, AtomicWriteReplacesWholeFileAsPrivate) {
    testing::TempDir dir;
    const auto file = dir / "state.enc";
    Files::writeAtomic(file, Bytes{1, 2, 3});
    EXPECT_EQ(Files::read(file), (Bytes{1, 2, 3}));
    EXPECT_EQ(modeOf(file), 0600u);
    Files::writeAtomic(file, Bytes{9});
    EXPECT_EQ(Files::read(file), (Bytes{9}));
    // No temporary file is left beside it.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST(FilesTest, NoReplaceNeverOverwrites) {
    testing::TempDir dir;
    const auto file = dir / "settings.qvpair";
    Files::writeNoReplace(file, Bytes{1});
    try {
        Files::writeNoReplace(file, Bytes{2});
        FAIL() << "an existing file was replaced";
    } catch (const Files::Error& e) {
        EXPECT_EQ(e.code().value(), EEXIST);
    }
    EXPECT_EQ(Files::read(file), (Bytes{1}));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST(FilesTest, ReadBoundsAndAbsence) {
    testing::TempDir dir;
    EXPECT_EQ(Files::read(dir / "missing"), std::nullopt);
    Files::writeAtomic(dir / "f", Bytes(10, 0));
    EXPECT_EQ(Files::read(dir / "f", 10)->size(), 10u);
    EXPECT_THROW(Files::read(dir / "f", 9), Files::Error);
}

TEST(FilesTest, StampTellsVersionsApartWithinOneSecond) {
    testing::TempDir dir;
    const auto file = dir / "f";
    EXPECT_EQ(Files::stamp(file), std::nullopt);
    Files::writeAtomic(file, Bytes(10, 1));
    const auto first = Files::stamp(file);
    ASSERT_TRUE(first);
    EXPECT_EQ(Files::stamp(file), first);

    // A replacement of the same size whose time is put back to the nanosecond is still another file.
    const auto time = std::filesystem::last_write_time(file);
    Files::writeAtomic(file, Bytes(10, 2));
    std::filesystem::last_write_time(file, time);
    const auto replaced = Files::stamp(file);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->modifiedNanoseconds, first->modifiedNanoseconds);
    EXPECT_NE(replaced, first);

    // Times that differ below the second are told apart.
    std::filesystem::last_write_time(file, time + std::chrono::nanoseconds(1000));
    EXPECT_EQ(Files::stamp(file)->modifiedNanoseconds, first->modifiedNanoseconds + 1000);
}

}  // namespace
}  // namespace quorvel
