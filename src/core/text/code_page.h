#pragma once
#include <optional>
#include <string>
#include <string_view>

// Text in the Windows code pages that RTF documents name (\ansicpg, \cpg, \fcharset).
namespace quorvel::CodePage {

inline constexpr int windowsLatin1 = 1252;

// UTF-8 of bytes in a code page; a code page with no converter reads as 1252, and bytes the code page
// does not map read as substitution characters.
std::string decode(int codePage, std::string_view bytes);

// The code page of an RTF font character set (\fcharsetN); nothing for "the document's own".
std::optional<int> forCharset(int charset);

}  // namespace quorvel::CodePage
