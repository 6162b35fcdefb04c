// The library summary a paired device compares with its own.
#include <mutex>

#include "core/store/clip_store.h"

namespace quorvel {

LibrarySummary ClipStore::librarySummary() {
    std::lock_guard guard(lock_);
    // Both lists come from one savepoint, and so from one state of the file.
    return transaction([&] { return LibrarySummary(list(false), boards(), clock_); });
}

}  // namespace quorvel
