#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// User-perceived characters (extended grapheme clusters) and normalisation of UTF-8 text.
// Invalid UTF-8 is read with U+FFFD in place of each bad sequence.
namespace quorvel::Text {

std::size_t characterCount(std::string_view text);
// The first `count` characters of text (all of it when it is shorter).
std::string prefixCharacters(std::string_view text, std::size_t count);
// Whether text has more than `count` characters; stops counting early.
bool exceedsCharacters(std::string_view text, std::size_t count);
// The characters of valid UTF-8 text, in order, as views into it.
std::vector<std::string_view> characters(std::string_view text);

std::string nfc(std::string_view text);
bool isValidUtf8(std::string_view text);
// Valid UTF-8 with each bad sequence replaced by U+FFFD.
std::string repairUtf8(std::string_view text);

// Full Unicode case mapping, independent of the user's locale.
std::string lower(std::string_view text);
std::string upper(std::string_view text);

// Removes Unicode white space and line breaks (the White_Space property) from both ends.
std::string trim(std::string_view text);
// Removes horizontal white space only (space, tab, the space separators) from both ends.
std::string trimBlanks(std::string_view text);

}  // namespace quorvel::Text
