#include "core/clip/protected_cache.h"

#include "core/util/digest.h"

namespace quorvel::ProtectedCache {

bool current(const SyncRecord& before, const std::optional<SyncRecord>& after) {
    return after.has_value() && before.metadata.id == after->metadata.id && before.metadata.isSecret &&
           after->metadata.isSecret && !before.deleted && !after->deleted && before.version == after->version;
}

std::string reference(const SyncRecord& record, std::string_view library, bool local) {
    const Json::Value parts = Json::Value::array({
        local ? "local" : "remote",
        local ? std::string() : std::string(library),
        record.metadata.id,
        std::to_string(record.version.wall),
        std::to_string(record.version.counter),
        record.version.node,
    });
    // Replacing invalid UTF-8 keeps this total; names only need to be stable.
    const std::string text = parts.dump(-1, ' ', false, Json::Value::error_handler_t::replace);
    return "vault-v2-" + Digest::sha256Hex(asBytes(text));
}

}  // namespace quorvel::ProtectedCache
