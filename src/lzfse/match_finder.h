#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Finds earlier occurrences of the bytes at a position: hash chains over 4-byte prefixes, searched nearest
// first within a window, and a greedy parse with one step of lazy evaluation on top.
namespace quorvel::lzfse::detail {

struct Match {
    std::uint32_t length = 0;
    std::uint32_t distance = 0;
};

struct MatchLimits {
    std::uint32_t maxDistance;
    int maxChain;             // candidates tried per position
    std::uint32_t niceLength;  // a match this long ends the search
};

class MatchFinder {
public:
    static constexpr std::uint32_t kMinLength = 4;
    // Searching stops this many bytes before the end, so word loads need no bounds checks.
    static constexpr std::size_t kTail = 8;

    // Uses tables kept per thread (fresh memory costs more than the search on short inputs), so only one
    // finder may be alive on a thread at a time.
    MatchFinder(std::span<const std::uint8_t> data, MatchLimits limits);
    MatchFinder(const MatchFinder&) = delete;
    MatchFinder& operator=(const MatchFinder&) = delete;

    // The best match at pos (length 0 when none), trying the repeat distance first. pos + kTail <= size.
    Match find(std::size_t pos, std::uint32_t repeat) const;
    // Makes pos a candidate for later positions. pos + kTail <= size.
    void insert(std::size_t pos);

private:
    std::uint32_t hash(std::size_t pos) const;

    std::span<const std::uint8_t> data_;
    MatchLimits limits_;
    int hashShift_;
    std::size_t chainMask_;
    std::uint32_t* head_;   // per hash: latest position + 1, 0 for none
    // Per position (mod window): the previous position + 1 with the same hash. Not cleared between inputs: a
    // slot is only read after its position was inserted.
    std::uint32_t* chain_;
};

// Splits data into literal runs and matches and hands each to sink(literals, literalCount, matchLength,
// distance); the last call carries the trailing literals with matchLength 0. Data must fit 32-bit positions.
template <typename Sink>
void parse(std::span<const std::uint8_t> data, MatchLimits limits, Sink&& sink) {
    const std::size_t n = data.size();
    std::size_t anchor = 0;
    if (n >= MatchFinder::kTail + MatchFinder::kMinLength) {
        MatchFinder finder(data, limits);
        const std::size_t last = n - MatchFinder::kTail;
        std::uint32_t repeat = 0;
        std::size_t pos = 0;
        while (pos <= last) {
            Match match = finder.find(pos, repeat);
            finder.insert(pos);
            if (match.length < MatchFinder::kMinLength) {
                ++pos;
                continue;
            }
            // A longer match one byte on is worth a literal.
            while (pos < last && match.length < limits.niceLength) {
                const Match next = finder.find(pos + 1, repeat);
                if (next.length <= match.length) break;
                match = next;
                finder.insert(++pos);
            }
            sink(data.data() + anchor, pos - anchor, match.length, match.distance);
            repeat = match.distance;
            const std::size_t matchEnd = pos + match.length;
            for (++pos; pos < matchEnd && pos <= last; ++pos) finder.insert(pos);
            pos = matchEnd;
            anchor = pos;
        }
    }
    sink(data.data() + anchor, n - anchor, 0, 0);
}

}  // namespace quorvel::lzfse::detail
