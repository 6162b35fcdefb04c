#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvel {

// What a request frame says about who sent it: enough to authorise it and to answer a refusal.
struct RequestCredentials {
    std::int64_t version = 0;
    std::string peerID;
    std::string token;
    // Absent when longer than the screen keeps: a refusal then cannot echo it.
    std::optional<std::string> requestID;
    // peerID or token was longer than the screen keeps; no device has such credentials.
    bool overLong = false;

    bool operator==(const RequestCredentials&) const = default;
};

// One streaming pass over a request body, fed as its bytes arrive, before anything is decoded: checks that
// the body is one JSON object nested at most RequestDecoder::maxDepth deep (the same JSON the decoder
// accepts) and keeps only the top-level "version", "requestID", "peerID" and "token", each bounded. A
// stranger's frame thus costs no memory beyond its bytes and no time beyond this pass.
//
// Not thread-safe; one screen per frame.
class RequestScreen {
public:
    // The longest requestID, peerID or token kept, in bytes of UTF-8.
    static constexpr std::size_t maxKeptBytes = 1024;

    // False once the bytes so far cannot begin one JSON object within the nesting limit; the screen then
    // stays refused.
    bool feed(std::span<const std::uint8_t> bytes) noexcept;
    // After the whole body: its credentials, or nothing when it is not one complete JSON object whose
    // "version" is a 64-bit integer and whose "requestID", "peerID" and "token" are texts.
    std::optional<RequestCredentials> finish() const;

private:
    enum class State : std::uint8_t {
        start, bom1, bom2, value, firstKeyOrEnd, key, colon, firstValueOrEnd, afterValue, done, ignoring,
        string, escape, unicode, lowBackslash, lowU, utf8, literal,
        numberMinus, numberZero, numberInt, numberDot, numberFraction, numberExponent, numberExponentSign,
        numberExponentDigits, refused
    };
    enum class Field : std::uint8_t { none, version, requestID, peerID, token };
    enum class Seen : std::uint8_t { absent, good, wrongType };
    static constexpr std::size_t fieldCount = 5;

    bool step(std::uint8_t byte) noexcept;
    bool beginValue(std::uint8_t byte) noexcept;
    bool endValue() noexcept;
    bool endString() noexcept;
    bool endNumber() noexcept;
    void keep(std::uint8_t byte) noexcept;
    void keepCodePoint(std::uint32_t point) noexcept;
    bool push(bool isObject) noexcept;

    // A text of at most maxKeptBytes held in place: feeding never allocates, so a stranger's frame
    // cannot fail it for want of memory.
    struct Kept {
        std::array<char, maxKeptBytes> bytes{};
        std::size_t size = 0;
        std::string_view view() const noexcept { return {bytes.data(), size}; }
        void assign(std::string_view text) noexcept {
            std::copy(text.begin(), text.end(), bytes.begin());
            size = text.size();
        }
    };

    State state_ = State::start;
    // Containers from the outside in; true for an object.
    std::array<bool, 33> stack_{};
    std::size_t depth_ = 0;
    bool stringIsKey_ = false;
    // The text of a top-level key, or of the value of a kept field, while it is read.
    Kept capture_;
    bool capturing_ = false;
    bool captureOverflow_ = false;
    Field pending_ = Field::none;  // the kept field whose value comes next
    Field current_ = Field::none;  // the kept field whose value is being read
    std::array<Seen, fieldCount> seen_{};
    std::array<bool, fieldCount> overflow_{};
    std::int64_t version_ = 0;
    Kept requestID_, peerID_, token_;
    // Inside escapes, UTF-8 sequences and literals.
    std::uint32_t unit_ = 0;
    std::uint32_t high_ = 0;
    int hexLeft_ = 0;
    int utf8Left_ = 0;
    std::uint8_t nextLow_ = 0x80, nextHigh_ = 0xBF;
    const char* literal_ = nullptr;
    bool numberIsInteger_ = true;
};

}  // namespace quorvel
