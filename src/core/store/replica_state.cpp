// The replica's bookkeeping file beside the library: sealed under the library key, replaced whole.
#include <mutex>

#include "core/crypto/cipher.h"
#include "core/crypto/contexts.h"
#include "core/store/clip_store.h"
#include "core/util/files.h"

namespace quorvel {
namespace {

constexpr std::string_view kStateFileName = "desktop-state.enc";

}  // namespace

std::filesystem::path ClipStore::desktopStatePath() const { return url_.parent_path() / kStateFileName; }

void ClipStore::writeDesktopState(const Json::Value& state) {
    std::lock_guard guard(lock_);
    const Bytes sealed = Cipher::seal(Json::dumpBytes(state), key_, CipherContext::kReplicaStateFile);
    // A reader sees the whole old file or the whole new one, never a mix; the file is 0600 from the start.
    Files::writeAtomic(desktopStatePath(), sealed);
}

std::optional<Json::Value> ClipStore::readDesktopState() {
    std::lock_guard guard(lock_);
    const auto sealed = Files::read(desktopStatePath());
    if (!sealed) return std::nullopt;
    return Json::parse(Cipher::open(*sealed, key_, CipherContext::kReplicaStateFile));
}

}  // namespace quorvel
