// The import and the comparison of a stream of library records, one JSON record a line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <future>
#include <ostream>
#include <system_error>
#include <thread>

#include "app/cli/commands.h"
#include "app/cli/start_options.h"
#include "core/clip/import_record.h"
#include "core/crypto/cipher.h"
#include "core/crypto/contexts.h"
#include "core/util/digest.h"
#include "core/util/error.h"

namespace quorvel::Commands {
namespace {

// 256 KiB per read from standard input, 1 MiB of clear lines per sealed spool chunk, and a
// progress line every 500 items.
constexpr std::size_t kReadBytes = 256 * 1024;
constexpr std::size_t kSpoolChunkBytes = 1024 * 1024;
constexpr std::int64_t kProgressEvery = 500;

// Wraps errno in std::system_error, so the description holds both `what` and the system's message.
[[noreturn]] void failErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// Lines of a descriptor, each without its line feed (and a carriage return before it). A line is
// refused once it outgrows the bound, before more of it is read.
class LineReader {
public:
    LineReader(int fd, std::size_t maxLine) : fd_(fd), maxLine_(maxLine), buffer_(kReadBytes) {}

    // Takes bytes from the buffer up to the next line feed and refills it when it runs out, so one
    // line may span many reads. It answers false only when input ends before any byte was taken in
    // this call; a last line without a line feed is still returned.
    bool next(std::string& line) {
        line.clear();
        bool any = false;
        for (;;) {
            if (position_ < end_) {
                any = true;
                const char* start = buffer_.data() + position_;
                const auto* newline = static_cast<const char*>(std::memchr(start, '\n', end_ - position_));
                const std::size_t length = newline ? static_cast<std::size_t>(newline - start) : end_ - position_;
                // One extra byte is allowed for a carriage return still attached. With maxLine 10,
                // the 11 bytes "abcdefghij\r" pass here, and the check after the line feed sees
                // 10. A piece that would go past maxLine+1 is refused before it is appended.
                if (line.size() + length > maxLine_ + 1) throw PasteError::invalidImport();
                line.append(start, length);
                position_ += length;
                if (newline) {
                    ++position_;
                    if (!line.empty() && line.back() == '\r') line.pop_back();
                    // The length is checked again once the carriage return is removed, so 11 bytes
                    // without one are refused.
                    if (line.size() > maxLine_) throw PasteError::invalidImport();
                    return true;
                }
            }
            // A final line with no line feed keeps any carriage return and gets the strict bound.
            // `any` is set only once a byte was taken in this call, so input that ends in a line
            // feed yields no extra empty line.
            if (eof_) {
                if (line.size() > maxLine_) throw PasteError::invalidImport();
                return any;
            }
            fill();
        }
    }

private:
    // Each call replaces the buffer's contents. A zero-byte read marks end of input and leaves the
    // buffer empty; EINTR is retried.
    void fill() {
        position_ = 0;
        end_ = 0;
        for (;;) {
            const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) failErrno("reading standard input");
            if (n == 0) eof_ = true;
            end_ = static_cast<std::size_t>(n);
            return;
        }
    }

    int fd_;
    std::size_t maxLine_;
    std::vector<char> buffer_;
    std::size_t position_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
};

// The decoder's error, without the parser's quote of the text (a line may hold a credential).
[[noreturn]] void rethrowDecodeError(const Json::Error& error) {
    // Everything from ": [json.exception" onward is dropped; a message without that marker passes
    // unchanged.
    std::string text = error.what();
    if (auto cut = text.find(": [json.exception"); cut != std::string::npos) text.erase(cut);
    throw Json::Error(text);
}

ImportRecord decode(std::string_view line) {
    try {
        return ImportRecord::fromJson(Json::parse(line));
    } catch (const Json::Error& error) {
        rethrowDecodeError(error);
    }
}

// Decodes lines on a few threads; each line's record, or the error its decoding threw, in line order.
// The order of errors and checks stays the stream's, as the caller walks the results in order.
struct Decoded {
    std::optional<ImportRecord> record;
    std::exception_ptr error;

