/*
 * Manages throwaway session folders under root/Demo. begin creates a folder with a random name and
 * holds an exclusive flock on its lock file for the session's life; the destructor removes the
 * folder, then closes the lock. removeStale deletes every entry whose lock can be taken or is
 * absent, leaving folders of sessions still running.
 */
#include "app/shell/demo_session.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "core/util/files.h"
#include "core/util/uuid.h"

namespace quorvel {
namespace fs = std::filesystem;

std::unique_ptr<DemoSession> DemoSession::begin(const fs::path& root) {
    const fs::path folder = root / folderName / Uuid::random();
    Files::createDirectories(folder);
    const fs::path lock = folder / lockFile;
    // O_EXCL and O_NOFOLLOW make the open fail if the file already exists or is a symlink; it is
    // created with mode 0600.
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw Files::Error(errno, std::generic_category(), "create " + lock.string());
    // Non-blocking, so a held lock throws at once; errno is saved before close can change it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        throw Files::Error(error, std::generic_category(), "lock " + lock.string());
    }
    return std::unique_ptr<DemoSession>(new DemoSession(folder, fd));
}

void DemoSession::removeStale(const fs::path& root) {
    std::error_code error;
    std::vector<fs::directory_entry> entries;
    // Entries are gathered first and removed afterwards, so removal does not disturb the
    // iteration; an unreadable or missing Demo folder ends the loop with nothing removed.
    for (fs::directory_iterator it(root / folderName, error), end; !error && it != end; it.increment(error)) {
        entries.push_back(*it);
    }
    for (const auto& entry : entries) {
        const fs::path folder = entry.path();
        error.clear();
        if (entry.is_symlink(error) || !entry.is_directory(error)) {
            fs::remove(folder, error);  // never followed
            continue;
        }
        const fs::path lock = folder / lockFile;
        const int fd = ::open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        // A missing lock file counts as free; any other open error keeps the folder; a lock held
        // by a live session fails LOCK_NB.
        const bool free = fd < 0 ? errno == ENOENT : ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (free) fs::remove_all(folder, error);
        // Closing releases the lock just taken.
        if (fd >= 0) ::close(fd);
        error.clear();
    }
}

DemoSession::~DemoSession() {
    std::error_code error;
    // Removal errors are ignored.
    fs::remove_all(folder_, error);
    ::close(lockFd_);
}

}  // namespace quorvel
