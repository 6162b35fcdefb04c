#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/intel/local_names.h"
#include "support/text_fixtures.h"

namespace quorvel {
namespace {

using testing::repeat;

// Tags the texts it was told about wherever they occur.
class ListTagger final : public NameTagger {
public:
    explicit ListTagger(std::vector<TaggedName> known) : known_(std::move(known)) {}
    std::vector<TaggedName> names(std::string_view text) const override {
        std::vector<TaggedName> found;
        for (const TaggedName& name : known_) {
            if (text.find(name.text) != std::string_view::npos) found.push_back(name);
        }
        return found;
    }

private:
    std::vector<TaggedName> known_;
};

const std::string kCredential = std::string("AKIA") + "ABCDEFGHIJKLMNOP";

TEST(LocalNamesExtract, PatternMatches) {
    struct Case {
        std::string text;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {"カメ と カメラ", {"カメラ"}},
        {repeat("ア", 40), {repeat("ア", 40)}},
        {repeat("ア", 45), {repeat("ア", 40), repeat("ア", 5)}},
        {"met Alice Bob Carol Dave today", {"Alice Bob Carol", "Dave"}},
        {"Go to Jp now", {}},
        {"lower case acme", {}},
        {"Quorvel Paste 2", {"Quorvel Paste"}},
        {"C++ and Node.js", {"Node.js"}},
        {"Acme Acme acme", {"Acme Acme"}},
        {"Acme, ACME", {"Acme", "ACME"}},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(LocalNames::extract(test.text, nullptr), test.names) << test.text;
    }
}

TEST(LocalNamesExtract, TaggerAndPatternGiveOneSetOfAtMostForty) {
    const ListTagger tagger({{"山田太郎", NameKind::person}, {"Quorvel", NameKind::organisation}});
    EXPECT_EQ(LocalNames::extract("山田太郎さんと Quorvel の話", &tagger),
              (std::vector<std::string>{"山田太郎", "Quorvel"}));

    std::string many;
    for (int i = 0; i < 50; ++i) many += "Name" + std::string(1, static_cast<char>('A' + i % 26)) + std::to_string(i) + ", ";
    const std::vector<std::string> names = LocalNames::extract(many, nullptr);
    EXPECT_EQ(names.size(), 40u);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 40u);
}

TEST(LocalNamesExtract, CredentialGivesNothingAndOnlyThePrefixIsSeen) {
    const ListTagger tagger({{"山田太郎", NameKind::person}});
    EXPECT_TRUE(LocalNames::extract("山田太郎 Quorvel " + kCredential, &tagger).empty());

    // A katakana name that starts at character 3999 is cut at 4000: two of it remain, too few for the pattern.
    const std::string text = repeat("x", 3998) + "カメラマン";
    EXPECT_TRUE(LocalNames::extract(text, nullptr).empty());
    EXPECT_EQ(LocalNames::extract(repeat("x", 3997) + "カメラマン", nullptr), std::vector<std::string>{"カメラ"});
}

NameEntry entry(std::string canonical, std::vector<std::string> aliases, bool publicTerm, bool confirmed = true) {
    NameEntry e(std::move(canonical));
    e.aliases = std::move(aliases);
    e.publicTerm = publicTerm;
    e.confirmed = confirmed;
    return e;
}

TEST(LocalNamesRedact, Table) {
    NameDictionary dictionary;
    dictionary.entries = {
        entry("山田太郎", {"山田"}, false),
        entry("Taro", {"T"}, false),
        entry("Quorvel", {}, true),
        entry("鈴木花子", {}, false, false),
        entry("太郎山", {}, false),
        entry("Acme Labs", {"Acme"}, false),
    };
    struct Case {
        std::string text;
        std::string redacted;
    };
    const std::vector<Case> cases = {
        {"山田太郎と山田", "[非公開名]と[非公開名]"},
        {"Quorvel を使う", "Quorvel を使う"},
        {"鈴木花子さん", "[非公開名]さん"},
        {"T と TT", "T と TT"},
        {"taro, TARO, ＴＡＲＯ", "[非公開名], [非公開名], [非公開名]"},
        {"Táro", "Táro"},
        // A name inside a mail address or a link: the whole detail goes first.
        {"mail taro.yamada@example.com now", "mail [伏せ字] now"},
        {"see https://example.com/taro/acme page", "see [伏せ字] page"},
        // Overlapping spellings of different entries become one marker.
        {"山田太郎山へ", "[非公開名]へ"},
        {"Acme Labs and Acme", "[非公開名] and [非公開名]"},
        {"call 03-1234-5678 or 1234567", "call [伏せ字] or 1234567"},
        {"+81 (3) 1234-5678", "[伏せ字]"},
        {"¥1,200 と 3万円 と 5 ドル と $ 20", "[伏せ字] と [伏せ字] と [伏せ字] と [伏せ字]"},
        {"http://a.example", "[伏せ字]"},
    };
    for (const Case& test : cases) EXPECT_EQ(LocalNames::redact(test.text, dictionary), test.redacted) << test.text;
}

TEST(LocalNamesRedact, CanonicalBeforeItsPrefixAlias) {
    NameDictionary dictionary;
    dictionary.entries = {entry("佐藤商店", {"佐藤"}, false)};
    EXPECT_EQ(LocalNames::redact("佐藤商店の佐藤", dictionary), "[非公開名]の[非公開名]");
}

TEST(LocalNamesRedact, EveryPrivateSpellingOfEveryEntryLongestFirst) {
    // The short name of an earlier entry must not cut the long name of a later one in two.
    NameDictionary dictionary;
    dictionary.entries = {entry("花子", {}, false), entry("山田花子商店", {}, false)};
    EXPECT_EQ(LocalNames::redact("山田花子商店へ", dictionary), "[非公開名]へ");
}

TEST(LocalNamesExcerpt, RedactsAcrossTheCutAndNeverSplitsAMarker) {
    NameDictionary dictionary;
    dictionary.entries = {entry("山田太郎", {}, false)};
    const std::string pad(1498, 'a');
    struct Case {
        const char* name;
        std::string text;
        std::string excerpt;
    };
    const std::vector<Case> cases = {
        {"short text unchanged", "山田太郎さん", "[非公開名]さん"},
        // Cut first, 山田 would have been sent: the name crosses the limit.
        {"name across the cut", pad + "山田太郎", pad},
        {"address across the cut", pad + "x taro@example.com", pad + "x "},
        {"marker ends at the cut", std::string(1494, 'a') + "山田太郎b", std::string(1494, 'a') + "[非公開名]"},
        {"grows past the limit", repeat("山田太郎", 400), repeat("[非公開名]", 250)},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string excerpt = LocalNames::redactedExcerpt(test.text, dictionary, 1500);
        EXPECT_EQ(excerpt, test.excerpt);
        EXPECT_EQ(excerpt.find("山田"), std::string::npos);
        EXPECT_EQ(excerpt.find("taro"), std::string::npos);
    }
}

}  // namespace
}  // namespace quorvel
