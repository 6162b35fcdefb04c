#pragma once
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/names/replacement_rule.h"
#include "core/util/bytes.h"

// The two-column replacement file "置換前,置換後": read leniently, written in its plainest form.
namespace quorvel::ReplacementCSV {

inline constexpr std::size_t maxBytes = 16777216;
inline constexpr std::size_t maxFieldCharacters = 1000;

// The rules of the file in row order, duplicates kept. Throws PasteError (storage for a file that is not
// UTF-8, too large, or has another header; invalidImport for a malformed row or quoting).
std::vector<ReplacementRule> decode(std::span<const std::uint8_t> data);

// Header, LF, then one "original,replacement" line per rule joined with LF. Throws PasteError::storage
// for an empty original or a field that would need quoting.
Bytes encode(const std::vector<ReplacementRule>& rules);

// Keys of the originals that the rules map to two or more different replacement texts.
std::set<std::string> ambiguousSources(const std::vector<ReplacementRule>& rules);

}  // namespace quorvel::ReplacementCSV
