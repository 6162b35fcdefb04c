/*
 * Stores typed preferences in one JSON file. Each key holds a {"type","value"} object, and entries
 * it cannot decode are kept and written back unchanged. Reads go through current(): it reuses a
 * cached snapshot when the file's device, inode, size and mtime match and the file was old enough
 * when read, and otherwise it reads the file again. modify() takes a thread mutex and then an
 * flock on a sibling .lock file, reads the file afresh and applies the change. If anything
 * changed, it moves a damaged file aside, writes atomically and drops the cache.
 */
#include "platform/file_defaults.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <utility>
#include <vector>

#include "core/util/base64.h"
#include "core/util/files.h"
#include "core/util/json.h"

namespace quorvel {
namespace fs = std::filesystem;

// values holds the decoded entries and unknown the raw ones. damaged marks a file that was
// unreadable, too large, not JSON, or not a JSON object.
struct FileDefaults::Snapshot {
    DefaultsMap values;
    Json::Value unknown = Json::Value::object();  // entries this version cannot read, kept as they are
    bool damaged = false;
};

namespace {

// File times are kept at the kernel's coarse clock (a few milliseconds, seconds on some file systems),
// so a file replaced twice within that time can show an inode, size and time it had before. A parse
// is trusted by its stamp only once the file is older than this.
constexpr long long settleSeconds = 2;

[[noreturn]] void fail(int error, const std::string& what, const fs::path& path) {
    throw Files::Error(error, std::generic_category(), what + " " + path.string());
}

// An entry whose type and value do not agree gives nothing, so parse keeps it as unknown instead
// of losing it.
std::optional<DefaultsValue> decodeEntry(const Json::Value& entry) {
    if (!entry.is_object()) return std::nullopt;
    auto type = entry.find("type");
    auto value = entry.find("value");
    if (type == entry.end() || value == entry.end() || !type->is_string()) return std::nullopt;
    const auto& tag = type->get_ref<const std::string&>();
    if (tag == "bool" && value->is_boolean()) return DefaultsValue(value->get<bool>());
    if (tag == "integer" && value->is_number_integer()) {
        // Unsigned values above the int64 maximum, such as 2^63, are refused rather than wrapped
        // negative.
        if (value->is_number_unsigned() &&
            value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return DefaultsValue(value->get<std::int64_t>());
    }
    if (tag == "double") {
        if (value->is_number()) return DefaultsValue(value->get<double>());
        // JSON has no numbers for these.
        if (*value == "NaN") return DefaultsValue(std::numeric_limits<double>::quiet_NaN());
        if (*value == "Infinity") return DefaultsValue(std::numeric_limits<double>::infinity());
        if (*value == "-Infinity") return DefaultsValue(-std::numeric_limits<double>::infinity());
        return std::nullopt;
    }
    if (tag == "text" && value->is_string()) return DefaultsValue(value->get<std::string>());
    if (tag == "data" && value->is_string()) {
        // Invalid base64 falls through to nothing, and the entry stays unknown.
        if (auto bytes = Base64::decode(value->get_ref<const std::string&>())) return DefaultsValue(std::move(*bytes));
    }
    return std::nullopt;
}

Json::Value encodeEntry(const DefaultsValue& value) {
    struct Visitor {
        Json::Value operator()(bool v) const { return {{"type", "bool"}, {"value", v}}; }
        Json::Value operator()(std::int64_t v) const { return {{"type", "integer"}, {"value", v}}; }
        Json::Value operator()(double v) const {
            // NaN and the infinities are written as the strings decodeEntry accepts, so they
            // survive a round trip.
            if (std::isnan(v)) return {{"type", "double"}, {"value", "NaN"}};
            if (std::isinf(v)) return {{"type", "double"}, {"value", v > 0 ? "Infinity" : "-Infinity"}};
            return {{"type", "double"}, {"value", v}};
        }
        Json::Value operator()(const std::string& v) const { return {{"type", "text"}, {"value", v}}; }
        Json::Value operator()(const Bytes& v) const { return {{"type", "data"}, {"value", Base64::encode(v)}}; }
    };
    return std::visit(Visitor{}, value);
}

FileDefaults::Snapshot parse(const Bytes& bytes) {
    FileDefaults::Snapshot snapshot;
    Json::Value root;
    try {
        root = Json::parse(bytes);
    } catch (const Json::Error&) {
        snapshot.damaged = true;
        return snapshot;
    }
    if (!root.is_object()) {
        snapshot.damaged = true;
        return snapshot;
    }
    for (auto& [key, entry] : root.items()) {
        if (auto value = decodeEntry(entry)) {
            snapshot.values.emplace(key, std::move(*value));
        } else {
            snapshot.unknown[key] = std::move(entry);
        }
    }
    return snapshot;
}

Bytes serialise(const DefaultsMap& values, const Json::Value& unknown) {
    Json::Value root = Json::Value::object();
    // Unknown entries go in first and are skipped when a decoded value has the same key, so the
    // value wins. An erased decoded key is not written at all.
    for (const auto& [key, entry] : unknown.items()) {
        if (!values.contains(key)) root[key] = entry;
    }
    for (const auto& [key, value] : values) root[key] = encodeEntry(value);
    std::string text;
    try {
        // nlohmann's dump throws on strings that are not valid UTF-8, which a text value can hold.
        text = root.dump(2);
    } catch (const nlohmann::json::exception& e) {
        throw Json::Error(std::string("preference cannot be written: ") + e.what());
    }
    text += '\n';
    return Bytes(text.begin(), text.end());
}

// HOME is used when set and non-empty. Otherwise the password database entry of the real user is
// used.
fs::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir) {
        return found->pw_dir;
    }
    throw Files::Error(ENOENT, std::generic_category(), "home folder");
}

class LockFile {
public:
    // O_NOFOLLOW refuses a symlink at the lock path. flock is retried after EINTR, while other
    // errors close the descriptor and throw.
    explicit LockFile(const fs::path& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
        if (fd_ < 0) fail(errno, "open", path);
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                int error = errno;
                ::close(fd_);
                fail(error, "lock", path);
            }
        }
    }
    ~LockFile() { ::close(fd_); }  // closing releases the lock
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

