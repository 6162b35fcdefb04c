/*
 * Each byte becomes two lower-case digits, high nibble first: the byte 0xA5 gives "a5", so the
 * output is twice the input length.
 */
#include "core/util/hex.h"

namespace quorvel::Hex {

std::string lower(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(bytes.size() * 2, '\0');
    char* cursor = out.data();
    for (std::uint8_t byte : bytes) {
        *cursor++ = digits[byte >> 4];
        *cursor++ = digits[byte & 0x0f];
    }
    return out;
}

}  // namespace quorvel::Hex
