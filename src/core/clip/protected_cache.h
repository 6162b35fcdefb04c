#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/sync/sync_record.h"

// Rules for protected bodies read while the user authenticates.
namespace quorvel::ProtectedCache {

// Whether the record read again after an authentication prompt is still the protected, live record
// of the same version that was read before it.
bool current(const SyncRecord& before, const std::optional<SyncRecord>& after);

// "vault-v2-" and the SHA-256 hex of the compact JSON array ["local"|"remote", library (empty when
// local), id, wall, counter, node]: a stable keychain name for a cached copy of one version.
std::string reference(const SyncRecord& record, std::string_view library, bool local);

}  // namespace quorvel::ProtectedCache
