#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <system_error>

#include "core/util/bytes.h"

// Files the program owns: folders it creates are 0700 and files 0600 from the moment they exist.
namespace quorvel::Files {

// A file-system failure; what() names the operation and the path's reason.
class Error : public std::system_error {
public:
    using std::system_error::system_error;
};

// Creates the folder and any missing parents with mode 0700; existing folders are left as they are.
void createDirectories(const std::filesystem::path& folder);

// Replaces the file as a whole: a 0600 temporary file beside it, written and synced, renamed over the
// target, then the folder synced. A crash leaves either the old or the new content.
void writeAtomic(const std::filesystem::path& file, std::span<const std::uint8_t> bytes);

// Like writeAtomic, but never replaces an existing file: throws with EEXIST instead.
void writeNoReplace(const std::filesystem::path& file, std::span<const std::uint8_t> bytes,
                    unsigned mode = 0600);

// Reads a whole file; nothing when it does not exist; throws when it is larger than maxBytes.
std::optional<Bytes> read(const std::filesystem::path& file,
                          std::size_t maxBytes = std::numeric_limits<std::size_t>::max());

void syncFolder(const std::filesystem::path& folder);

// What tells one version of a file from another without reading it: the modification time to the
// nanosecond, the size and the file's identity (a replacement by rename is a new inode).
struct Stamp {
    std::int64_t modifiedNanoseconds = 0;
    std::uint64_t size = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const Stamp&, const Stamp&) = default;
};

// The stamp of the file, or nothing when it cannot be looked at (absent included).
std::optional<Stamp> stamp(const std::filesystem::path& file);

}  // namespace quorvel::Files
