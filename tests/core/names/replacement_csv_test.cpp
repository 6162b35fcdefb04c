#include <gtest/gtest.h>

#include "name_printers.h"
#include "core/names/name_dictionary.h"
#include "core/names/replacement_csv.h"
#include "core/util/error.h"

namespace quorvel {
namespace {

// Every revision the tests stamp or check is read from here, never from the system clock.
const ManualClock kClock(1'700'000'000'000);

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs decoded(std::string_view text) {
    Pairs out;
    for (const auto& rule : ReplacementCSV::decode(asBytes(text))) out.emplace_back(rule.original(), rule.replacement());
    return out;
}

// The error a decode throws, as kind and text; "ok" when it succeeds.
std::string decodeError(std::string_view text) {
    try {
        ReplacementCSV::decode(asBytes(text));
        return "ok";
    } catch (const PasteError& e) {
        return e.kind() == PasteError::Kind::invalidImport ? "invalidImport" : "storage:" + e.text();
    }
}

const std::string kHeader = "置換前,置換後";
const std::string kBadHeader = "storage:CSVの列は「置換前,置換後」にしてください。";
const std::string kNotUtf8 = "storage:UTF-8のCSVを指定してください。";

TEST(ReplacementCsvTest, Decodes) {
    const std::pair<std::string, Pairs> cases[] = {
        {kHeader, {}},
        {kHeader + "\n", {}},
        {"\"置換前\",\"置換後\"\nA,B", {{"A", "B"}}},
        {kHeader + "\nmizuho,ミズホ\n東京,トウキョウ", {{"mizuho", "ミズホ"}, {"東京", "トウキョウ"}}},
        {"\xEF\xBB\xBF" + kHeader + "\r\nmizuho,ミズホ\r\n東京,トウキョウ\r\n", {{"mizuho", "ミズホ"}, {"東京", "トウキョウ"}}},
        {kHeader + "\ra,b\r", {{"a", "b"}}},
        {kHeader + "\n\"A, Inc.\",B", {{"A, Inc.", "B"}}},
        {kHeader + "\n\"say \"\"hi\"\"\",x", {{"say \"hi\"", "x"}}},
        {kHeader + "\n\"two\nlines\",x", {{"two\nlines", "x"}}},
        {kHeader + "\nabc,", {{"abc", ""}}},
        {kHeader + "\na,b\n\nc,d", {{"a", "b"}, {"c", "d"}}},
        {kHeader + "\n a , b ", {{" a ", " b "}}},
        {kHeader + "\na,b\na,b", {{"a", "b"}, {"a", "b"}}},
        {kHeader + "\n" + std::string(1000, 'x') + ",y", {{std::string(1000, 'x'), "y"}}},
    };
    for (const auto& [text, rules] : cases) EXPECT_EQ(decoded(text), rules) << text;
}

TEST(ReplacementCsvTest, RefusesMalformedFiles) {
    const std::pair<std::string, std::string> cases[] = {
        {"", kBadHeader},
        {"置換前, 置換後\na,b", kBadHeader},
        {"original,replacement\na,b", kBadHeader},
        {"置換前,置換後,備考", kBadHeader},
        {kHeader + "\nab\"c,x", "invalidImport"},
        {kHeader + "\nab\"c\",x", "invalidImport"},  // a quote inside a field opens nothing
        {kHeader + "\nx,ab\"c\"", "invalidImport"},
        {kHeader + "\n\"ab\"c,x", "invalidImport"},
        {kHeader + "\n\"abc,x", "invalidImport"},
        {kHeader + "\n,abc", "invalidImport"},
        {kHeader + "\na,b,c", "invalidImport"},
        {kHeader + "\nabc", "invalidImport"},
        {kHeader + "\n" + std::string(1001, 'x') + ",y", "invalidImport"},
        {kHeader + "\ny," + std::string(1001, 'x'), "invalidImport"},
        {kHeader + "\na,b\n\xff,c", kNotUtf8},
    };
    for (const auto& [text, error] : cases) EXPECT_EQ(decodeError(text), error) << text;
}

TEST(ReplacementCsvTest, SizeLimitIsInclusive) {
    // One long first row: a file of exactly the limit is read (and refused for its header only).
    std::string exact(ReplacementCSV::maxBytes, 'x');
    EXPECT_EQ(decodeError(exact), kBadHeader);
    exact.push_back('x');
    EXPECT_EQ(decodeError(exact), kNotUtf8);
}

TEST(ReplacementCsvTest, EncodesExactBytes) {
    const Bytes bytes = ReplacementCSV::encode({ReplacementRule("mizuho", "ミズホ"), ReplacementRule("abc", "")});
    EXPECT_EQ(toString(bytes), "置換前,置換後\nmizuho,ミズホ\nabc,");
    EXPECT_EQ(toString(ReplacementCSV::encode({})), "置換前,置換後\n");
}

TEST(ReplacementCsvTest, RefusesRulesThatWouldNeedQuoting) {
    const std::string message =
        "参照先アプリと互換のCSVでは、カンマ・改行・引用符を含む語は書き出せません。対象の語を確認してください。";
    for (const auto& rule : {ReplacementRule("", "x"), ReplacementRule("a,b", "x"), ReplacementRule("a", "x\ny"),
                             ReplacementRule("a\r", "x"), ReplacementRule("a", "\"x\"")}) {
        try {
            ReplacementCSV::encode({ReplacementRule("fine", "ok"), rule});
            ADD_FAILURE() << rule.original() << " was written";
        } catch (const PasteError& e) {
            EXPECT_TRUE(e.isStorage(message));
        }
    }
}

TEST(ReplacementCsvTest, ImportAddsEachRuleOnceAndExportRoundTrips) {
    NameDictionary dictionary;
    const std::string file = kHeader + "\nmizuho,ミズホ\nabc,X\nmizuho,ミズホ";
    dictionary.importCSV(asBytes(file), kClock);
    dictionary.importCSV(asBytes(file), kClock);
    ASSERT_EQ(dictionary.csvRules.size(), 2u);
    ASSERT_EQ(dictionary.shared().size(), 2u);
    EXPECT_TRUE(dictionary.shared()[0].enabled);
    EXPECT_EQ(dictionary.shared()[0].reason, "manual");

    const Bytes exported = dictionary.exportCSV();  // the CSV rules and their enabled records, once each
    EXPECT_EQ(toString(exported), kHeader + "\nmizuho,ミズホ\nabc,X");
    NameDictionary other;
    other.importCSV(exported, kClock);
    EXPECT_EQ(other.csvRules, dictionary.csvRules);
}

TEST(ReplacementCsvTest, FailedImportAndExportChangeNothing) {
    NameDictionary dictionary;
    const NameDictionary before = dictionary;
    EXPECT_THROW(dictionary.importCSV(asBytes(kHeader + "\na,b\n,c"), kClock), PasteError);
    EXPECT_EQ(dictionary, before);

    dictionary.importCSV(asBytes(kHeader + "\n\"a,b\",c"), kClock);
    EXPECT_THROW(dictionary.exportCSV(), PasteError);
}

TEST(ReplacementCsvTest, AmbiguousSourcesCompareReplacementsExactly) {
    using Rules = std::vector<ReplacementRule>;
    EXPECT_EQ(ReplacementCSV::ambiguousSources(Rules{{"abc", "X"}, {"ABC", "Y"}}), std::set<std::string>{"abc"});
    EXPECT_TRUE(ReplacementCSV::ambiguousSources(Rules{{"abc", "X"}, {"ABC", "X"}}).empty());
    EXPECT_EQ(ReplacementCSV::ambiguousSources(Rules{{"abc", "X"}, {"ａｂｃ", "x"}}), std::set<std::string>{"abc"});
    EXPECT_TRUE(ReplacementCSV::ambiguousSources(Rules{{"abc", "X"}, {"abc", "X"}}).empty());
}

}  // namespace
}  // namespace quorvel
