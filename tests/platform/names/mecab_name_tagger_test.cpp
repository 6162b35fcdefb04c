/*
 * Checks the MeCab name tagger on Japanese text, the Latin cue-word rules that handle Latin-script
 * words, and LocalNames::extract, which combines tagger names with further matches. Expected names
 * are listed in the order they appear in the text, each with its kind. Most tests share one static
 * tagger across tests and threads, while the dictionary-less case builds its own.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/intel/local_names.h"
#include "platform/mecab_name_tagger.h"

namespace quorvel {

// Lets gtest print a TaggedName as its kind and quoted text in failure messages. The kinds array
// is indexed by the enum value, so it assumes NameKind runs 0, 1, 2 in this order.
void PrintTo(const TaggedName& name, std::ostream* out) {
    const char* kinds[] = {"person", "organisation", "place"};
    *out << kinds[static_cast<int>(name.kind)] << " \"" << name.text << "\"";
}

namespace {

// A function-local static is built once, on the first call, and C++ makes that first construction
// thread-safe. Every test then reuses the same loaded dictionary.
const MecabNameTagger& tagger() {
    static const MecabNameTagger shared;
    return shared;
}

TEST(MecabNameTagger, JapanesePersonsOrganisationsAndPlaces) {
    // Stops the test with the name of the missing dictionary package, instead of failing every
    // case separately.
    ASSERT_TRUE(tagger().available()) << "the IPADIC dictionary (mecab-ipadic-utf8) is not installed";
    struct Case {
        std::string text;
        std::vector<TaggedName> names;
    };
    const std::vector<Case> cases = {
        {"山田太郎はトヨタ自動車の東京本社で働いている。",
         {{"山田太郎", NameKind::person}, {"トヨタ自動車", NameKind::organisation}, {"東京", NameKind::place}}},
        {"ソニーの佐藤花子さんが大阪府に行った",
         {{"ソニー", NameKind::organisation}, {"佐藤花子", NameKind::person}, {"大阪", NameKind::place}}},
        {"日本銀行と鈴木一郎が会った", {{"日本銀行", NameKind::organisation}, {"鈴木一郎", NameKind::person}}},
        {"今日は晴れです。", {}},
    };
    for (const Case& test : cases) EXPECT_EQ(tagger().names(test.text), test.names) << test.text;
}

TEST(MecabNameTagger, LatinWordsGoToTheRulesNotToTheDictionary) {
    // The dictionary would call every unknown Latin word an organisation.
    EXPECT_EQ(tagger().names("今日は dog と cat を見た"), std::vector<TaggedName>{});
    EXPECT_EQ(tagger().names("鈴木さんは Acme Corp に勤めている"),
              (std::vector<TaggedName>{{"鈴木", NameKind::person}, {"Acme Corp", NameKind::organisation}}));
}

// Four threads each tag the same sentence twenty times through the one shared tagger. Each thread
// writes only its own result slot, so the tagger is the only state they share.
TEST(MecabNameTagger, CallsFromSeveralThreadsShareOneModel) {
    std::vector<std::vector<TaggedName>> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results) {
        threads.emplace_back([&result] {
            for (int i = 0; i < 20; ++i) result = tagger().names("山田太郎は東京にいる");
        });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& result : results) {
        EXPECT_EQ(result, (std::vector<TaggedName>{{"山田太郎", NameKind::person}, {"東京", NameKind::place}}));
    }
}

TEST(MecabNameTagger, WithoutADictionaryOnlyTheRulesRun) {
    // A path that does not exist leaves available() false. Only the Latin rules run then, so the
    // Japanese name is dropped while the Dr. cue still yields Jane Smith.
    const MecabNameTagger missing(std::filesystem::path("/nonexistent/mecab/dictionary"));
    EXPECT_FALSE(missing.available());
    EXPECT_EQ(missing.names("山田太郎と Dr. Jane Smith"), (std::vector<TaggedName>{{"Jane Smith", NameKind::person}}));
}

TEST(LatinNameRules, CueWords) {
    struct Case {
        std::string text;
        std::vector<TaggedName> names;
    };
    const std::vector<Case> cases = {
        {"We met Dr. Jane Smith yesterday.", {{"Jane Smith", NameKind::person}}},
        {"Mr Brown arrived", {{"Brown", NameKind::person}}},
        {"Then Alice Walker said hello", {{"Alice Walker", NameKind::person}}},
        {"She joined Acme Corp. last year", {{"Acme Corp.", NameKind::organisation}}},
        {"The Bank of England raised rates", {{"Bank of England", NameKind::organisation}}},
        {"a grant from Stanford University", {{"Stanford University", NameKind::organisation}}},
        {"They moved to Salt Lake City", {{"Salt Lake City", NameKind::place}}},
        {"We live in Osaka, near Kyoto.", {{"Osaka", NameKind::place}, {"Kyoto", NameKind::place}}},
        {"Hello World", {}},
        {"lower case words only", {}},
        {"Mr. alone", {}},
    };
    // A bare capitalised phrase such as Hello World, or a title followed only by a lowercase word,
    // must yield no name.
    for (const Case& test : cases) EXPECT_EQ(LatinNameRules::names(test.text), test.names) << test.text;
}

TEST(MecabNameTagger, ExtractJoinsTaggerNamesAndPattern) {
    const std::vector<std::string> names = LocalNames::extract("佐藤花子さんはトヨタ自動車の新型クルマをテストした", &tagger());
    // The expected list holds the two tagger names followed by three further entries, one of them
    // a shorter part of the organisation name. So extract keeps overlapping matches rather than
    // merging them.
    EXPECT_EQ(names, (std::vector<std::string>{"佐藤花子", "トヨタ自動車", "トヨタ", "クルマ", "テスト"}));
}

}  // namespace
}  // namespace quorvel
