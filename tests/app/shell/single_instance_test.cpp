/*
 * Tests SingleInstance, which claims a per-user folder and a socket in it. A second claimant fails
 * and instead makes the first emit showRequested. A socket file with no listener is taken over.
 * claim() throws std::runtime_error for a folder that is a symlink or is owned by another user,
 * and in the second case it creates no socket.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/shell/single_instance.h"
#include "support/qt_app.h"
#include "support/qt_wait.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

TEST(SingleInstance, ASecondStartAsksTheFirstForItsShelfAndAStaleSocketIsTakenOver) {
    testing::qtApplication();
    testing::TempDir dir;
    const auto folder = dir.path() / "run";
    SingleInstance first(folder);
    ASSERT_TRUE(first.claim());
    // The folder is created by claim(), with owner-only permissions 0700.
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    int shows = 0;
    QObject::connect(&first, &SingleInstance::showRequested, [&] { ++shows; });
    SingleInstance second(folder);
    // The second claim fails, and the first instance gets one show request through its socket.
    EXPECT_FALSE(second.claim());
    EXPECT_TRUE(testing::waitUntil([&] { return shows == 1; }));

    // A socket file whose owner is gone does not stop the next start.
    auto crashed = std::make_unique<SingleInstance>(dir.path() / "other");
    ASSERT_TRUE(crashed->claim());
    const auto socket = crashed->socketPath();
    // Destroying the instance closes its server. mknod then puts a plain socket node at the same
    // path, which nothing listens on, just like the file a crashed process leaves behind.
    crashed.reset();  // the server closes; recreate a dead socket file in its place
    ASSERT_EQ(::mknod(socket.c_str(), S_IFSOCK | 0600, 0), 0);
    SingleInstance next(dir.path() / "other");
    // The next claim must see that nobody answers on the stale socket and take the path over.
    EXPECT_TRUE(next.claim());
}

TEST(SingleInstance, AFolderThatIsNotAPrivateFolderOfOursIsRefused) {
    testing::qtApplication();
    testing::TempDir dir;
    const auto target = dir.path() / "elsewhere";
    std::filesystem::create_directory(target);
    std::filesystem::create_directory_symlink(target, dir.path() / "link");
    SingleInstance linked(dir.path() / "link");
    // The link points at an ordinary folder the test made, but a symlinked folder is refused as a
    // whole.
    EXPECT_THROW(linked.claim(), std::runtime_error);
}

TEST(SingleInstance, AFolderThatAnotherUserOwnsIsRefused) {
    testing::qtApplication();
    testing::TempDir dir;
    const auto folder = dir.path() / "run";
    std::filesystem::create_directory(folder);
    // Private, but not ours: whoever owns it could have put a listener of their own in it.
    ::chmod(folder.c_str(), 0700);
    // 65534 is used as the other owner unless the test itself runs as 65534, in which case 65533
    // is used, so the folder never stays with the current user.
    const uid_t other = ::getuid() == 65534 ? 65533 : 65534;
    // Without root, chown fails, and the test is skipped instead of passing on a folder it could
    // not give away.
    if (::chown(folder.c_str(), other, static_cast<gid_t>(-1)) != 0) {
        GTEST_SKIP() << "giving a folder to another user needs root (chown: " << std::strerror(errno) << ")";
    }
    SingleInstance instance(folder);
    std::string refusal;
    try {
        instance.claim();
    } catch (const std::runtime_error& error) {
        refusal = error.what();
    }
    // The refusal names the folder, and no socket may appear in it.
    EXPECT_EQ(refusal, "実行用フォルダを使えません: " + folder.string());
    EXPECT_FALSE(std::filesystem::exists(instance.socketPath()));
}

}  // namespace
}  // namespace quorvel
