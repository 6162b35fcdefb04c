#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/util/bytes.h"
#include "core/util/json.h"

namespace quorvel {

// The global hot key that shows the shelf. Key codes and modifier bits are kept in the system's own
// numbering (the position-based virtual key codes and the hot-key modifier mask); the X11 layer maps them.
struct ShelfShortcut {
    static constexpr std::uint32_t command = 0x100;
    static constexpr std::uint32_t shift = 0x200;
    static constexpr std::uint32_t option = 0x800;
    static constexpr std::uint32_t control = 0x1000;
    // Every bit a valid value may carry, and the bits of which it needs at least one.
    static constexpr std::uint32_t allowedModifiers = command | shift | option | control;
    static constexpr std::uint32_t requiredModifiers = command | option | control;
    static constexpr std::size_t maxLabelCharacters = 8;

    std::uint32_t keyCode = 0;
    std::uint32_t modifiers = 0;
    std::string keyLabel;

    // The V key of the ANSI layout with command and shift.
    static const ShelfShortcut standard;

    bool isValid() const;

    // A shortcut from a pressed key: its virtual key code, its modifier mask (other bits are dropped)
    // and the characters it types ignoring modifiers. Nothing when there are no characters, when their
    // upper-case form is not printable ASCII, or when the result is not valid.
    static std::optional<ShelfShortcut> from(std::uint16_t keyCode, std::uint32_t modifiers,
                                             std::optional<std::string_view> characters);

    // The stored form: {"keyCode", "modifiers", "keyLabel"}, every member required, numbers unsigned 32-bit.
    Json::Value toJson() const;
    static ShelfShortcut fromJson(const Json::Value& value);  // throws Json::Error
    Bytes encoded() const;
    static std::optional<ShelfShortcut> decode(std::span<const std::uint8_t> bytes);

    // Labels compare as Unicode text: canonically equivalent labels are equal.
    friend bool operator==(const ShelfShortcut& a, const ShelfShortcut& b);
};

inline const ShelfShortcut ShelfShortcut::standard{9, ShelfShortcut::command | ShelfShortcut::shift, "V"};

}  // namespace quorvel
