#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace quorvel {

// One replaced span of a preview. `offset` and `length` locate the span in the original text in
// UTF-16 code units, as text widgets count them.
struct NameReplacement {
    std::string original;   // the span as found, in its own case and width
    std::string canonical;  // the rule's replacement
    std::string entryID;    // the id of the rule applied
    std::size_t offset = 0;
    std::size_t length = 0;

    friend bool operator==(const NameReplacement&, const NameReplacement&) = default;
};

// What the rules in force would make of a text; nothing is stored.
struct NamePreview {
    std::string original;
    std::string converted;
    std::vector<NameReplacement> replacements;  // in text order

    friend bool operator==(const NamePreview&, const NamePreview&) = default;
};

}  // namespace quorvel