private:
    int fd_;
};

}  // namespace

// The sibling paths append to the whole name: defaults.json.lock and defaults.json.damaged.
FileDefaults::FileDefaults(fs::path file)
    : file_(std::move(file)),
      lockFile_(fs::path(file_).concat(".lock")),
      damagedFile_(fs::path(file_).concat(".damaged")) {}

FileDefaults::~FileDefaults() = default;

// A relative XDG_CONFIG_HOME is ignored in favour of the home folder's .config.
fs::path FileDefaults::userFile() {
    fs::path config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) {
        config = xdg;
    } else {
        config = homeFolder() / ".config";
    }
    return config / "QuorvelPaste" / "defaults.json";
}

std::shared_ptr<const FileDefaults::Snapshot> FileDefaults::current() const {
    static const auto empty = std::make_shared<const Snapshot>();
    struct stat st {};
    // A missing file gives the shared empty, undamaged snapshot and leaves the cache as it was.
    if (::stat(file_.c_str(), &st) != 0) return empty;
    Stamp stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    {
        std::lock_guard guard(cacheLock_);
        if (cache_ && cacheTrusted_ && cacheStamp_ == stamp) return cache_;
    }

    int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return empty;
    Bytes bytes;
    // The stamp is taken again from the open descriptor, so it describes the bytes actually read.
    // A file larger than maxFileBytes counts as damaged.
    bool readable = ::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) <= maxFileBytes;
    if (readable) {
        stamp = Stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
        bytes.resize(static_cast<std::size_t>(st.st_size));
        std::size_t done = 0;
        while (readable && done < bytes.size()) {
            ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) readable = false;  // an error, or a file that shrank: not the file we stamped
            else done += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);

    auto snapshot = std::make_shared<Snapshot>();
    if (readable) *snapshot = parse(bytes);
    else snapshot->damaged = true;

    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::lock_guard guard(cacheLock_);
    cache_ = snapshot;
    cacheStamp_ = stamp;
    // Example: mtime 100 s. Read at 101 or 102, the snapshot is not trusted and the next call
    // reads again; from 103 it is reused while the stamp matches. A damaged read is never trusted,
    // so it is retried.
    cacheTrusted_ = readable && now.tv_sec - stamp.seconds > settleSeconds;
    return snapshot;
}

DefaultsMap FileDefaults::stored() const { return current()->values; }

std::optional<DefaultsValue> FileDefaults::storedValue(std::string_view key) const {
    auto snapshot = current();
    if (auto found = snapshot->values.find(key); found != snapshot->values.end()) return found->second;
    return std::nullopt;
}

// The mutex orders threads of this process and the flock orders processes. The file is read only
// while both are held.
void FileDefaults::modify(const std::function<void(DefaultsMap&)>& fn) {
    std::lock_guard writer(writeLock_);
    Files::createDirectories(file_.parent_path());
    LockFile lock(lockFile_);

    // Under the lock the file is the latest one: read it afresh, not through the cache.
    Snapshot before;
    try {
        if (auto bytes = Files::read(file_, maxFileBytes)) before = parse(*bytes);
    } catch (const Files::Error& error) {
        // Only a file too large to read counts as damaged here; other errors reach the caller.
        // When Files::read gives nothing, before stays empty and undamaged.
        if (error.code().value() != EFBIG) throw;
        before.damaged = true;
    }
    DefaultsMap values = before.values;
    fn(values);
    if (values == before.values) return;  // also a damaged file stays as it is until a real change

    const Bytes bytes = serialise(values, before.unknown);
    // A damaged file is moved to .damaged, replacing an earlier one, before the new file is
    // written. Its unknown entries are empty, so nothing of it is carried over.
    if (before.damaged && ::rename(file_.c_str(), damagedFile_.c_str()) != 0) fail(errno, "rename", file_);
    Files::writeAtomic(file_, bytes);

    std::lock_guard guard(cacheLock_);
    // The cache is dropped because the new file could match the cached stamp within the coarse
    // clock.
    cache_.reset();
}

}  // namespace quorvel
