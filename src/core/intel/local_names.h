#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/names/name_dictionary.h"
#include "core/platform/name_tagger.h"

// Proper-noun candidates found on the device, and the redaction of texts before they may leave it.
// Pure; safe to call from any thread at once.
namespace quorvel::LocalNames {

inline constexpr std::size_t maxScannedCharacters = 4000;
inline constexpr std::size_t maxNames = 40;
inline constexpr std::size_t minRedactedCharacters = 2;
inline constexpr std::string_view privateMarker = "[非公開名]";
inline constexpr std::string_view detailMarker = "[伏せ字]";

// Katakana runs and capitalised words.
inline constexpr std::string_view namePattern =
    "[ァ-ヶー]{3,40}|\\b[A-Z][A-Za-z0-9+.-]{2,40}(?: [A-Z][A-Za-z0-9+.-]{1,30}){0,2}\\b";

// The distinct names of persons, organisations and places (from `tagger`, when there is one) and the
// matches of namePattern in the first 4000 characters of text, at most 40, in the order found. Empty
// for a text in which the credential detector finds anything.
std::vector<std::string> extract(std::string_view text, const NameTagger* tagger);

// The text with web addresses, mail addresses, telephone numbers and money amounts replaced by
// detailMarker, then every occurrence (ignoring case and width) of every spelling of 2 or more
// characters of every entry not marked public replaced by privateMarker. Details go first so that a
// name inside an address cannot break the address pattern; occurrences of different spellings that
// overlap become one marker, so no part of a longer spelling survives a shorter one.
std::string redact(std::string_view text, const NameDictionary& dictionary);

// At most `limit` characters of text, redacted. The redaction runs over a window of twice that many
// characters before the cut, so a name or address that crosses the limit is caught whole; the cut
// then never splits a marker (it stops before a marker that would cross it).
std::string redactedExcerpt(std::string_view text, const NameDictionary& dictionary, std::size_t limit);

}  // namespace quorvel::LocalNames
