#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel::testing {

// `piece` written `count` times: texts of an exact length in characters for limit tests.
inline std::string repeat(std::string_view piece, std::size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

// One character made of several code points, joined by U+200D (a format character).
inline const std::string kFamilyEmoji = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
// One character made of two regional indicators, without any format character.
inline const std::string kFlagEmoji = "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5";

}  // namespace quorvel::testing
