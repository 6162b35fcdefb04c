#pragma once
#include <cstdint>
#include <random>
#include <string>

namespace quorvel::bench {

// Text that reads like prose: words from a small vocabulary, so compression and search do about as
// well as on real clips.
class TextMaker {
public:
    explicit TextMaker(std::uint32_t seed = 20240601) : random_(seed) {}
    std::string words(std::size_t bytes) {
        static const char* vocabulary[] = {"the",     "library", "meeting", "notes",  "review", "draft",   "quarterly",
                                           "numbers", "please",  "check",   "update", "server", "release", "customer",
                                           "invoice", "address", "tomorrow", "agenda", "design", "budget", "team"};
        std::string text;
        while (text.size() < bytes) {
            if (!text.empty()) text += ' ';
            text += vocabulary[pick_(random_)];
            if (pick_(random_) == 0) text += std::to_string(random_() % 10'000);
        }
        text.resize(bytes);
        return text;
    }

private:
    std::mt19937 random_;
    std::uniform_int_distribution<std::size_t> pick_{0, 20};
};

}  // namespace quorvel::bench
