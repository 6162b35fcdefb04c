#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "core/sync/sync_version.h"
#include "core/util/json.h"
#include "core/util/uuid.h"

namespace quorvel {

// A named, coloured, ordered group of clips with its own sync version. The name "API" (in any case,
// trimmed) is reserved for the vault board.
struct Pinboard {
    std::string id = Uuid::random();
    std::string name{};
    std::int64_t order = 0;
    std::int64_t color = 0;  // index into the application's board palette
    std::int64_t wall = 0;
    std::int64_t counter = 0;
    std::string node{};

    // The board's sync version; an empty node reads as "legacy".
    SyncVersion version() const;
    void setVersion(const SyncVersion& version);

    bool isProtected() const { return isProtectedName(name); }
    static bool isProtectedName(std::string_view name);
    // The trimmed name, or PasteError::storage "blank_board_name", "invalid_import" (over 100
    // characters) or "protected_board".
    static std::string validatedName(std::string_view name);

    // All seven keys are written; only "id" and "name" are required when reading.
    Json::Value toJson() const;
    static Pinboard fromJson(const Json::Value& json);

    friend bool operator==(const Pinboard&, const Pinboard&) = default;
};

}  // namespace quorvel
