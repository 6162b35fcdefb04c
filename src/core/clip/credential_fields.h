#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// One named value taken from a protected clip's text.
struct CredentialField {
    std::string name{};
    std::string value{};

    friend auto operator<=>(const CredentialField&, const CredentialField&) = default;
};

// Takes named credential fields out of a protected clip's text. Pure text processing: no state, and
// only selection can fail.
namespace CredentialExtractor {

// The fields of the text, from the first form that yields any: a JSON object's hint-word keys,
// KEY=value lines, a JSON string or a bare token ("value"), the detector's vendor rows; else the
// whole text as "text". Empty only for a text that is blank.
std::vector<CredentialField> fields(std::string_view text);

// The field name for a key: lower-cased, spaces as "_", 1 to 64 of [a-z0-9_-] starting with a
// letter, and not itself recognised as a credential.
std::optional<std::string> name(std::string_view key);

// The requested field's value ("text" is the whole text), or the only named field's value when
// none is requested. Throws PasteError::storage listing the available names otherwise.
std::string select(std::string_view text, const std::optional<std::string>& field);

}  // namespace CredentialExtractor
}  // namespace quorvel
