#include "core/clip/pinboard.h"

#include "core/util/error.h"
#include "core/util/text.h"

namespace quorvel {

SyncVersion Pinboard::version() const { return {wall, counter, node.empty() ? std::string("legacy") : node}; }

void Pinboard::setVersion(const SyncVersion& version) {
    wall = version.wall;
    counter = version.counter;
    node = version.node;
}

bool Pinboard::isProtectedName(std::string_view name) { return Text::upper(Text::trim(name)) == "API"; }

std::string Pinboard::validatedName(std::string_view name) {
    std::string trimmed = Text::trim(name);
    if (trimmed.empty()) throw PasteError::storage("blank_board_name");
    if (Text::exceedsCharacters(trimmed, 100)) throw PasteError::storage("invalid_import");
    if (Text::upper(trimmed) == "API") throw PasteError::storage("protected_board");
    return trimmed;
}

Json::Value Pinboard::toJson() const {
    return Json::Value{{"id", id},       {"name", name}, {"order", order}, {"color", color},
                       {"wall", wall},   {"counter", counter}, {"node", node}};
}

Pinboard Pinboard::fromJson(const Json::Value& json) {
    return Pinboard{
        .id = Json::required<std::string>(json, "id"),
        .name = Json::required<std::string>(json, "name"),
        .order = Json::optionalInt64(json, "order").value_or(0),
        .color = Json::optionalInt64(json, "color").value_or(0),
        .wall = Json::optionalInt64(json, "wall").value_or(0),
        .counter = Json::optionalInt64(json, "counter").value_or(0),
        .node = Json::optional<std::string>(json, "node").value_or(""),
    };
}

}  // namespace quorvel
