/*
 * Reads a connection-settings file in one pass over a single descriptor. A symlink or a
 * non-regular file is refused, and the read stops after one byte past the limit so an oversized
 * file can be recognised without reading all of it.
 */
#include "app/sync/connection_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/util/error.h"

namespace quorvel::ConnectionFile {

Bytes read(const std::filesystem::path& path) {
    // O_NONBLOCK so that opening a FIFO with no writer cannot hang; it is refused below anyway.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // O_NOFOLLOW makes open fail with ELOOP on a symlink, which is reported as an invalid
        // import rather than a system error.
        if (errno == ELOOP) throw PasteError::invalidImport();
        throw std::system_error(errno, std::generic_category(), "接続設定ファイルを開けません");
    }
    // Closes the descriptor on every exit, including the throws that follow.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) throw std::system_error(errno, std::generic_category(), "接続設定ファイルを開けません");
    // Checked on the open descriptor, so the file that is read is the one that was checked.
    if (!S_ISREG(info.st_mode)) throw PasteError::invalidImport();
    // One byte over the limit: a file of 65537 bytes fills the buffer and is caught below.
    Bytes bytes(maxBytes + 1);
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (n < 0) {
            // A read interrupted by a signal is retried.
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "接続設定ファイルを読めません");
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    // Exactly 65536 bytes passes; a single extra byte fails.
    if (filled > maxBytes) throw PasteError::invalidImport();
    bytes.resize(filled);
    return bytes;
}

}  // namespace quorvel::ConnectionFile
