/*
 * Provides shared helpers for the LZFSE tests. They find and read the test data files, list the
 * inputs that have a reference stream, and convert between byte vectors, text and hex. They also
 * read a block magic at an offset and make reproducible pseudo-random bytes. All are header-only
 * inline functions in the tests' own namespace. readFile and referenceInputs depend on the data
 * directory returned by lzfseDataDir.
 */
#pragma once
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "lzfse/lzfse.h"
#include "support/temp_dir.h"

namespace quorvel::lzfse::testing {

inline std::filesystem::path lzfseDataDir() { return quorvel::testing::testdataDir() / "lzfse"; }

// Reads the whole file in binary mode and throws std::runtime_error if it cannot be opened, so a
// missing data file fails the test loudly instead of giving empty input.
inline Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Names of the inputs that have a reference stream beside them ("NAME" for "NAME.lzfse").
inline std::vector<std::string> referenceInputs() {
    std::vector<std::string> names;
    // The stem of "x.txt.lzfse" is "x.txt", which is the name of the plain input.
    for (const auto& entry : std::filesystem::directory_iterator(lzfseDataDir()))
        if (entry.path().extension() == ".lzfse") names.push_back(entry.path().stem().string());
    // directory_iterator order is unspecified, so sorting keeps the test order the same on every
    // run.
    std::sort(names.begin(), names.end());
    return names;
}

// Spaces are skipped and letters match in either case through `| 0x20`. Two digits make one byte,
// for example "a1" gives 161. A trailing unpaired digit is dropped.
inline Bytes fromHex(std::string_view hex) {
    Bytes out;
    int pending = -1;
    for (char c : hex) {
        if (c == ' ') continue;
        const int v = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        if (pending < 0) {
            pending = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(pending << 4 | v));
            pending = -1;
        }
    }
    return out;
}

inline std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Returns a view over the string's own storage, so the string must outlive the span.
inline std::span<const std::uint8_t> bytesOf(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Copies the four bytes at `offset`; the caller must ensure `offset + 4` is within the stream.
inline std::string magicOf(const Bytes& stream, std::size_t offset = 0) {
    return std::string(stream.begin() + static_cast<std::ptrdiff_t>(offset),
                       stream.begin() + static_cast<std::ptrdiff_t>(offset + 4));
}

// Deterministic pseudo-random bytes (xorshift), so failures reproduce.
inline Bytes noise(std::size_t n, std::uint64_t seed) {
    // Each byte takes bits 24..31 of a 64-bit xorshift state advanced by shifts of 13, 7 and 17.
    Bytes out(n);
    // The `+ 1` means seed 0 still starts from a nonzero state.
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return out;
}

}  // namespace quorvel::lzfse::testing
