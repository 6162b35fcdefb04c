/*
 * A byte-at-a-time JSON state machine that checks a request body against the grammar the decoder
 * accepts and copies the top-level credential fields into fixed buffers. feed drives step for each
 * byte. step dispatches on state_, hands value starts to beginValue and completions to endValue,
 * endString and endNumber. Those record each field's outcome in seen_, overflow_ and the Kept
 * buffers, while keep appends bytes to capture_ only when capturing_ is set. finish reads the
 * recorded fields once the outermost object has closed.
 */
#include "core/host/request_screen.h"

#include <charconv>
#include <string_view>

#include "core/host/request_decoder.h"

namespace quorvel {
namespace {

// push refuses at depth maxDepth, so depth_ never exceeds maxDepth and stack_ needs maxDepth
// slots; this ties that bound to the array's 33.
static_assert(RequestDecoder::maxDepth < 33, "the screen's container stack is too small");

constexpr bool isSpace(std::uint8_t byte) { return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r'; }
constexpr bool isDigit(std::uint8_t byte) { return byte >= '0' && byte <= '9'; }

// Bytes that stand for themselves inside a JSON string.
constexpr std::array<bool, 256> plainTable = [] {
    // Every entry starts false, so control bytes, quote, backslash and all bytes from 0x80 still
    // go through step, which validates UTF-8 and escapes.
    std::array<bool, 256> table{};
    for (int byte = 0x20; byte < 0x80; ++byte) table[byte] = byte != '"' && byte != '\\';
    return table;
}();

// Answers -1 for a non-hex byte, which the unicode state refuses.
int hexValue(std::uint8_t byte) {
    if (byte >= '0' && byte <= '9') return byte - '0';
    if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
    if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
    return -1;
}

}  // namespace

bool RequestScreen::feed(std::span<const std::uint8_t> bytes) noexcept {
    const std::uint8_t* at = bytes.data();
    const std::uint8_t* const end = at + bytes.size();
    while (at < end) {
        if (state_ == State::ignoring) break;
        // Plain bytes of a string that is not kept need no checking or copying, so whole runs are
        // skipped; the scan stops at the first byte that step must see.
        if (state_ == State::string && !capturing_) {
            while (at < end && plainTable[*at]) ++at;
            if (at == end) break;
        }
        // A refused byte makes the state sticky: every later step returns false, so later feeds
        // fail at once.
        if (!step(*at++)) {
            state_ = State::refused;
            return false;
        }
    }
    return state_ != State::refused;
}

std::optional<RequestCredentials> RequestScreen::finish() const {
    // Both done and ignoring mean the outermost object has closed; a body cut short anywhere else
    // yields nothing.
    if (state_ != State::done && state_ != State::ignoring) return std::nullopt;
    for (Field field : {Field::version, Field::requestID, Field::peerID, Field::token}) {
        // A repeated key is read again, so its last occurrence decides whether the field counts as
        // good or wrongType.
        if (seen_[static_cast<std::size_t>(field)] != Seen::good) return std::nullopt;
    }
    RequestCredentials credentials;
    credentials.version = version_;
    credentials.peerID = peerID_.view();
    credentials.token = token_.view();
    // An overlong peerID or token was stored empty by endString, so only the overLong flag marks
    // it; an overlong requestID is left absent.
    if (!overflow_[static_cast<std::size_t>(Field::requestID)]) {
        credentials.requestID = std::string(requestID_.view());
    }
    credentials.overLong = overflow_[static_cast<std::size_t>(Field::peerID)] || overflow_[static_cast<std::size_t>(Field::token)];
    return credentials;
}

// Example for {"version":1}. '{' pushes an object. The key is captured at depth 1 and sets
// pending_ to version. '1' is captured as a number. '}' ends the number through endNumber, is then
// stepped again in afterValue, drops depth_ to 0 and reaches done.
bool RequestScreen::step(std::uint8_t byte) noexcept {
    switch (state_) {
    case State::start:
        // A byte-order mark is accepted only at the very start and only as the exact three bytes
        // EF BB BF.
        if (byte == 0xEF) {
            state_ = State::bom1;
            return true;
        }
        state_ = State::value;
        // No mark, so the same byte is handled again as the start of the value.
        return step(byte);
    case State::bom1:
        state_ = State::bom2;
        return byte == 0xBB;
    case State::bom2:
        state_ = State::value;
        return byte == 0xBF;
    case State::value:
        return isSpace(byte) || beginValue(byte);
    case State::firstKeyOrEnd:
    case State::key:
        if (isSpace(byte)) return true;
        // Only an empty object may close right after '{'; in the key state, reached after a comma,
        // '}' is refused, so a trailing comma fails.
        if (byte == '}' && state_ == State::firstKeyOrEnd) {
            --depth_;
            return endValue();
        }
        if (byte != '"') return false;
        stringIsKey_ = true;
        // Only keys of the outermost object are captured, so a nested "token" key never selects a
        // field.
        capturing_ = depth_ == 1;
        capture_.size = 0;
        captureOverflow_ = false;
        state_ = State::string;
        return true;
    case State::colon:
        if (isSpace(byte)) return true;
        state_ = State::value;
        return byte == ':';
    case State::firstValueOrEnd:
        if (isSpace(byte)) return true;
        if (byte == ']') {
            --depth_;
            return endValue();
        }
        return beginValue(byte);
    case State::afterValue: {
        if (isSpace(byte)) return true;
        // afterValue is set only while depth_ is above 0, so the innermost container's kind is
        // always on the stack.
        const bool inObject = stack_[depth_ - 1];
        if (byte == ',') {
            state_ = inObject ? State::key : State::value;
            return true;
        }
        if (byte != (inObject ? '}' : ']')) return false;
        --depth_;
        return endValue();
    }
    case State::done:
        // The decoder reads a NUL byte as the end of its input, whatever follows.
        if (byte == 0) state_ = State::ignoring;
        return isSpace(byte) || byte == 0;
    case State::ignoring:
        return true;
    case State::string:
        if (byte == '"') return endString();
        if (byte == '\\') {
            state_ = State::escape;
            return true;
        }
        // Raw control bytes inside a string are refused; they must be escaped.
        if (byte < 0x20) return false;
        keep(byte);
        if (byte < 0x80) return true;
        // The well-formed UTF-8 sequences, as the decoder checks them.
        nextLow_ = 0x80;
        nextHigh_ = 0xBF;
        if (byte >= 0xC2 && byte <= 0xDF) {
            utf8Left_ = 1;
        } else if (byte == 0xE0) {
            // After E0 the next byte must be at least A0, refusing overlong three-byte forms.
            utf8Left_ = 2, nextLow_ = 0xA0;
        } else if ((byte >= 0xE1 && byte <= 0xEC) || byte == 0xEE || byte == 0xEF) {
            utf8Left_ = 2;
        } else if (byte == 0xED) {
            // After ED the next byte is capped at 9F, which keeps the UTF-16 surrogate range out.
            utf8Left_ = 2, nextHigh_ = 0x9F;
        } else if (byte == 0xF0) {
            // After F0 the next byte must be at least 90, refusing overlong four-byte forms.
            utf8Left_ = 3, nextLow_ = 0x90;
        } else if (byte >= 0xF1 && byte <= 0xF3) {
            utf8Left_ = 3;
        } else if (byte == 0xF4) {
            // After F4 the next byte is capped at 8F, keeping code points at or below U+10FFFF.
            utf8Left_ = 3, nextHigh_ = 0x8F;
        } else {
            return false;
        }
        state_ = State::utf8;
        return true;
    case State::utf8:
        if (byte < nextLow_ || byte > nextHigh_) return false;
        keep(byte);
        // Only the first continuation byte has narrowed bounds; the rest take the full 80 to BF
        // range.
        nextLow_ = 0x80;
        nextHigh_ = 0xBF;
        if (--utf8Left_ == 0) state_ = State::string;
        return true;
    case State::escape: {
        state_ = State::string;
        switch (byte) {
        case '"': case '\\': case '/': keep(byte); return true;
        case 'b': keep('\b'); return true;
        case 'f': keep('\f'); return true;
        case 'n': keep('\n'); return true;
        case 'r': keep('\r'); return true;
        case 't': keep('\t'); return true;
        case 'u':
            unit_ = 0;
            hexLeft_ = 4;
            state_ = State::unicode;
            return true;
        default: return false;
        }
    }
    case State::unicode: {
        const int digit = hexValue(byte);
        if (digit < 0) return false;
        unit_ = unit_ * 16 + static_cast<std::uint32_t>(digit);
        if (--hexLeft_ > 0) return true;
        const bool low = unit_ >= 0xDC00 && unit_ <= 0xDFFF;
        if (high_ != 0) {
            if (!low) return false;
            keepCodePoint(0x10000 + ((high_ - 0xD800) << 10) + (unit_ - 0xDC00));
            high_ = 0;
            state_ = State::string;
            return true;
        }
        // A low surrogate without a preceding high one is refused.
        if (low) return false;
        if (unit_ >= 0xD800 && unit_ <= 0xDBFF) {
            high_ = unit_;
            state_ = State::lowBackslash;
            return true;
        }
        keepCodePoint(unit_);
        state_ = State::string;
        return true;
    }
    case State::lowBackslash:
        // A high surrogate must be followed at once by a backslash and 'u'; anything else is
        // refused.
        state_ = State::lowU;
        return byte == '\\';
    case State::lowU:
        unit_ = 0;
        hexLeft_ = 4;
        state_ = State::unicode;
        return byte == 'u';
    case State::literal:
        // literal_ points at the rest of "true", "false" or "null"; the value ends when its
        // terminating NUL is reached.
        if (byte != static_cast<std::uint8_t>(*literal_)) return false;
        if (*++literal_ == '\0') return endValue();
        return true;
    case State::numberMinus:
        if (!isDigit(byte)) return false;
        keep(byte);
        state_ = byte == '0' ? State::numberZero : State::numberInt;
        return true;
    case State::numberZero:
    case State::numberInt:
    case State::numberFraction:
    case State::numberExponentDigits:
        // A leading zero cannot take more digits: for "01" the '1' ends the number and is stepped
        // again in afterValue, where it is refused.
        if (isDigit(byte) && state_ != State::numberZero) {
            keep(byte);
            return true;
        }
        if (byte == '.' && (state_ == State::numberZero || state_ == State::numberInt)) {
            numberIsInteger_ = false;
            state_ = State::numberDot;
            return true;
        }
        if ((byte == 'e' || byte == 'E') && state_ != State::numberExponentDigits) {
            numberIsInteger_ = false;
            state_ = State::numberExponent;
            return true;
        }
        // The byte that cannot extend the number belongs to the next token, so it is stepped again
        // after the number ends.
        return endNumber() && step(byte);
    case State::numberDot:
        state_ = State::numberFraction;
        // A dot must be followed by at least one digit.
        return isDigit(byte);
    case State::numberExponent:
        if (byte == '+' || byte == '-') {
            state_ = State::numberExponentSign;
            return true;
        }
        state_ = State::numberExponentDigits;
        // An exponent needs at least one digit after its optional sign.
        return isDigit(byte);
    case State::numberExponentSign:
        state_ = State::numberExponentDigits;
        return isDigit(byte);
    case State::refused:
        return false;
    }
    return false;
}

bool RequestScreen::beginValue(std::uint8_t byte) noexcept {
    // The body must be one object.
    if (depth_ == 0 && byte != '{') return false;
    // Only the value right after a kept key takes that key's field; clearing pending_ stops later
    // values from inheriting it.
    current_ = pending_;
    pending_ = Field::none;
    const auto wrong = [&] {
        // A kept field whose value has the wrong kind is marked wrongType, and nothing of that
        // value is captured.
        if (current_ != Field::none) seen_[static_cast<std::size_t>(current_)] = Seen::wrongType;
        current_ = Field::none;
    };
    switch (byte) {
    case '{':
    case '[':
        wrong();
        state_ = byte == '{' ? State::firstKeyOrEnd : State::firstValueOrEnd;
        return push(byte == '{');
    case '"':
        // A string is the wrong kind for version but the right kind for requestID, peerID and
        // token.
        if (current_ == Field::version) wrong();
        stringIsKey_ = false;
        capturing_ = current_ != Field::none;
        capture_.size = 0;
        captureOverflow_ = false;
        state_ = State::string;
        return true;
    case 't':
    case 'f':
    case 'n':
        wrong();
        literal_ = byte == 't' ? "rue" : byte == 'f' ? "alse" : "ull";
        state_ = State::literal;
        return true;
    default:
        if (byte != '-' && !isDigit(byte)) return false;
        // A number is the right kind only for version, so only a version number is captured, to be
        // parsed in endNumber.
        if (current_ != Field::version) wrong();
        capturing_ = current_ == Field::version;
        capture_.size = 0;
        captureOverflow_ = false;
        numberIsInteger_ = true;
        keep(byte);
        state_ = byte == '-' ? State::numberMinus : byte == '0' ? State::numberZero : State::numberInt;
        return true;
    }
}

bool RequestScreen::endValue() noexcept {
    // Closing the outermost container ends the body; inside a container, a comma or the closing
    // bracket must follow.
    state_ = depth_ == 0 ? State::done : State::afterValue;
    return true;
}

bool RequestScreen::endString() noexcept {
    const bool wasCapturing = capturing_;
    capturing_ = false;
    if (stringIsKey_) {
        state_ = State::colon;
        pending_ = Field::none;
        // A nested key or one too long to keep selects no field.
        if (!wasCapturing || captureOverflow_) return true;
        const std::string_view key = capture_.view();
        if (key == "version") pending_ = Field::version;
        else if (key == "requestID") pending_ = Field::requestID;
        else if (key == "peerID") pending_ = Field::peerID;
        else if (key == "token") pending_ = Field::token;
        return true;
    }
    if (current_ != Field::none) {
        const auto index = static_cast<std::size_t>(current_);
        seen_[index] = Seen::good;
        overflow_[index] = captureOverflow_;
        // current_ is requestID, peerID or token here, because a string given for version was
        // cleared through wrong() in beginValue.
        Kept& kept = current_ == Field::requestID ? requestID_ : current_ == Field::peerID ? peerID_ : token_;
        kept.assign(captureOverflow_ ? std::string_view() : capture_.view());
        current_ = Field::none;
    }
    return endValue();
}

bool RequestScreen::endNumber() noexcept {
    if (current_ == Field::version) {
        // Only an integer within 64 bits is a version; the decoder refuses any other number.
        std::int64_t value = 0;
        const std::string_view text = capture_.view();
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // Examples: "1.0" is not an integer, "9223372036854775808" is out of range for from_chars,
        // and more than 1024 digits overflow; each marks version wrongType.
        const bool good = numberIsInteger_ && !captureOverflow_ && error == std::errc() && end == text.data() + text.size();
        seen_[static_cast<std::size_t>(Field::version)] = good ? Seen::good : Seen::wrongType;
        // version_ is written even when the value is bad; finish reads it only when the field is
        // good.
        version_ = value;
        current_ = Field::none;
    }
    capturing_ = false;
    return endValue();
}

void RequestScreen::keep(std::uint8_t byte) noexcept {
    if (!capturing_) return;
    // Past maxKeptBytes further bytes are dropped and the overflow is flagged, so the capture
    // never grows.
    if (capture_.size >= maxKeptBytes) {
        captureOverflow_ = true;
        return;
    }
    capture_.bytes[capture_.size++] = static_cast<char>(byte);
}

void RequestScreen::keepCodePoint(std::uint32_t point) noexcept {
    if (point < 0x80) {
        keep(static_cast<std::uint8_t>(point));
    } else if (point < 0x800) {
        keep(static_cast<std::uint8_t>(0xC0 | (point >> 6)));
        keep(static_cast<std::uint8_t>(0x80 | (point & 0x3F)));
    } else if (point < 0x10000) {
        keep(static_cast<std::uint8_t>(0xE0 | (point >> 12)));
        keep(static_cast<std::uint8_t>(0x80 | ((point >> 6) & 0x3F)));
        keep(static_cast<std::uint8_t>(0x80 | (point & 0x3F)));
    } else {
        keep(static_cast<std::uint8_t>(0xF0 | (point >> 18)));
        keep(static_cast<std::uint8_t>(0x80 | ((point >> 12) & 0x3F)));
        keep(static_cast<std::uint8_t>(0x80 | ((point >> 6) & 0x3F)));
        keep(static_cast<std::uint8_t>(0x80 | (point & 0x3F)));
    }
}

bool RequestScreen::push(bool isObject) noexcept {
    // A 33rd container is refused, so depth_ stays at or below 32 and every index into stack_
    // stays in bounds.
    if (depth_ >= static_cast<std::size_t>(RequestDecoder::maxDepth)) return false;
    stack_[depth_++] = isObject;
    return true;
}

}  // namespace quorvel
