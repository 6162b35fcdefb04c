#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/clip/clip_metadata.h"
#include "core/clip/clip_payload.h"
#include "core/clip/pinboard.h"
#include "core/util/json.h"

namespace quorvel {

// One line of the import and comparison stream: a "board", an "item" or the closing "end" with the
// counts. Read only; whether the stream as a whole is well formed is the reader's business.
struct ImportRecord {
    std::string record;
    std::optional<Pinboard> board;
    std::optional<ClipMetadata> metadata;
    std::optional<std::vector<ClipboardPart>> parts;  // the body of an item, when it has one
    std::optional<std::int64_t> itemCount;
    std::optional<std::int64_t> boardCount;

    static ImportRecord fromJson(const Json::Value& json);
};

}  // namespace quorvel
