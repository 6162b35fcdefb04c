#pragma once
#include <string>
#include <string_view>

namespace quorvel {

// Case-insensitive containment under the user's current locale: both texts are brought to NFC and
// case-folded in full (the Turkic rules for the dotted and dotless i where the locale asks for them);
// diacritics and width stay significant. A match never starts or ends inside a user-perceived
// character. The query is folded once, so one search object serves a whole scan.
class CaselessSearch {
public:
    explicit CaselessSearch(std::string_view query);

    // The empty query is found in every text.
    bool foundIn(std::string_view text) const;

private:
    std::string folded_;  // the query, NFC and folded, as UTF-8
    bool turkic_ = false;
};

}  // namespace quorvel
