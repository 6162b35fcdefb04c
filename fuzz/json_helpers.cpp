// JSON texts come from peers and files: parsing must refuse malformed or deep input with Json::Error,
// and the record helpers must refuse wrong types the same way, never crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/util/base64.h"
#include "core/util/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel;
    Json::Value value;
    try {
        value = Json::parse(std::span<const std::uint8_t>(data, size));
    } catch (const Json::Error&) {
        return 0;
    }
    // Whatever parsed must be written back and parse to the same value.
    const std::string text = Json::dump(value);
    if (Json::parse(text, 1000) != value) std::abort();
    if (!value.is_object()) return 0;
    for (const auto& [key, item] : value.items()) {
        try {
            (void)Json::required<std::string>(value, key);
            (void)Json::optional<std::int64_t>(value, key);
        } catch (const Json::Error&) {
        }
        try {
            const auto bytes = Json::optionalBytes(value, key);
            if (bytes && Base64::encode(*bytes) != item.get<std::string>()) std::abort();
        } catch (const Json::Error&) {
        }
    }
    return 0;
}
