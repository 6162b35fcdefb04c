/*
 * Writes a clip's stored image to a folder (the desktop by default) as a new file and never
 * replaces an existing one. save resolves the clip's body, selects its image representation on the
 * thread pool and turns a TIFF into PNG there. It then picks a name from baseName and extension
 * and writes it with writeNew. Failures go to the services' error callback, and permission errors
 * are shown with a fixed text instead of the system message.
 */
#include "app/editor/image_saving.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDateTime>
#include <QLocale>
#include <QStandardPaths>
#include <cerrno>
#include <cmath>

#include <qcoro/qcorofuture.h>

#include "app/editor/editor_texts.h"
#include "app/editor/image_decoding.h"
#include "core/clip/clip_payload.h"
#include "core/util/error.h"
#include "core/util/files.h"

namespace quorvel::ImageSaving {
namespace {

const QString permissionText = QString::fromUtf8(EditorTexts::desktopNotWritable);

[[noreturn]] void fail(int error, const std::filesystem::path& file) {
    // The message names the file that could not be created, and the error code is kept in the
    // generic category so permissionDenied can recognise it.
    throw Files::Error(error, std::generic_category(), "create " + file.string());
}

// Writes all of the bytes; false with errno set on failure.
bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // The loop continues after a partial write and retries when a signal interrupts the call.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool permissionDenied(const std::exception& error) {
    const auto* system = dynamic_cast<const std::system_error*>(&error);
    if (!system) return false;
    const int code = system->code().value();
    // Only access, permission and read-only-filesystem errors in the generic category count. Any
    // other exception keeps its own message.
    return system->code().category() == std::generic_category() && (code == EACCES || code == EPERM || code == EROFS);
}

}  // namespace

std::string baseName(double timestamp) {
    // Fractional seconds are dropped first. For example, 1.9 becomes 1000 ms.
    const auto millis = static_cast<qint64>(std::floor(timestamp)) * 1000;
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(millis, Qt::LocalTime);
    // The C locale keeps the digits and format the same whatever the user's locale is.
    return "Quorvel 画像 " + QLocale::c().toString(time, QStringLiteral("yyyy-MM-dd HH.mm.ss")).toStdString();
}

std::optional<std::string_view> extension(std::string_view type) {
    // TIFF maps to png because save converts TIFF bytes to PNG before writing them.
    if (type == PasteboardType::png || type == PasteboardType::tiff) return "png";
    if (type == PasteboardType::jpeg) return "jpg";
    if (type == PasteboardType::heic) return "heic";
    return std::nullopt;
}

std::filesystem::path writeNew(const std::filesystem::path& folder, const std::string& base, std::string_view ext,
                               std::span<const std::uint8_t> bytes) {
    std::filesystem::path file;
    for (int n = 1; n <= maxCounter; ++n) {
        // The first try uses the bare base name and later tries add a counter. For example, base
        // "X", ext "png" and n = 3 give "X 3.png".
        const std::string name = (n == 1 ? base : base + " " + std::to_string(n)) + "." + std::string(ext);
        file = folder / name;
        // O_EXCL makes an existing name fail with EEXIST instead of being overwritten. O_NOFOLLOW
        // refuses a symlink at the final name.
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            fail(errno, file);
        }
        const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
        // The errno of a failed write or fsync is saved before close can change it.
        const int error = errno;
        if (::close(fd) != 0 || !written) {
            ::unlink(file.c_str());
            fail(written ? errno : error, file);
        }
        return file;
    }
    fail(EEXIST, file);
}

std::optional<std::filesystem::path> desktopFolder() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (folder.isEmpty()) return std::nullopt;
    std::error_code error;
    std::filesystem::path path(folder.toStdString());
    // The error_code overload keeps a missing or unreadable folder from throwing. Any
    // non-directory answers nothing.
    if (!std::filesystem::is_directory(path, error)) return std::nullopt;
    return path;
}

QCoro::Task<std::optional<std::filesystem::path>> save(ClipWindowServices services, ClipMetadata item,
                                                       std::optional<std::filesystem::path> folder) {
    // Unlike the preview, privacy mode is not checked here.
    if (!services.store() || item.isSecret || item.kind != "image") co_return std::nullopt;
    if (!co_await ensureBody(services, item)) co_return std::nullopt;
    ClipPayload body;
    try {
        // The store is read again after the await, and its absence is reported through the same
        // catch as a read error.
        const auto store = services.store();
        if (!store) throw PasteError::missingPayload();
        body = ImageDecoding::imageBody(*store, item);
    } catch (const std::exception& error) {
        services.error(QString::fromUtf8(error.what()));
        co_return std::nullopt;
    }
    auto selected = co_await ImageDecoding::selectInBackground(services.codec, std::move(body));
    // The extension is chosen from the stored type before any conversion, so a TIFF already yields
    // png here.
    const auto ext = selected ? extension(selected->type) : std::nullopt;
    if (!ext) {
        services.error(QString::fromStdString(PasteError::missingPayload().errorDescription()));
        co_return std::nullopt;
    }
    ImageDecoding::StoredImage stored = std::move(*selected);
    if (stored.type == PasteboardType::tiff) {
        auto png = co_await ImageDecoding::pngInBackground(services.codec, std::move(stored.bytes));
        if (!png) {
            services.error(QString::fromStdString(PasteError::integrity().errorDescription()));
            co_return std::nullopt;
        }
        stored.bytes = std::move(*png);
    }
    try {
        // Only a caller that gave no folder falls back to the desktop. A missing desktop becomes a
        // storage error.
        if (!folder) folder = desktopFolder();
        if (!folder) throw PasteError::storage("デスクトップのフォルダが見つかりません");
        const auto file = writeNew(*folder, baseName(item.timestamp), *ext, stored.bytes);
        services.status(QStringLiteral("デスクトップに保存しました：") + QString::fromStdString(file.filename().string()));
        co_return file;
    } catch (const std::exception& error) {
        services.error(permissionDenied(error) ? permissionText : QString::fromUtf8(error.what()));
    }
    co_return std::nullopt;
}

}  // namespace quorvel::ImageSaving
