#pragma once
#include <string>

#include "core/text/attributed_text.h"

// Writes styled text as RTF that RtfReader reads back to the same characters and the same six attributes
// an editor's text carries (font, colours, paragraph style, underline, strike-through). Other attributes
// are not written. A paragraph takes the paragraph style of its first character; underline and
// strike-through styles RTF has no word for are written as the plain single line.
namespace quorvel::RtfWriter {

std::string write(const AttributedText& text);

}  // namespace quorvel::RtfWriter
