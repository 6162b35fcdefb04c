#include <gtest/gtest.h>

#include "core/clip/credential_fields.h"
#include "core/util/error.h"
#include "support/text_fixtures.h"
#include "support/thrown.h"

namespace quorvel {
namespace {

using Fields = std::vector<CredentialField>;
using testing::repeat;

const std::string aws1 = "AKIA" + repeat("A1", 8);
const std::string aws2 = "AKIA" + repeat("B2", 8);
const std::string anthropic = "sk-ant-" + repeat("x", 24);
const std::string slack = "xoxb-" + repeat("1a-", 6);

std::vector<std::string> names(const Fields& fields) {
    std::vector<std::string> out;
    for (const auto& f : fields) out.push_back(f.name);
    return out;
}

TEST(CredentialExtractorTest, NameNormalisesKeys) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"api_key", "api_key"},
        {"Api Key", "api_key"},
        {"DB-Password", "db-password"},
        {"username", "username"},  // a name, though not a hint word
        {"a", "a"},
        {"a" + repeat("b", 63), "a" + repeat("b", 63)},  // 64 characters
        {"a" + repeat("b", 64), std::nullopt},           // 65
        {"1key", std::nullopt},
        {"_key", std::nullopt},
        {"api.key", std::nullopt},
        {" key", std::nullopt},  // nothing is trimmed
        {"key\n", std::nullopt},
        {"k\xC3\xA9y", std::nullopt},
        {"", std::nullopt},
        {"password_" + repeat("a", 16), "password_" + repeat("a", 16)},
        {"password=" + repeat("a", 16), std::nullopt},  // not a name character anyway
        {"xoxb-" + repeat("a", 16), std::nullopt},       // recognised as a credential
    };
    for (const auto& [key, expected] : cases) EXPECT_EQ(CredentialExtractor::name(key), expected) << key;
}

