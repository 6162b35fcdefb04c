/*
 * Converts between bytes and standard padded Base64 text. encode maps each group of three bytes to
 * four alphabet characters and pads the last group. decode maps characters back through kReverse,
 * a 256-entry table built at compile time from the same alphabet, and refuses any input that
 * encode could not have produced.
 */
#include "core/util/base64.h"

#include <array>

namespace quorvel::Base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> makeReverse() {
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    // Every byte outside the alphabet, including '=', stays -1, which decode treats as invalid.
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}
constexpr auto kReverse = makeReverse();

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Reserves four characters for each started group of three bytes, so 4 bytes reserve 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // Handles one or two leftover bytes: "Ma" gives v = 0x4D6100 and writes "TWE=", while a
        // single byte writes two characters and "==".
        std::uint32_t v = bytes[i] << 16;
        if (rest == 2) v |= bytes[i + 1] << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<Bytes> decode(std::string_view text) {
    // Padding is required, so the length must be a multiple of 4; empty text decodes to no bytes.
    if (text.size() % 4 != 0) return std::nullopt;
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int pad = 0;
        if (last) {
            // '=' is taken as padding only in the last one or two places of the last group;
            // anywhere else kReverse refuses it.
            if (text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
        }
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            // Each padding place adds six zero bits so the three bytes stay aligned.
            if (k >= 4 - pad) {
                v <<= 6;
                continue;
            }
            std::int8_t d = kReverse[static_cast<unsigned char>(text[i + k])];
            if (d < 0) return std::nullopt;
            v = (v << 6) | static_cast<std::uint32_t>(d);
        }
        // Non-canonical encodings (stray bits under the padding) are refused.
        if (pad == 2 && (v & 0xffff) != 0) return std::nullopt;
        // With one pad the low 8 bits must be zero: "TWF=" leaves bits of F there and is refused.
        if (pad == 1 && (v & 0xff) != 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        // Two pads give one byte, one pad gives two, and no pad gives three.
        if (pad < 2) out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xff));
        if (pad < 1) out.push_back(static_cast<std::uint8_t>(v & 0xff));
    }
    return out;
}

}  // namespace quorvel::Base64