    // Rethrows the line's own decoding error only when the caller reaches that line, so errors
    // come out in line order.
    const ImportRecord& get() const {
        if (error) std::rethrow_exception(error);
        return *record;
    }
};

std::vector<Decoded> decodeAll(const std::vector<std::string>& lines) {
    std::vector<Decoded> decoded(lines.size());
    // The worker starting at `first` takes lines first, first+step, and so on. Each worker writes
    // only its own indices of `decoded`, so no lock is needed.
    auto work = [&](std::size_t first, std::size_t step) {
        for (std::size_t i = first; i < lines.size(); i += step) {
            try {
                decoded[i].record = decode(lines[i]);
            } catch (...) {
                decoded[i].error = std::current_exception();
            }
        }
    };
    // hardware_concurrency may answer 0; the clamp turns that into 1 worker and caps the count at
    // 4.
    const std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
    // Fewer than 64 lines are decoded on this thread alone.
    if (lines.size() < 64 || workers == 1) {
        work(0, 1);
        return decoded;
    }
    std::vector<std::jthread> helpers;
    for (std::size_t w = 1; w < workers; ++w) helpers.emplace_back(work, w, workers);
    work(0, workers);
    return decoded;
}

// Lines gathered for one decoding round: bounded in count and in bytes.
class Batch {
public:
    static constexpr std::size_t maxLines = 512;
    static constexpr std::size_t maxBytes = 4 * 1024 * 1024;

    void add(std::string line) {
        bytes_ += line.size();
        lines_.push_back(std::move(line));
    }
    // A batch is full at 512 lines or 4 MiB of text, whichever comes first; a single line over 4
    // MiB makes a batch of one.
    bool full() const { return lines_.size() >= maxLines || bytes_ >= maxBytes; }
    bool empty() const { return lines_.empty(); }
    const std::vector<std::string>& lines() const { return lines_; }
    void clear() {
        lines_.clear();
        bytes_ = 0;
    }

private:
    std::vector<std::string> lines_;
    std::size_t bytes_ = 0;
};

// A record without parts gives the store no body.
std::optional<ClipPayload> bodyOf(const ImportRecord& record) {
    if (!record.parts) return std::nullopt;
    return ClipPayload(*record.parts);
}

// The checked stream, kept outside memory until it is stored: an unlinked 0600 file of chunks
// sealed under a key made for this import alone, so the clear text of clips never reaches the disk.
class Spool final : public CheckedImport {
public:
    // Each spool gets a fresh random key, held only in this object.
    Spool() : key_(Digest::randomBytes(Cipher::kKeySize)) {
        const std::string folder = temporaryFolder().string();
        // O_TMPFILE makes a file with no name in the folder. Where the file system refuses that, a
        // named mkostemp file is made and unlinked at once, leaving only the open descriptor.
        fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            std::string pattern = folder + "/quorvel-import-XXXXXX";
            fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
            if (fd_ < 0) failErrno("creating the import spool");
            ::unlink(pattern.c_str());
        }
    }
    ~Spool() override { ::close(fd_); }
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    // Lines collect in clear text in memory and are sealed one chunk at a time once 1 MiB has
    // built up. Every line is stored with its line feed, which next() relies on.
    void add(std::string_view line) {
        chunk_.append(line);
        chunk_.push_back('\n');
        if (chunk_.size() >= kSpoolChunkBytes) flush();
    }

    // Seals the last partial chunk and moves to the start. chunk_ is empty after flush, so the
    // first next() reads a chunk from the file.
    void rewind() {
        flush();
        if (::lseek(fd_, 0, SEEK_SET) != 0) failErrno("rewinding the import spool");
    }

    // The next line stored, or false at the end.
    bool next(std::string_view& line) override {
        while (lineStart_ >= chunk_.size()) {
            if (!readChunk()) return false;
        }
        // Every stored chunk ends with a line feed, so this search always finds one inside the
        // chunk.
        const std::size_t end = chunk_.find('\n', lineStart_);
        line = std::string_view(chunk_).substr(lineStart_, end - lineStart_);
        lineStart_ = end + 1;
        return true;
    }

private:
    // Each chunk is written as an 8-byte length in host byte order, followed by the sealed bytes.
    void flush() {
        if (chunk_.empty()) return;
        const Bytes sealed = Cipher::seal(asBytes(chunk_), key_, CipherContext::kImportSpool);
        const std::uint64_t size = sealed.size();
        write(&size, sizeof size);
        write(sealed.data(), sealed.size());
        chunk_.clear();
    }

    // Reads a length, then that many sealed bytes, and opens them. A file that ends inside a
    // record fails as integrity; a clean end at a record boundary ends the lines.
    bool readChunk() {
        std::uint64_t size = 0;
        if (!read(&size, sizeof size, true)) return false;
        Bytes sealed(size);
        read(sealed.data(), sealed.size(), false);
        const Bytes plain = Cipher::open(sealed, key_, CipherContext::kImportSpool);
        chunk_.assign(plain.begin(), plain.end());
        lineStart_ = 0;
        return true;
    }

