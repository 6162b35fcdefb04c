/*
 * Validates, builds, serialises and compares the shelf hot key. from turns a key event into a
 * shortcut, keeping only allowed modifier bits and a printable-ASCII label; toJson and encoded
 * write the three fields, and decode reads them back through fromJson, turning any JSON failure
 * into nothing.
 */
#include "core/prefs/shelf_shortcut.h"

#include <limits>

#include "core/util/text.h"

namespace quorvel {
namespace {

std::uint32_t unsigned32(const Json::Value& object, std::string_view key) {
    // Range-checked before narrowing: a negative or too large number makes the record unreadable.
    const std::int64_t value = Json::requiredInt64(object, key);
    // Example: -1 and 4294967296 throw, 4294967295 passes.
    if (value < 0 || value > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
        throw Json::Error("JSON key \"" + std::string(key) + "\" does not fit 32 bits without sign");
    }
    return static_cast<std::uint32_t>(value);
}

// Decodes the first scalar of valid UTF-8; nothing on a bad sequence.
std::optional<char32_t> firstScalar(std::string_view text, std::size_t& length) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        length = 1;
        return lead;
    }
    // A continuation byte (0x80 to 0xBF) as lead gives count 0 and is refused, as is a sequence
    // running past the end. The text must not be empty.
    std::size_t count = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (count == 0 || text.size() < count) return std::nullopt;
    // The lead keeps 5, 4 or 3 payload bits. Example: C3 A9 gives 0xC3 & 0x1F = 3, then (3 << 6) |
    // 0x29 = 0xE9.
    char32_t scalar = lead & (0x3F >> (count - 1));
    for (std::size_t i = 1; i < count; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
        scalar = (scalar << 6) | (byte(i) & 0x3F);
    }
    length = count;
    return scalar;
}

bool printableAscii(std::string_view text) {
    while (!text.empty()) {
        std::size_t length = 0;
        auto scalar = firstScalar(text, length);
        // Only U+0020 through U+007E pass.
        if (!scalar || *scalar < 0x20 || *scalar > 0x7E) return false;
        text.remove_prefix(length);
    }
    return true;
}

}  // namespace

bool ShelfShortcut::isValid() const {
    return keyCode < 128 && (modifiers & ~allowedModifiers) == 0 && (modifiers & requiredModifiers) != 0 &&
           !keyLabel.empty() && !Text::exceedsCharacters(keyLabel, maxLabelCharacters);
}

std::optional<ShelfShortcut> ShelfShortcut::from(std::uint16_t keyCode, std::uint32_t modifiers,
                                                 std::optional<std::string_view> characters) {
    if (!characters) return std::nullopt;
    std::string label = Text::upper(*characters);
    // Validity is checked on the caller's characters, printability on the Text::upper result.
    if (!Text::isValidUtf8(*characters) || !printableAscii(label)) return std::nullopt;
    // Modifier bits outside allowedModifiers are dropped rather than refused; isValid still needs
    // a required bit.
    ShelfShortcut shortcut{keyCode, modifiers & allowedModifiers, std::move(label)};
    if (!shortcut.isValid()) return std::nullopt;
    return shortcut;
}

Json::Value ShelfShortcut::toJson() const {
    return Json::Value{{"keyCode", keyCode}, {"modifiers", modifiers}, {"keyLabel", keyLabel}};
}

ShelfShortcut ShelfShortcut::fromJson(const Json::Value& value) {
    if (!value.is_object()) throw Json::Error("shortcut is not a JSON object");
    return ShelfShortcut{unsigned32(value, "keyCode"), unsigned32(value, "modifiers"),
                         Json::required<std::string>(value, "keyLabel")};
}

Bytes ShelfShortcut::encoded() const { return Json::dumpBytes(toJson()); }

std::optional<ShelfShortcut> ShelfShortcut::decode(std::span<const std::uint8_t> bytes) {
    try {
        // Both Json::Error and the library's own exceptions become nothing, so shortcut() falls
        // back to the standard key.
        return fromJson(Json::parse(bytes));
    } catch (const Json::Error&) {
        return std::nullopt;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

bool operator==(const ShelfShortcut& a, const ShelfShortcut& b) {
    // The byte comparison runs first; otherwise labels that are equal after NFC normalisation
    // still match.
    return a.keyCode == b.keyCode && a.modifiers == b.modifiers &&
           (a.keyLabel == b.keyLabel || Text::nfc(a.keyLabel) == Text::nfc(b.keyLabel));
}

}  // namespace quorvel
