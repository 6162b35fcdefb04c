/*
 * Reads one stream line's JSON into an ImportRecord: the record name through Json::required, and
 * the board, metadata, parts and counts through the optional readers with each type's parser.
 */
#include "core/clip/import_record.h"

namespace quorvel {

ImportRecord ImportRecord::fromJson(const Json::Value& json) {
    ImportRecord out;
    out.record = Json::required<std::string>(json, "record");
    out.board = Json::optionalRecord(json, "board", Pinboard::fromJson);
    out.metadata = Json::optionalRecord(json, "metadata", ClipMetadata::fromJson);
    out.parts = Json::optionalRecord(json, "parts", ClipboardPart::listFromJson);
    out.itemCount = Json::optionalInt64(json, "itemCount");
    out.boardCount = Json::optionalInt64(json, "boardCount");
    return out;
}

}  // namespace quorvel
