#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/util/error.h"

namespace quorvel::testing {

// The status of the PasteError::keychain that f throws; nothing when f returns. Any other error
// propagates, so the test fails on it with its own message.
template <typename F>
std::optional<std::int32_t> thrownKeychainStatus(F&& f) {
    try {
        f();
    } catch (const PasteError& error) {
        if (error.kind() != PasteError::Kind::keychain) throw;
        return error.status();
    }
    return std::nullopt;
}

// The kind of the PasteError that f throws; nothing when f returns.
template <typename F>
std::optional<PasteError::Kind> thrownKind(F&& f) {
    try {
        f();
    } catch (const PasteError& error) {
        return error.kind();
    }
    return std::nullopt;
}

// The text of the PasteError::storage that f throws; nothing when f returns. Any other error
// propagates.
template <typename F>
std::optional<std::string> thrownStorageText(F&& f) {
    try {
        f();
    } catch (const PasteError& error) {
        if (error.kind() != PasteError::Kind::storage) throw;
        return error.text();
    }
    return std::nullopt;
}

}  // namespace quorvel::testing
