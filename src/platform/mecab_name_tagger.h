#pragma once
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/name_tagger.h"

namespace MeCab {
class Model;
}

namespace quorvel {

// Names in Latin script by rule: runs of capitalised words, kept when a cue word marks them as a
// person (a title before the run, or "said"/"says" after it), an organisation (a company or
// institution word in the run) or a place (a place word in the run, or "in"/"at"/"from"/"near" before
// it). Stateless.
namespace LatinNameRules {
std::vector<TaggedName> names(std::string_view text);
}

// Japanese names from MeCab with the IPADIC dictionary (名詞,固有名詞,人名 / 組織 / 地域; adjacent
// tokens of one kind joined, so 姓 and 名 arrive as one name), and Latin names from LatinNameRules.
// The dictionary model is loaded once, on first use, and shared; every call makes its own tagger and
// lattice, so calls may run on several threads at once. Without a loadable dictionary only the Latin
// rules run.
class MecabNameTagger final : public NameTagger {
public:
    // The dictionary folder; by default the first of the usual places that holds "sys.dic".
    explicit MecabNameTagger(std::optional<std::filesystem::path> dictionary = std::nullopt);
    ~MecabNameTagger() override;

    std::vector<TaggedName> names(std::string_view text) const override;

    // Whether the Japanese dictionary could be loaded (loads it when that was not tried yet).
    bool available() const;

    static std::optional<std::filesystem::path> defaultDictionary();

private:
    std::shared_ptr<MeCab::Model> model() const;

    std::optional<std::filesystem::path> dictionary_;
    mutable std::once_flag loaded_;
    mutable std::shared_ptr<MeCab::Model> model_;  // written once under loaded_, then only read
};

}  // namespace quorvel
