#pragma once
#include <cstddef>
#include <functional>
#include <string_view>

namespace quorvel {

// A hash for maps keyed by std::string that are looked up with a view (with std::equal_to<>), so a
// lookup needs no string of its own.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

}  // namespace quorvel
