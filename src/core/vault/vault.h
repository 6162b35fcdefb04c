#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "core/util/bytes.h"

namespace quorvel {

// The secret store behind protected clip bodies. The clip store talks only to this interface, so a
// demo or test vault can stand in for the keychain. Failures are PasteError.
class Vault {
public:
    virtual ~Vault() = default;

    // Stores bytes under a fresh id. The keychain vault never replaces an existing item (the add
    // fails); the demo vault, which lives only in memory for one demo session, replaces it. A
    // protected item can only be read back after the user proves presence.
    virtual void put(std::span<const std::uint8_t> bytes, const std::string& id, bool isProtected) = 0;

    // Reads the bytes stored under id. With authenticate false nobody is ever asked, so a protected
    // item fails; with authenticate true the user may be asked, blocking the calling thread.
    [[nodiscard]] virtual Bytes get(const std::string& id, bool authenticate) = 0;

    // Deletes an item the store no longer references, so a replaced body leaves nothing behind. An
    // absent item is no failure.
    virtual void remove(const std::string& id) = 0;
};

}  // namespace quorvel
