#pragma once
#include <cstdint>
#include <random>
#include <string>

#include "prose.h"

namespace quorvel::bench {

// Prose texts from one seeded generator, the same run after run.
class TextMaker {
public:
    explicit TextMaker(std::uint32_t seed = 20240601) : random_(seed) {}
    std::string words(std::size_t bytes) { return bench::words(random_, bytes); }

private:
    std::mt19937 random_;
};

}  // namespace quorvel::bench