TEST(CredentialExtractorTest, FieldsFromEachForm) {
    struct Case {
        const char* name;
        std::string text;
        Fields fields;
    };
    const std::string json = R"({"username":"ann","api_key":"k-123","count":3})";
    const std::string numbersOnly = R"({"api_key": 123})";
    const std::string codePoints = R"({"zz_token":"z","aa_token":"a"})";
    const std::string dotenv = "API_KEY=one\napi_key=two";
    const std::string exported = "export DB_PASSWORD=\"p=w\"\r\nHOST=db";
    const std::string quotes = "A_TOKEN='abc\nB_TOKEN=\"x\"\"\nC_TOKEN=\"\"\nD_TOKEN='y'";
    const std::string pem = "PRIVATE_KEY=-----BEGIN RSA PRIVATE KEY-----\nSECRET_KEY=-----BEGIN X----- -----END X-----";
    const std::string running = "keys: " + aws1 + " and " + aws2 + " again " + aws1;
    const Case cases[] = {
        {"blank", " \n\t ", {}},
        {"empty", "", {}},
        {"json object, hint keys only", json, {{"api_key", "k-123"}, {"text", json}}},
        {"json numbers are skipped", numbersOnly, {{"text", numbersOnly}}},
        {"json keys in code-point order", codePoints, {{"aa_token", "a"}, {"zz_token", "z"}, {"text", codePoints}}},
        {"json value kept untrimmed", R"({"secret":" s "})", {{"secret", " s "}, {"text", R"({"secret":" s "})"}}},
        {"lines made unique", dotenv, {{"api_key", "one"}, {"api_key_2", "two"}, {"text", dotenv}}},
        {"export removed, value after the first =", exported, {{"db_password", "p=w"}, {"text", exported}}},
        {"quotes", quotes, {{"b_token", "x\""}, {"d_token", "y"}, {"text", quotes}}},
        {"pem begin alone skipped", pem, {{"secret_key", "-----BEGIN X----- -----END X-----"}, {"text", pem}}},
        {"single line, no text field", "  MY_SECRET = v  ", {{"my_secret", "v"}}},
        {"json string", "\"a\\u0041\\n\"", {{"value", "aA\n"}}},
        {"bare token", " tok-123 ", {{"value", "tok-123"}}},
        {"http is not a bare token", "https://example.com", {{"text", "https://example.com"}}},
        {"brace is not a bare token", "a{b", {{"text", "a{b"}}},
        {"quote is not a bare token", "'abc", {{"text", "'abc"}}},
        {"detector rows in running text", running, {{"aws", aws1}, {"aws_2", aws2}}},
        {"earlier row names a shared match", "use " + anthropic + " now", {{"anthropic", anthropic}}},
        {"rows in table order", "a " + slack + " b " + aws1, {{"aws", aws1}, {"slack", slack}}},
        {"several words", "just a few words", {{"text", "just a few words"}}},
        {"several lines", "line one\nline two", {{"text", "line one\nline two"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(CredentialExtractor::fields(c.text), c.fields) << c.name;
}

TEST(CredentialExtractorTest, KeyLengthDecidesInLines) {
    const std::string key64 = repeat("k", 59) + "token";  // 64 characters with a hint word
    const std::string key65 = "k" + key64;
    EXPECT_EQ(names(CredentialExtractor::fields(key64 + "=v")), std::vector<std::string>{key64});
    EXPECT_EQ(names(CredentialExtractor::fields(key65 + "=v\nx")), std::vector<std::string>{"text"});
    for (const std::string key : {"1_token", "_token", "my.token", "host"})
        EXPECT_EQ(names(CredentialExtractor::fields(key + "=v w")), std::vector<std::string>{"text"}) << key;
}

TEST(CredentialExtractorTest, SuffixesSkipNamesAlreadyInUse) {
    // api_key, api_key_2, api_key: the third becomes api_key_3.
    const std::string text = "api_key=a\napi_key_2=b\napi_key=c";
    EXPECT_EQ(names(CredentialExtractor::fields(text)),
              (std::vector<std::string>{"api_key", "api_key_2", "api_key_3", "text"}));
    const std::string twice = "api_key=a\napi_key=b\napi_key_2=c";
    EXPECT_EQ(names(CredentialExtractor::fields(twice)),
              (std::vector<std::string>{"api_key", "api_key_2", "api_key_2_2", "text"}));
}

TEST(CredentialExtractorTest, LinesBreakAtEveryLineSeparator) {
    for (std::string_view separator : {"\n", "\r", "\v", "\f", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
        const std::string text = "a_token=1" + std::string(separator) + "b_token=2";
        EXPECT_EQ(names(CredentialExtractor::fields(text))[1], "b_token") << text;
    }
}

TEST(CredentialExtractorTest, SelectPicksTheRequestedOrOnlyField) {
    const std::string json = R"({"username":"ann","api_key":"k-123"})";
    EXPECT_EQ(CredentialExtractor::select(json, std::nullopt), "k-123");
    EXPECT_EQ(CredentialExtractor::select(json, "api_key"), "k-123");
    EXPECT_EQ(CredentialExtractor::select(json, "text"), json);
    EXPECT_EQ(CredentialExtractor::select("api_key=a\napi_key=b", "api_key_2"), "b");
    EXPECT_EQ(CredentialExtractor::select("just words here", "text"), "just words here");
    EXPECT_EQ(CredentialExtractor::select("one-token", std::nullopt), "one-token");
}

TEST(CredentialExtractorTest, SelectFailsWithTheAvailableNames) {
    const std::string prefix = "フィールドを指定してください。利用可能: ";
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"", std::nullopt},
        {"  \n ", std::nullopt},
        {"", "text"},
        {"api_key=a\napi_key=b", std::nullopt},
        {"api_key=a\napi_key=b", "missing"},
        {"just words here", std::nullopt},
    };
    const std::string expected[] = {
        prefix, prefix, prefix, prefix + "api_key, api_key_2, text", prefix + "api_key, api_key_2, text",
        prefix + "text",
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(testing::thrownStorageText([&] { CredentialExtractor::select(cases[i].first, cases[i].second); }),
                  expected[i])
            << i;
}

}  // namespace
}  // namespace quorvel
