#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/text/attributed_text.h"

// Reads RTF into styled text: characters (\uN with \ucN, \'hh in the document's code page, \par as a line
// feed, \line as U+2028, \tab), fonts, colours, bold, italic, underline, strike-through, paragraph
// alignment, indents and spacing, and hyperlink fields as the "link" attribute. Destinations it does not
// know (\*, info, stylesheet, pictures, headers) are passed over. Outside input: bounded and never throws
// for any bytes.
namespace quorvel::RtfReader {

inline constexpr int maxGroupDepth = 256;
inline constexpr std::size_t maxTableEntries = 4096;  // fonts, colours, fields
inline constexpr std::size_t maxNameBytes = 1024;     // a font name or a field instruction

// Nothing when the bytes are not RTF (no "{\rtf" at the start) or nest groups deeper than maxGroupDepth.
std::optional<AttributedText> read(std::span<const std::uint8_t> rtf);

}  // namespace quorvel::RtfReader
