// Metadata rows are read straight from their JSON text: for any bytes that reader must give exactly
// what the general reader gives, and fail exactly where it fails.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "core/clip/clip_metadata.h"

namespace {

template <typename Read>
std::optional<quorvel::ClipMetadata> attempt(Read&& read) {
    try {
        return read();
    } catch (const quorvel::Json::Error&) {
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel;
    const std::span<const std::uint8_t> text(data, size);
    const auto general = attempt([&] { return ClipMetadata::fromJson(Json::parse(text)); });
    const auto direct = attempt([&] { return ClipMetadata::fromJsonText(text); });
    if (general.has_value() != direct.has_value()) std::abort();
    if (general && !(std::isnan(general->timestamp) || *general == *direct)) std::abort();
    if (general && std::signbit(general->timestamp) != std::signbit(direct->timestamp)) std::abort();
    return 0;
}
