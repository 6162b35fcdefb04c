#pragma once
#include <string>
#include <string_view>

namespace quorvel::SecretLabel {

// The title a protected clip may show: the trimmed title, or `fallback` (returned as given) when the
// title is empty, longer than 100 characters, multi-line, holds "=" or "@", is recognised as a
// credential, or holds a run of 20 or more key-like characters.
std::string safe(std::string_view title, std::string_view fallback);

}  // namespace quorvel::SecretLabel
