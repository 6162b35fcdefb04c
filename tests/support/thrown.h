#pragma once
#include <cstdint>
#include <optional>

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

}  // namespace quorvel::testing