    // Loops because write may take fewer bytes than asked; EINTR is retried.
    void write(const void* data, std::size_t size) {
        const auto* bytes = static_cast<const char*>(data);
        while (size > 0) {
            const ssize_t n = ::write(fd_, bytes, size);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) failErrno("writing the import spool");
            bytes += n;
            size -= static_cast<std::size_t>(n);
        }
    }

    // False only at a clean end before the first byte, when `atBoundary` allows one.
    bool read(void* data, std::size_t size, bool atBoundary) {
        auto* bytes = static_cast<char*>(data);
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::read(fd_, bytes + done, size - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) failErrno("reading the import spool");
            if (n == 0) {
                if (done == 0 && atBoundary) return false;
                throw PasteError::integrity();
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    Bytes key_;
    int fd_ = -1;
    std::string chunk_;
    std::size_t lineStart_ = 0;
};

// Checks one decoded line of an import stream against what came before it.
struct ImportCheck {
    std::int64_t items = 0;
    std::int64_t boards = 0;
    bool endSeen = false;

    // Records are checked in stream order. Nothing may follow "end", a board record needs its
    // board and an item record its metadata, and "end" must carry exactly the counts seen so far:
    // two items and one board need itemCount 2 and boardCount 1.
    void take(const ImportRecord& record) {
        if (endSeen) throw PasteError::invalidImport();
        if (record.record == "board") {
            if (!record.board) throw PasteError::invalidImport();
            ++boards;
        } else if (record.record == "item") {
            if (!record.metadata) throw PasteError::invalidImport();
            ++items;
        } else if (record.record == "end") {
            if (record.itemCount != items || record.boardCount != boards) throw PasteError::integrity();
            endSeen = true;
        } else {
            throw PasteError::invalidImport();
        }
    }
};

// Removes, from the default service, every id the recording vault saw since its last takeCreated;
// removal statuses are ignored.
void removeVaultItems(const CommandEnvironment& env, RecordingVault& vault) {
    for (const auto& id : vault.takeCreated()) {
        (void)env.keychain->remove(KeychainVault::defaultService, id);
    }
}

}  // namespace

void RecordingVault::put(std::span<const std::uint8_t> bytes, const std::string& id, bool isProtected) {
    inner_->put(bytes, id, isProtected);
    std::lock_guard guard(lock_);
    // The id is recorded only after the inner put returns, so a failed put leaves nothing to
    // remove.
    created_.push_back(id);
}

Bytes RecordingVault::get(const std::string& id, bool authenticate) { return inner_->get(id, authenticate); }

std::vector<std::string> RecordingVault::takeCreated() {
    std::lock_guard guard(lock_);
    // Swaps the list for an empty one under the lock, so each id is handed out once.
    return std::exchange(created_, {});
}

namespace {

// A checked stream that standard input itself can give again: a regular file, read a second time
// from where it started. The second reading is checked again as it is stored, so a file changed in
// between fails the import (and rolls it back) instead of storing what was not checked.
class RereadInput final : public CheckedImport {
public:
    RereadInput(int fd, off_t start) : fd_(fd), start_(start) {}

    void rewind() {
        // Seeks back to where standard input stood before the first reading and starts a fresh
        // reader with an empty buffer.
        if (::lseek(fd_, start_, SEEK_SET) != start_) failErrno("rereading standard input");
        reader_.emplace(fd_, maxImportLineBytes);
    }

    bool next(std::string_view& line) override {
        if (!reader_->next(line_)) return false;
        // The view points into line_ and stays valid only until the next call.
        line = line_;
        return true;
    }

private:
    int fd_;
    off_t start_;
    std::optional<LineReader> reader_;
    std::string line_;
};

// Reads and checks every line; `keep` sees each checked line in order.
template <typename Keep>
void checkStream(int fd, Keep&& keep) {
    LineReader reader(fd, maxImportLineBytes);
    ImportCheck check;
    Batch batch;
    // A whole batch is decoded at once, then its lines are checked and kept in order. The first
    // failing record throws, and the later lines of that batch are not kept.
    auto checkBatch = [&] {
        const auto decoded = decodeAll(batch.lines());
        for (std::size_t i = 0; i < decoded.size(); ++i) {
            check.take(decoded[i].get());
            keep(batch.lines()[i]);
        }
        batch.clear();
    };
    std::string line;
    while (reader.next(line)) {
        batch.add(std::move(line));
        if (batch.full()) checkBatch();
    }
    // Checks the last partial batch, which may be empty; a stream without an "end" record is
    // refused.
    checkBatch();
    if (!check.endSeen) throw PasteError::integrity();
}

}  // namespace

std::unique_ptr<CheckedImport> readImport(const CommandEnvironment& env) {
    struct stat info {};
    // A regular file answers its current offset; a pipe, a terminal or a failed fstat gives -1,
    // and the stream goes to the spool.
    const off_t start = ::fstat(env.input, &info) == 0 && S_ISREG(info.st_mode) ? ::lseek(env.input, 0, SEEK_CUR) : -1;
    if (start >= 0) {
        auto input = std::make_unique<RereadInput>(env.input, start);
        // A regular file needs nothing kept here, because it is read a second time from `start`.
        checkStream(env.input, [](const std::string&) {});
        input->rewind();
        return input;
    }
    auto spool = std::make_unique<Spool>();
    checkStream(env.input, [&](const std::string& line) { spool->add(line); });
    spool->rewind();
    return spool;
}

