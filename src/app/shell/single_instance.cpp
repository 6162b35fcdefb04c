/*
 * Makes sure only one instance runs per user. claim() creates the runtime folder, checks that it
 * is a real folder owned by this user, makes it 0700, and takes an exclusive flock on start.lock
 * for the rest of the call. It then probes the socket. If another process answers, it sends the
 * show request and returns false. Otherwise it removes any stale socket and listens with user-only
 * access. Because the lock is held until claim returns, a second start that is waiting probes only
 * after the first is listening. Each client that sends exactly the request makes the instance emit
 * showRequested, and every client is disconnected after one read.
 */
#include "app/shell/single_instance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "core/util/files.h"

namespace quorvel {
namespace {

// The probe writes the five characters; the server reads up to sizeof(request), which is six with
// the terminator, so any longer input cannot match.
constexpr char request[] = "show\n";
constexpr int connectMilliseconds = 1000;

// Serialises the check-then-listen of two starts at the same moment.
class StartLock {
public:
    explicit StartLock(const std::filesystem::path& file) {
        // O_NOFOLLOW refuses a symlinked lock file. When open fails, fd_ stays -1, no lock is
        // taken, and claim continues without one.
        fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ >= 0) {
            // flock is retried only when a signal interrupts it; closing the descriptor in the
            // destructor releases the lock.
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~StartLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    StartLock(const StartLock&) = delete;
    StartLock& operator=(const StartLock&) = delete;

private:
    int fd_ = -1;
};

}  // namespace

SingleInstance::SingleInstance(std::filesystem::path folder, QObject* parent)
    : QObject(parent), folder_(std::move(folder)) {}

SingleInstance::~SingleInstance() = default;

std::filesystem::path SingleInstance::defaultFolder() {
    // A relative or unset XDG_RUNTIME_DIR is ignored, and the fallback is a per-uid folder under
    // the temporary directory.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && std::filesystem::path(runtime).is_absolute()) {
        return std::filesystem::path(runtime) / "quorvel";
    }
    return std::filesystem::temp_directory_path() / ("quorvel-" + std::to_string(::getuid()));
}

bool SingleInstance::claim() {
    Files::createDirectories(folder_);
    // The folder must be ours and private: the socket takes requests from whoever can reach it.
    struct stat info {};
    // lstat does not follow links, so a symlink in place of the folder fails S_ISDIR, and a folder
    // owned by another uid is refused.
    if (::lstat(folder_.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
        throw std::runtime_error("実行用フォルダを使えません: " + folder_.string());
    }
    ::chmod(folder_.c_str(), 0700);
    // Held until claim returns, covering the probe, the stale-socket removal and the listen.
    StartLock lock(folder_ / "start.lock");

    const QString path = QString::fromStdString(socketPath().string());
    QLocalSocket probe;
    probe.connectToServer(path);
    // The wait is at most one second; a live instance is then asked to show and this start steps
    // aside.
    if (probe.waitForConnected(connectMilliseconds)) {
        probe.write(request);
        probe.waitForBytesWritten(connectMilliseconds);
        probe.disconnectFromServer();
        return false;
    }
    // Nobody answers: a socket left by a crashed run is removed before listening.
    QLocalServer::removeServer(path);
    server_ = std::make_unique<QLocalServer>();
    // UserAccessOption limits connections to the same user, on top of the 0700 folder.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path)) {
        throw std::runtime_error("起動確認用のソケットを作れません: " + server_->errorString().toStdString());
    }
    connect(server_.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* client = server_->nextPendingConnection()) {
            // Each client deletes itself once it disconnects.
            connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            connect(client, &QLocalSocket::readyRead, this, [this, client] {
                // Only the one short request is understood; anything else closes the connection.
                const QByteArray line = client->read(sizeof(request));
                if (line == request) emit showRequested();
                // Disconnects after a single read whether or not the request matched.
                client->disconnectFromServer();
            });
        }
    });
    return true;
}

}  // namespace quorvel
