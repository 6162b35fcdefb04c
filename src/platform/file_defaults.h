#pragma once
#include <filesystem>
#include <memory>
#include <mutex>

#include "core/platform/defaults.h"

namespace quorvel {

// Preferences in one JSON file that every process of the program shares (the application and the
// command line). Each value carries its type: {"key": {"type": "bool"|"integer"|"double"|"text"|"data",
// "value": ...}}, data as Base64. The file is replaced atomically (0600, in a 0700 folder); modify()
// reads, changes and writes it under an flock on "<file>.lock", so concurrent writers lose nothing.
// Reads take no lock and reuse the last parse while the file is unchanged.
//
// A damaged file (not JSON, not an object, too large) reads as empty and is never written by a read;
// the next modify() keeps it as "<file>.damaged" before writing. An entry of an unknown type or a
// malformed value reads as absent and is written back unchanged.
class FileDefaults final : public Defaults {
public:
    static constexpr std::size_t maxFileBytes = 8 * 1024 * 1024;

    explicit FileDefaults(std::filesystem::path file);
    ~FileDefaults() override;

    // $XDG_CONFIG_HOME/QuorvelPaste/defaults.json, with ~/.config when the variable is unset or relative.
    static std::filesystem::path userFile();

    const std::filesystem::path& file() const { return file_; }

    DefaultsMap stored() const override;
    std::optional<DefaultsValue> storedValue(std::string_view key) const override;
    // Throws Files::Error when the file cannot be locked, read or written, and Json::Error when a text
    // value or key is not valid UTF-8; nothing is written then.
    void modify(const std::function<void(DefaultsMap&)>& fn) override;

    struct Snapshot;  // one parse of the file; opaque

private:
    struct Stamp {
        unsigned long long device = 0;
        unsigned long long inode = 0;
        long long size = 0;
        long long seconds = 0;
        long long nanoseconds = 0;
        friend bool operator==(const Stamp&, const Stamp&) = default;
    };

    std::shared_ptr<const Snapshot> current() const;

    std::filesystem::path file_;
    std::filesystem::path lockFile_;
    std::filesystem::path damagedFile_;

    mutable std::mutex cacheLock_;
    mutable std::shared_ptr<const Snapshot> cache_;  // guarded by cacheLock_
    mutable Stamp cacheStamp_;                        // guarded by cacheLock_
    mutable bool cacheTrusted_ = false;               // guarded by cacheLock_

    std::mutex writeLock_;  // one writer of this object at a time; the flock orders processes
};

}  // namespace quorvel
