#pragma once
#include <cstddef>
#include <random>
#include <span>
#include <string>

namespace quorvel::bench {

// Text that reads like prose: words from a small vocabulary, now and then a number, cut to `bytes`;
// compression and search do about as well on it as on real clips.
inline constexpr const char* kVocabulary[] = {"the",     "library", "meeting", "notes",  "review", "draft",   "quarterly",
                                              "numbers", "please",  "check",   "update", "server", "release", "customer",
                                              "invoice", "address", "tomorrow", "agenda", "design", "budget", "team"};

inline std::string words(std::mt19937& random, std::size_t bytes,
                         std::span<const char* const> vocabulary = kVocabulary) {
    std::uniform_int_distribution<std::size_t> pick(0, vocabulary.size() - 1);
    std::string text;
    while (text.size() < bytes) {
        if (!text.empty()) text += ' ';
        text += vocabulary[pick(random)];
        if (pick(random) == 0) text += std::to_string(random() % 10'000);
    }
    text.resize(bytes);
    return text;
}

}  // namespace quorvel::bench
