#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "lzfse/lzfse.h"

namespace quorvel::lzfse::detail {

struct Triple {
    std::uint32_t l;  // literals
    std::uint32_t m;  // match length
    std::uint32_t d;  // distance as stored: 0 repeats the previous one
};

// Appends a "bvx-" block holding data (at most 4 GiB - 1 bytes).
void appendRawBlock(std::span<const std::uint8_t> data, Bytes& out);

// Appends one "bvx2" block that stores exactly these literals (padded with zeros to a multiple of 4) and
// triples, whatever they mean. Within the format's limits: at most 40000 literals and 10000 triples,
// L <= 315, M <= 2359, D <= 262139.
void appendLzfseBlock(std::span<const std::uint8_t> literals, std::span<const Triple> triples,
                      std::uint32_t decodedSize, Bytes& out);

// Collects literal runs and matches into LZFSE blocks and appends each full block to the stream, as "bvx2", or
// as "bvx-" when that is smaller.
class LzfseBlockWriter {
public:
    explicit LzfseBlockWriter(Bytes& out);

    // `length` literals at `at`, then a match of matchLength bytes at distance (none when matchLength is 0).
    // Successive calls must cover the input without gaps.
    void add(const std::uint8_t* at, std::size_t length, std::size_t matchLength, std::uint32_t distance);
    // Writes the block in progress.
    void finish();

private:
    void push(const std::uint8_t* at, std::uint32_t l, std::uint32_t m, std::uint32_t d);
    void writeBlock();

    Bytes& out_;
    std::vector<std::uint8_t> literals_;
    std::vector<Triple> triples_;  // d: the real distance, 0 for a literal-only triple
    const std::uint8_t* blockStart_ = nullptr;
    std::size_t decodedSize_ = 0;
};

}  // namespace quorvel::lzfse::detail
