#pragma once
#include <string>
#include <string_view>
#include <vector>

// Text rules shared by the name dictionary: two texts are equal when they are canonically equivalent.
namespace quorvel::NameText {

// Splits at every white-space character (the Unicode White_Space property), dropping empty pieces.
std::vector<std::string_view> words(std::string_view text);

// Canonical equivalence.
bool same(std::string_view a, std::string_view b);
bool same(const std::vector<std::string>& a, const std::vector<std::string>& b);
// Order of the canonically composed forms by Unicode scalar value.
bool before(std::string_view a, std::string_view b);
// Sorts by `before` and keeps one of each group of equal texts.
void sortUnique(std::vector<std::string>& texts);

// Every Unicode scalar is at most U+007F.
bool isAscii(std::string_view text);

}  // namespace quorvel::NameText
