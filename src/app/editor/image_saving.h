#pragma once
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <qcoro/qcorotask.h>

#include "app/editor/window_services.h"
#include "core/clip/clip_metadata.h"
#include "core/util/bytes.h"

// Saving a clip's image to the desktop folder as a new file, never over an existing one.
namespace quorvel::ImageSaving {

// Names tried in one folder: the base name, then base " 2" up to base " 999".
inline constexpr int maxCounter = 999;

// "Quorvel 画像 " and the clip's time (local, "yyyy-MM-dd HH.mm.ss").
std::string baseName(double timestamp);
// "png", "jpg", "heic" by stored type; a TIFF is written as PNG.
std::optional<std::string_view> extension(std::string_view type);

// Creates the first free name of the folder (base.ext, base 2.ext, ...) exclusively and writes the
// bytes to it; a name taken meanwhile only moves on to the next. Throws Files::Error (EEXIST once
// every name is taken).
std::filesystem::path writeNew(const std::filesystem::path& folder, const std::string& base, std::string_view ext,
                               std::span<const std::uint8_t> bytes);

// The user's desktop folder, or nothing when it does not exist.
std::optional<std::filesystem::path> desktopFolder();

// The whole save: nothing unless the clip is an unprotected image (the privacy mode does not matter);
// on a client first fetches a body this machine lacks; the status says which file was written, a
// failure goes to setError. `folder` defaults to the desktop folder. Answers the written file.
QCoro::Task<std::optional<std::filesystem::path>> save(ClipWindowServices services, ClipMetadata item,
                                                       std::optional<std::filesystem::path> folder = std::nullopt);

}  // namespace quorvel::ImageSaving
