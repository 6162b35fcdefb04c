#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/clock.h"
#include "core/util/json.h"
#include "core/util/uuid.h"

namespace quorvel {

// Everything a library knows of one clip apart from its body. A new value gets a fresh upper-case
// UUID and the current time; `boardID` is always given by the caller.
struct ClipMetadata {
    std::string id = Uuid::random();
    std::string title{};
    std::string text{};
    // "file", "image", "link", "color" or "text" from the body; "secret" for a protected clip.
    std::string kind = "text";
    std::string source{};
    std::string sourceBundle{};
    double timestamp = Clock::system().nowSeconds();  // seconds since 1970
    std::optional<std::string> boardID{};
    std::int64_t boardOrder = 0;
    bool isSecret = false;
    bool missingPayload = false;
    // Names of the credential fields of a protected clip's text.
    std::optional<std::vector<std::string>> credentialFields{};

    // "api-" and the first 6 bytes of the SHA-256 of `id` in hex: how the command line names a
    // protected clip.
    std::string secretAlias() const { return secretAliasOf(id); }
    static std::string secretAliasOf(std::string_view id);

    Json::Value toJson() const;
    static ClipMetadata fromJson(const Json::Value& json);
    // The same as fromJson(Json::parse(text)), with the same result and errors; the compact sorted-keys
    // form the store writes is read without building a document first (listing a large library opens
    // every row).
    static ClipMetadata fromJsonText(std::span<const std::uint8_t> text);

    friend bool operator==(const ClipMetadata&, const ClipMetadata&) = default;
};

}  // namespace quorvel
