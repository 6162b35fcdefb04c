// The library's name dictionary file beside the database.
#include <mutex>
#include <system_error>

#include "core/crypto/cipher.h"
#include "core/crypto/contexts.h"
#include "core/store/clip_store.h"
#include "core/util/files.h"
#include "core/util/json.h"

namespace quorvel {

// The file sits in the same folder as the database file url_ names, under a fixed name.
std::filesystem::path ClipStore::nameDictionaryPath() const { return url_.parent_path() / "name-dictionary.enc"; }

// Returns nullopt only when Files::read finds nothing. Otherwise the bytes are opened with key_
// under the dictionary-file context and parsed as JSON.
std::optional<NameDictionary> ClipStore::storedNameDictionary() const {
    const std::optional<Bytes> sealed = Files::read(nameDictionaryPath());
    if (!sealed) return std::nullopt;
    const Bytes json = Cipher::open(*sealed, key_, CipherContext::kDictionaryFile);
    return NameDictionary::fromJson(Json::parse(json));
}

// Seals with the same key and context that storedNameDictionary opens with, so the two must change
// together.
void ClipStore::writeNameDictionary(const NameDictionary& dictionary) const {
    const Bytes sealed = Cipher::seal(Json::dumpBytes(dictionary.toJson()), key_, CipherContext::kDictionaryFile);
    Files::writeAtomic(nameDictionaryPath(), sealed);
}

// dictionaryLock_ keeps this read from interleaving with a save or merge on this store. A missing
// file gives an empty dictionary.
NameDictionary ClipStore::loadNameDictionary() {
    std::lock_guard guard(dictionaryLock_);
    std::optional<NameDictionary> stored = storedNameDictionary();
    return stored ? std::move(*stored) : NameDictionary();
}

// The caller's dictionary is merged with the one on disk rather than replacing it. The file is
// rewritten only when that merge changed something.
NameDictionary ClipStore::saveNameDictionary(const NameDictionary& dictionary) {
    std::lock_guard guard(dictionaryLock_);
    const std::optional<NameDictionary> stored = storedNameDictionary();
    NameDictionary result = dictionary;
    if (stored) {
        // The file's own state was accepted when it was written, so its size is no reason to refuse it.
        result.mergeStoredSnapshot(stored->sharingSnapshot(), clock_);
        if (result == *stored) return result;
    }
    writeNameDictionary(result);
    return result;
}

// Any filesystem error, a missing file included, gives nullopt rather than an exception.
std::optional<std::filesystem::file_time_type> ClipStore::nameDictionaryStamp() const {
    std::error_code error;
    const auto time = std::filesystem::last_write_time(nameDictionaryPath(), error);
    if (error) return std::nullopt;
    return time;
}

std::optional<Files::Stamp> ClipStore::nameDictionaryFileStamp() const { return Files::stamp(nameDictionaryPath()); }

// Received changes go on top of the stored dictionary, then the stored snapshot is merged back.
// The flag reports whether the file was rewritten.
ClipStore::SharedDictionaryChanges ClipStore::mergeSharedDictionaryChanges(const SharedDictionary& received) {
    std::lock_guard guard(dictionaryLock_);
    const std::optional<NameDictionary> stored = storedNameDictionary();
    NameDictionary merged = stored ? *stored : NameDictionary();
    merged.mergeShared(received, clock_);
    if (stored) {
        merged.mergeStoredSnapshot(stored->sharingSnapshot(), clock_);
        if (merged == *stored) return {stored->sharingSnapshot(), false};
    }
    writeNameDictionary(merged);
    return {merged.sharingSnapshot(), true};
}

// Keeps only the resulting shared snapshot and drops the changed flag.
SharedDictionary ClipStore::mergeSharedDictionary(const SharedDictionary& received) {
    return mergeSharedDictionaryChanges(received).shared;
}

}  // namespace quorvel
