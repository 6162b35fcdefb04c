#pragma once
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace quorvel {

// The system's own failures. `storage` carries a Japanese sentence or a short code for programs and
// peers; `keychain` carries a keychain status unchanged. what() is the user-facing description.
class PasteError : public std::exception {
public:
    enum class Kind { storage, keychain, missingPayload, secretLocked, invalidImport, integrity };

    static PasteError storage(std::string text) { return PasteError(Kind::storage, std::move(text), 0); }
    static PasteError keychain(std::int32_t status) { return PasteError(Kind::keychain, {}, status); }
    static PasteError missingPayload() { return PasteError(Kind::missingPayload, {}, 0); }
    static PasteError secretLocked() { return PasteError(Kind::secretLocked, {}, 0); }
    static PasteError invalidImport() { return PasteError(Kind::invalidImport, {}, 0); }
    static PasteError integrity() { return PasteError(Kind::integrity, {}, 0); }

    Kind kind() const noexcept { return kind_; }
    // The storage text; empty for the other cases.
    const std::string& text() const noexcept { return text_; }
    // The keychain status; 0 for the other cases.
    std::int32_t status() const noexcept { return status_; }

    bool isStorage(std::string_view code) const noexcept { return kind_ == Kind::storage && text_ == code; }
    bool isKeychain(std::int32_t status) const noexcept { return kind_ == Kind::keychain && status_ == status; }

    const std::string& errorDescription() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const PasteError& a, const PasteError& b) noexcept {
        return a.kind_ == b.kind_ && a.text_ == b.text_ && a.status_ == b.status_;
    }

private:
    PasteError(Kind kind, std::string text, std::int32_t status);

    Kind kind_;
    std::string text_;
    std::int32_t status_;
    std::string description_;
};

}  // namespace quorvel
