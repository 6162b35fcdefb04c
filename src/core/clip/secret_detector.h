#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/clip/clip_payload.h"

// Decides whether a text or a whole clip looks like a credential, and names what it found. There is
// one table for the whole system so that a credential is recognised the same way everywhere.
namespace quorvel::SecretDetector {

// One row of the table: the label it gives and its ICU regular expression.
struct Pattern {
    std::string_view label;
    std::string_view expression;
};

// The rows in the order in which they are tried; the first match decides the label.
std::span<const Pattern> patterns();

// The label of the first row found anywhere in the text, or nothing.
std::optional<std::string> detect(std::string_view text);

// The title first, then each part in order: a part marked concealed is "Confidential"; otherwise every
// text-readable type (not images, not invalid UTF-8) is tested in ascending order of identifier.
std::optional<std::string> detect(const ClipPayload& payload, std::string_view title);

}  // namespace quorvel::SecretDetector
