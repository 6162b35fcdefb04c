#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/names/replacement_rule.h"

namespace quorvel {

// Widens a search query to every spelling that a rule ties to it, and tests texts against the widened
// query. Immutable once built; safe to share between threads.
class NameSearchIndex {
public:
    struct Rule {
        std::string original;
        std::string replacement;
        std::string originalKey;
        std::string replacementKey;
    };

    NameSearchIndex() = default;
    explicit NameSearchIndex(const std::vector<ReplacementRule>& rules);

    const std::vector<Rule>& rules() const { return rules_; }

    // The query as given and every spelling tied to it, without repeats, in code-point order.
    std::vector<std::string> expandedTerms(std::string_view query) const;

    // A match function for the query: a text matches when it contains one spelling of the whole query,
    // or one spelling of each of its words, ignoring case, diacritics and width. All expansion happens
    // here, once; the function itself only searches. A blank query matches everything.
    std::function<bool(std::string_view)> predicate(std::string_view query) const;
    // The same test for texts already brought to searchFold(): a list that keeps its texts folded
    // searches them without folding each again.
    std::function<bool(std::string_view)> foldedPredicate(std::string_view query) const;
    // The folding the match functions apply to the texts they test.
    static std::string searchFold(std::string_view text);

private:
    std::function<bool(std::string_view)> compile(std::string_view query, bool prefolded) const;

    std::vector<Rule> rules_;
};

}  // namespace quorvel
