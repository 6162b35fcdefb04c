#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/store/clip_listing.h"

namespace quorvel {

class IntelligenceController;

// What the dictionary-and-search window needs of the library model: its clips, the controller of
// the open library (it changes when the library switches profiles) and the shelf's selection.
class IntelligenceLibrary {
public:
    using Items = std::vector<SharedClip>;

    virtual ~IntelligenceLibrary() = default;
    // The clips in the library model's order, shared and never changed in place.
    virtual const Items& items() const = 0;
    // Changes whenever items() changes; a memo key for filtered lists.
    virtual std::uint64_t itemsGeneration() const = 0;
    virtual IntelligenceController* intelligence() const = 0;
    // Clears the shelf's search text and board filter, shows every kind and selects the clip.
    virtual void showInShelf(const std::string& clipID) = 0;
};

}  // namespace quorvel
