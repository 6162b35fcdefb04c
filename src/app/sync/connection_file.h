#pragma once
#include <cstddef>
#include <filesystem>

#include "core/util/bytes.h"

namespace quorvel::ConnectionFile {

constexpr std::size_t maxBytes = 65536;

// Reads a connection-settings file without trusting the path: a symlink at the last component, a FIFO,
// a device or a folder is refused as an invalid import before any byte is read, and at most `maxBytes`
// are accepted (one more fails as an invalid import). Open and read errors pass on as system errors.
Bytes read(const std::filesystem::path& path);

}  // namespace quorvel::ConnectionFile
