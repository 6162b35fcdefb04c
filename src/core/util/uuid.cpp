/*
 * Produces random version 4 UUID text from 16 random bytes, unless a ScopedOverride has installed
 * a source, whose ids are returned instead after case folding. The installed source is one
 * function-local object guarded by overrideLock. Each ScopedOverride swaps its source in and, on
 * destruction, puts back whatever it displaced, so nested overrides unwind in reverse order.
 */
#include "core/util/uuid.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string_view>
#include <utility>

#include "core/util/digest.h"
#include "core/util/hex.h"

namespace quorvel::Uuid {
namespace {

std::mutex overrideLock;
std::function<std::string()>& overrideSource() {
    static std::function<std::string()> source;
    return source;
}

std::string generate() {
    Bytes b = Digest::randomBytes(16);
    // Sets the version nibble to 4, and on the next line the top two bits of byte 8 to 10, the
    // variant bits.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
    std::string hex = Hex::lower(b);
    // The 32 hex digits are cut 8-4-4-4-12 and joined by dashes, making the 36 characters.
    return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) + '-' +
           hex.substr(20);
}

}  // namespace

std::string randomLower() {
    {
        std::lock_guard guard(overrideLock);
        if (overrideSource()) {
            // The source runs with overrideLock held, so it must not call random(), randomLower()
            // or construct a ScopedOverride. Its text is only case-folded and never checked.
            std::string id = overrideSource()();
            std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return std::tolower(c); });
            return id;
        }
    }
    return generate();
}

std::string random() {
    std::string id = randomLower();
    std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return std::toupper(c); });
    return id;
}

bool isCanonical(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // Only the four dash positions and hex digits are tested; the version and variant digits
        // are not.
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

ScopedOverride::ScopedOverride(std::function<std::string()> source) {
    std::lock_guard guard(overrideLock);
    previous_ = std::exchange(overrideSource(), std::move(source));
}

ScopedOverride::~ScopedOverride() {
    std::lock_guard guard(overrideLock);
    overrideSource() = std::move(previous_);
}

}  // namespace quorvel::Uuid
