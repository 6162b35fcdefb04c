#pragma once
#include <cstddef>
#include <string_view>

#include "core/clip/clip_payload.h"
#include "core/text/attributed_text.h"

// Converts between a clip's body and the styled text the clip editor shows. What is kept of the styling
// is the six attributes of Attributes (font, foreground and background colour, paragraph style,
// underline, strike-through); links, attachments and anything else pasted in are dropped.
namespace quorvel::EditableText {

inline constexpr double fallbackFontSize = 14;

struct Counts {
    std::size_t characters = 0;  // user-perceived characters
    std::size_t words = 0;
    std::size_t lines = 0;
    friend bool operator==(const Counts&, const Counts&) = default;
};

// The same characters with only the six attributes.
AttributedText sanitized(const AttributedText& text);

// The RTF of the first part when its characters are the payload's text; else the payload's text in the
// system font at 14 points and the text colour. Never fails.
AttributedText decode(const ClipPayload& payload);

// One part holding the plain text and the RTF of the sanitized text; nothing else of the clip is kept.
ClipPayload encode(const AttributedText& text);

Counts counts(std::string_view text);

}  // namespace quorvel::EditableText