void importStream(ClipStore& store, RecordingVault& vault, const CommandEnvironment& env) {
    auto stream = readImport(env);
    applyImport(*stream, store, vault, env);
}

void applyImport(CheckedImport& spool, ClipStore& store, RecordingVault& vault, const CommandEnvironment& env) {
    (void)vault.takeCreated();
    // BEGIN IMMEDIATE takes the write lock at once, so the whole import commits or rolls back as
    // one.
    store.execute("BEGIN IMMEDIATE");
    std::int64_t imported = 0, skipped = 0, boards = 0;
    try {
        ImportCheck check;
        auto storeAll = [&](const std::vector<Decoded>& decoded) {
            for (const auto& line : decoded) {
                const ImportRecord& record = line.get();
                // Records are checked again as they are stored, because a reread file may differ
                // from what readImport checked.
                check.take(record);
                if (record.record == "board") {
                    store.saveBoard(*record.board);
                    ++boards;
                } else if (record.record == "item") {
                    // When insert answers false, the item counts as skipped.
                    if (store.insert(*record.metadata, bodyOf(record), false)) {
                        ++imported;
                    } else {
                        ++skipped;
                    }
                    // Progress goes to the error stream every 500 items, imported or skipped
                    // together, keeping the output for the single result.
                    if ((imported + skipped) % kProgressEvery == 0)
                        *env.err << "Processed " << imported + skipped << " items\n" << std::flush;
                }
            }
        };
        // The next batch is read and decoded while the current one is stored.
        auto readBatch = [&spool] {
            Batch batch;
            std::string_view line;
            while (!batch.full() && spool.next(line)) batch.add(std::string(line));
            return batch;
        };
        auto decodeAsync = [](Batch batch) {
            return std::async(std::launch::async, [batch = std::move(batch)] { return decodeAll(batch.lines()); });
        };
        Batch first = readBatch();
        // A batch that is not full means the stream ended inside it. A stream that ends exactly on
        // a full batch yields one more empty batch, which stores nothing.
        bool more = first.full();
        auto pending = decodeAsync(std::move(first));
        while (more) {
            Batch next = readBatch();
            more = next.full();
            // The previous batch's results are awaited before the next batch is handed off, so at
            // most one decode runs beside the storing.
            auto decoded = pending.get();
            pending = decodeAsync(std::move(next));
            storeAll(decoded);
        }
        storeAll(pending.get());
        if (!check.endSeen) throw PasteError::integrity();
        store.execute("COMMIT");
    } catch (...) {
        try {
            store.execute("ROLLBACK");
        } catch (const std::exception&) {
            // The failure that led here is the one to report.
        }
        // Vault items made by the rolled-back inserts are taken back out of the keychain.
        removeVaultItems(env, vault);
        throw;
    }
    (void)vault.takeCreated();
    *env.out << R"({"imported":)" << imported << R"(,"skipped":)" << skipped << R"(,"boards":)" << boards << "}\n"
             << std::flush;
}

void compareImport(ClipStore& store, const CommandEnvironment& env) {
    // Reads standard input directly, one line at a time, without a spool or threads; every record
    // must match what the store holds.
    LineReader reader(env.input, maxImportLineBytes);
    std::int64_t items = 0, boards = 0;
    bool endSeen = false;
    std::string line;
    while (reader.next(line)) {
        if (endSeen) throw PasteError::invalidImport();
        const ImportRecord record = decode(line);
        if (record.record == "item") {
            if (!record.metadata || !store.matchesImport(*record.metadata, bodyOf(record))) throw PasteError::integrity();
            ++items;
        } else if (record.record == "board") {
            if (!record.board) throw PasteError::integrity();
            // The stored boards are fetched for each board record, and the record must equal one
            // of them.
            const auto stored = store.boards();
            if (std::find(stored.begin(), stored.end(), *record.board) == stored.end()) throw PasteError::integrity();
            ++boards;
        } else if (record.record == "end") {
            if (record.itemCount != items || record.boardCount != boards) throw PasteError::integrity();
            endSeen = true;
        } else {
            throw PasteError::invalidImport();
        }
    }
    // As in the import, a stream without an "end" record fails even when every line matched.
    if (!endSeen) throw PasteError::integrity();
    *env.out << R"({"matchedItems":)" << items << R"(,"matchedBoards":)" << boards
             << R"(,"secretPayloadVerification":"keyed digest without unlocking"})" << '\n'
             << std::flush;
}

}  // namespace quorvel::Commands
