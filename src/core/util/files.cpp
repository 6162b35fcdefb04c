/*
 * Writes files so that a crash leaves a whole file, reads them back under a size bound, and takes
 * their stamps. Both writers share one path: writeTemporary creates, fills, fsyncs and closes a
 * hidden file in the target's folder, the caller renames or links it into place, and syncFolder
 * then fsyncs that folder. Descriptor closes a descriptor on every exit unless release() hands it
 * over. Every failure throws Error carrying errno and the path.
 */
#include "core/util/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <string>

#include "core/util/digest.h"
#include "core/util/hex.h"

namespace quorvel::Files {
namespace fs = std::filesystem;
namespace {

// The message is the operation name, a space, then the path.
[[noreturn]] void fail(int error, const std::string& what, const fs::path& path) {
    throw Error(error, std::generic_category(), what + " " + path.string());
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Hands the descriptor over and leaves -1, so the destructor closes nothing.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

void writeAll(int fd, std::span<const std::uint8_t> bytes, const fs::path& path) {
    std::size_t done = 0;
    // write may take only part of the span, so the loop resumes from done; EINTR retries without
    // counting anything.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno, "write", path);
        }
        done += static_cast<std::size_t>(n);
    }
}

fs::path parentOf(const fs::path& file) {
    fs::path parent = file.parent_path();
    // A bare name such as "data.json" has no parent, so the current folder is used.
    return parent.empty() ? fs::path(".") : parent;
}

// Writes bytes to a fresh 0600 temporary file beside `file` and syncs it; returns its path.
fs::path writeTemporary(const fs::path& file, std::span<const std::uint8_t> bytes, unsigned mode) {
    // Placed in the target's own folder so the rename stays on one file system; eight random bytes
    // as hex keep concurrent writers apart.
    fs::path temp = parentOf(file) / ("." + file.filename().string() + "." + Hex::lower(Digest::randomBytes(8)) + ".tmp");
    // O_EXCL fails instead of reusing an existing file, and O_NOFOLLOW refuses a symbolic link at
    // that name.
    Descriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (fd.get() < 0) fail(errno, "create", temp);
    try {
        // The umask may have narrowed the mode further; the mode asked for is the one wanted.
        if (::fchmod(fd.get(), mode) != 0) fail(errno, "chmod", temp);
        writeAll(fd.get(), bytes, temp);
        if (::fsync(fd.get()) != 0) fail(errno, "fsync", temp);
        // Released first so the Descriptor does not close it a second time; close is checked
        // because it can report a failed write.
        if (::close(fd.release()) != 0) fail(errno, "close", temp);
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
    return temp;
}

}  // namespace

void createDirectories(const fs::path& folder) {
    if (folder.empty()) return;
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) fail(ENOTDIR, "mkdir", folder);
        return;
    }
    // For "/" the parent equals the path, which ends the recursion; a single relative name has no
    // parent path.
    if (folder.has_parent_path() && folder.parent_path() != folder) createDirectories(folder.parent_path());
    // EEXIST is accepted because another process may create the folder between the stat above and
    // this call.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) fail(errno, "mkdir", folder);
    // mkdir honours the umask, which can only narrow 0700; nothing to widen.
}

void syncFolder(const fs::path& folder) {
    Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) fail(errno, "open", folder);
    if (::fsync(fd.get()) != 0) fail(errno, "fsync", folder);
}

void writeAtomic(const fs::path& file, std::span<const std::uint8_t> bytes) {
    fs::path temp = writeTemporary(file, bytes, 0600);
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        // Saved before unlink, which may overwrite errno.
        int error = errno;
        ::unlink(temp.c_str());
        fail(error, "rename", file);
    }
    // Makes the new directory entry durable; until then a crash may still show the old file.
    syncFolder(parentOf(file));
}

void writeNoReplace(const fs::path& file, std::span<const std::uint8_t> bytes, unsigned mode) {
    fs::path temp = writeTemporary(file, bytes, mode);
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) != 0) {
        int error = errno;
        // Any other error, EEXIST included, skips the fallback and is thrown unchanged.
        if (error == EINVAL || error == ENOSYS) {
            // File systems without RENAME_NOREPLACE: a hard link also refuses an existing target.
            if (::link(temp.c_str(), file.c_str()) == 0) {
                ::unlink(temp.c_str());
                syncFolder(parentOf(file));
                return;
            }
            error = errno;
        }
        ::unlink(temp.c_str());
        fail(error, "rename", file);
    }
    syncFolder(parentOf(file));
}

std::optional<Bytes> read(const fs::path& file, std::size_t maxBytes) {
    Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return std::nullopt;
        fail(errno, "open", file);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fail(errno, "stat", file);
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) fail(EFBIG, "read", file);
    Bytes out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno, "read", file);
        }
        if (n == 0) break;
        // Checked again while reading because the file may grow after fstat.
        if (out.size() + static_cast<std::size_t>(n) > maxBytes) fail(EFBIG, "read", file);
        out.insert(out.end(), buffer, buffer + n);
    }
    return out;
}

std::optional<Stamp> stamp(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    Stamp result;
    // For example, tv_sec 2 and tv_nsec 5 give 2000000005.
    result.modifiedNanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    result.size = static_cast<std::uint64_t>(st.st_size);
    result.device = static_cast<std::uint64_t>(st.st_dev);
    result.inode = static_cast<std::uint64_t>(st.st_ino);
    return result;
}

}  // namespace quorvel::Files
