/*
 * Tests UpdateDocument: parseBuild reads a signed decimal build number, parse yields the "mac"
 * entry of a JSON body only when each field is well typed and its page is an https address on the
 * expected host, and compare announces an entry whose build is above the running one.
 */
#include "core/web/update_document.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace quorvel {
namespace {

struct BuildCase {
    std::string text;
    std::optional<std::int64_t> build;
};

// GoogleTest prints a failing case through this overload, so it shows just the input text.
void PrintTo(const BuildCase& c, std::ostream* os) { *os << c.text; }

class ParseBuild : public ::testing::TestWithParam<BuildCase> {};

TEST_P(ParseBuild, AcceptsPlainDecimalIntegersOnly) {
    EXPECT_EQ(UpdateDocument::parseBuild(GetParam().text), GetParam().build) << GetParam().text;
}

// Signs and leading zeros are accepted, and both INT64_MIN and INT64_MAX fit. One past INT64_MAX,
// separators, a lone or doubled sign, a leading space and a full-width digit are all refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseBuild,
    ::testing::Values(BuildCase{"120", 120}, BuildCase{"+7", 7}, BuildCase{"-3", -3}, BuildCase{"007", 7},
                      BuildCase{"9223372036854775807", INT64_MAX}, BuildCase{"-9223372036854775808", INT64_MIN},
                      BuildCase{"9223372036854775808", std::nullopt}, BuildCase{"1.2.3", std::nullopt},
                      BuildCase{"", std::nullopt}, BuildCase{"+", std::nullopt}, BuildCase{"+-1", std::nullopt},
                      BuildCase{" 1", std::nullopt}, BuildCase{"\uFF11", std::nullopt}));

// The expected host is given in mixed case while the pages below use lower case, so host matching
// ignores case.
std::optional<UpdateDocument::Entry> parse(const std::string& body) {
    return UpdateDocument::parse({reinterpret_cast<const std::uint8_t*>(body.data()), body.size()},
                                 "Updates.Example.com");
}

TEST(UpdateDocumentParse, ReadsTheEntryOfThisPlatform) {
    // The extra key "x", an empty label, an explicit port 443 and a fragment are all accepted.
    const auto entry = parse(R"({"mac":{"build":121,"label":"","page":"https://updates.example.com:443/d#x","x":1}})");
    ASSERT_TRUE(entry);
    EXPECT_EQ(*entry, (UpdateDocument::Entry{121, "", "https://updates.example.com:443/d#x"}));
    EXPECT_EQ(UpdateDocument::compare(*entry, 120), (UpdateDocument::Announcement{"", entry->page}));
    EXPECT_FALSE(UpdateDocument::compare(*entry, 121));
    EXPECT_FALSE(UpdateDocument::compare(*entry, 122));
}

TEST(UpdateDocumentParse, RefusesMalformedDocuments) {
    // Each body breaks one rule: the JSON shape, no "mac" entry, a missing, mistyped, float or
    // oversized build, a non-string label, a missing page, or a page without https, on a host that
    // only begins with the expected name, on port 444 or with user info.
    for (const std::string body : {
             R"([])",
             R"({"mac":[]})",
             R"({"windows":{"build":1,"label":"a","page":"https://updates.example.com/"}})",
             R"({"mac":{"label":"a","page":"https://updates.example.com/"}})",
             R"({"mac":{"build":true,"label":"a","page":"https://updates.example.com/"}})",
             R"({"mac":{"build":1e3,"label":"a","page":"https://updates.example.com/"}})",
             R"({"mac":{"build":18446744073709551615,"label":"a","page":"https://updates.example.com/"}})",
             R"({"mac":{"build":1,"label":2,"page":"https://updates.example.com/"}})",
             R"({"mac":{"build":1,"label":"a"}})",
             R"({"mac":{"build":1,"label":"a","page":"updates.example.com/"}})",
             R"({"mac":{"build":1,"label":"a","page":"https://updates.example.com.evil.net/"}})",
             R"({"mac":{"build":1,"label":"a","page":"https://updates.example.com:444/"}})",
             R"({"mac":{"build":1,"label":"a","page":"https://:pw@updates.example.com/"}})",
             R"({"mac":{"build":1,"label":"a","page":"javascript:void"}})",
             "not json",
         }) {
        EXPECT_FALSE(parse(body)) << body;
    }
}

}  // namespace
}  // namespace quorvel
