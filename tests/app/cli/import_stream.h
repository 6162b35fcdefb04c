/*
 * Builds the lines of an import stream for tests, each a JSON object ended by a line feed. Item
 * lines carry a clip's metadata and, when given, its payload parts; board lines carry a pinboard;
 * the end line gives the item and board counts. A test joins textItem and boardLine results and
 * finishes with endLine.
 */
#pragma once
#include <optional>
#include <string>

#include "core/clip/clip_metadata.h"
#include "core/clip/clip_payload.h"
#include "core/clip/pinboard.h"
#include "core/util/json.h"

namespace quorvel::testing {

// Lines of an import stream, each with its line feed.
inline std::string itemLine(const ClipMetadata& metadata, const std::optional<ClipPayload>& body) {
    Json::Value line{{"record", "item"}, {"metadata", metadata.toJson()}};
    // Only the "parts" array of the payload's JSON goes into the line; with no body the line holds
    // metadata alone.
    if (body) line["parts"] = body->toJson().at("parts");
    return Json::dump(line) + "\n";
}

// The timestamp defaults to 1'700'000'000 s, so most tests pass only an id, a title and a text.
inline std::string textItem(const std::string& id, const std::string& title, const std::string& text,
                            double timestamp = 1'700'000'000.0) {
    ClipMetadata metadata;
    metadata.id = id;
    metadata.title = title;
    metadata.text = text;
    metadata.source = "テスト";
    metadata.timestamp = timestamp;
    // The payload's text equals metadata.text, so an item's preview and body always agree.
    return itemLine(metadata, ClipPayload::fromText(text));
}

inline std::string boardLine(const std::string& id, const std::string& name, std::int64_t order) {
    return Json::dump(Json::Value{{"record", "board"}, {"board", Pinboard{id, name, order, 1, 0, 0, ""}.toJson()}}) + "\n";
}

inline std::string endLine(std::int64_t items, std::int64_t boards) {
    return Json::dump(Json::Value{{"record", "end"}, {"itemCount", items}, {"boardCount", boards}}) + "\n";
}

// A made-up key of a shape the credential detector knows.
inline const std::string kCredential = "sk-proj-QuorvelTestOnlyValue0123456789abcdefghij";

}  // namespace quorvel::testing
