#pragma once
#include <ostream>

#include "core/names/name_dictionary.h"

// Readable failure messages for the dictionary's values.
namespace quorvel {

inline void PrintTo(const NameDictionary& d, std::ostream* os) { *os << Json::dump(d.toJson()); }
inline void PrintTo(const SharedDictionary& d, std::ostream* os) { *os << Json::dump(d.toJson()); }
inline void PrintTo(const SharedReplacement& r, std::ostream* os) { *os << Json::dump(r.toJson()); }
inline void PrintTo(const LearnedReplacement& r, std::ostream* os) { *os << Json::dump(r.toJson()); }
inline void PrintTo(const ReplacementRule& r, std::ostream* os) { *os << Json::dump(r.toJson()); }
inline void PrintTo(const NameEntry& e, std::ostream* os) { *os << Json::dump(e.toJson()); }

}  // namespace quorvel
