#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

enum class NameKind { person, organisation, place };

// One name as it occurs in the text, several words of one name joined.
struct TaggedName {
    std::string text;
    NameKind kind;

    friend bool operator==(const TaggedName&, const TaggedName&) = default;
};

// Finds the names of persons, organisations and places in a text, on the device. Implementations
// keep no state between calls that a caller could see and are safe to call from several threads.
class NameTagger {
public:
    virtual ~NameTagger() = default;
    // The names in text order; the same text may appear more than once.
    virtual std::vector<TaggedName> names(std::string_view text) const = 0;
};

}  // namespace quorvel
