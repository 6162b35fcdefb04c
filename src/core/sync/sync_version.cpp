#include "core/sync/sync_version.h"

#include <limits>

#include "core/util/clock.h"
#include "core/util/error.h"
#include "core/util/text.h"

namespace quorvel {
namespace {

bool isAscii(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

// Byte order of UTF-8 is scalar-value order, so composing both sides first makes canonically
// equivalent nodes compare equal.
std::strong_ordering compareNodes(std::string_view a, std::string_view b) {
    if (isAscii(a) && isAscii(b)) return a.compare(b) <=> 0;
    return Text::nfc(a).compare(Text::nfc(b)) <=> 0;
}

}  // namespace

SyncVersion SyncVersion::next(std::string_view writer, std::int64_t now) const {
    constexpr auto maxValue = std::numeric_limits<std::int64_t>::max();
    if (now > wall) return {now, 0, std::string(writer)};
    if (counter < maxValue) return {wall, counter + 1, std::string(writer)};
    // The counter is exhausted (only a damaged store or peer gets here): step the wall instead.
    if (wall < maxValue) return {wall + 1, 0, std::string(writer)};
    throw PasteError::integrity();
}

SyncVersion SyncVersion::next(std::string_view writer) const { return next(writer, Clock::system().nowMillis()); }

Json::Value SyncVersion::toJson() const {
    return Json::Value{{"wall", wall}, {"counter", counter}, {"node", node}};
}

SyncVersion SyncVersion::fromJson(const Json::Value& json) {
    return {Json::requiredInt64(json, "wall"), Json::requiredInt64(json, "counter"),
            Json::required<std::string>(json, "node")};
}

std::strong_ordering operator<=>(const SyncVersion& a, const SyncVersion& b) {
    if (auto c = a.wall <=> b.wall; c != 0) return c;
    if (auto c = a.counter <=> b.counter; c != 0) return c;
    return compareNodes(a.node, b.node);
}

bool operator==(const SyncVersion& a, const SyncVersion& b) { return (a <=> b) == 0; }

}  // namespace quorvel
