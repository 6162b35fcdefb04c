#include "core/web/link_preview_policy.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace quorvel {
namespace {

struct UrlCase {
    const char* name;
    std::string text;
    std::optional<std::string> url;
};

void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.name; }

class PermittedUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(PermittedUrl, AdmitsOnlyPublicHttpsAddresses) {
    EXPECT_EQ(LinkPreviewPolicy::permittedURL(GetParam().text), GetParam().url);
}

std::string ofLength(std::size_t characters) {
    const std::string head = "https://example.com/";
    return head + std::string(characters - head.size(), 'a');
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PermittedUrl,
    ::testing::Values(
        UrlCase{"Plain", "https://example.com/page", "https://example.com/page"},
        UrlCase{"NoPath", "https://example.com", "https://example.com"},
        UrlCase{"Trimmed", "  https://example.com/a\n", "https://example.com/a"},
        UrlCase{"HostLowerCased", "https://WWW.Example.COM/Path", "https://www.example.com/Path"},
        UrlCase{"Port443", "https://example.com:443/x", "https://example.com:443/x"},
        UrlCase{"NumberFirstLabel", "https://1.example.com/", "https://1.example.com/"},
        UrlCase{"MaximumLength", ofLength(2048), ofLength(2048)},
        UrlCase{"TooLong", ofLength(2049), std::nullopt},
        UrlCase{"Http", "http://example.com/", std::nullopt},
        UrlCase{"SchemeInCapitals", "HTTPS://example.com/", std::nullopt},
        UrlCase{"NoScheme", "example.com/page", std::nullopt},
        UrlCase{"NoAuthority", "https:example.com", std::nullopt},
        UrlCase{"UserName", "https://user@example.com/", std::nullopt},
        UrlCase{"EmptyUserInfo", "https://@example.com/", std::nullopt},
        UrlCase{"UserAndPassword", "https://user:pw@example.com/", std::nullopt},
        UrlCase{"Query", "https://example.com/?a=1", std::nullopt},
        UrlCase{"EmptyQuery", "https://example.com/?", std::nullopt},
        UrlCase{"Fragment", "https://example.com/#top", std::nullopt},
        UrlCase{"EmptyFragment", "https://example.com/#", std::nullopt},
        UrlCase{"Port8443", "https://example.com:8443/", std::nullopt},
        UrlCase{"PortOverflow", "https://example.com:65979/", std::nullopt},
        UrlCase{"BareName", "https://intranet/", std::nullopt},
        UrlCase{"TrailingDot", "https://example.com./", std::nullopt},
        UrlCase{"Local", "https://printer.local/", std::nullopt},
        UrlCase{"Lan", "https://nas.lan/", std::nullopt},
        UrlCase{"Localhost", "https://app.localhost/", std::nullopt},
        UrlCase{"Internal", "https://wiki.corp.internal/", std::nullopt},
        UrlCase{"Home", "https://router.home/", std::nullopt},
        UrlCase{"Test", "https://site.test/", std::nullopt},
        UrlCase{"Invalid", "https://site.invalid/", std::nullopt},
        UrlCase{"SuffixInCapitals", "https://NAS.LAN/", std::nullopt},
        UrlCase{"Ipv4", "https://192.0.2.1/", std::nullopt},
        UrlCase{"PublicIpv4", "https://8.8.8.8/", std::nullopt},
        UrlCase{"Ipv6", "https://[2001:db9::1]/", std::nullopt},
        UrlCase{"FullWidthDigits", "https://\uFF11\uFF12\uFF17.\uFF10.\uFF10.\uFF11/", std::nullopt},
        UrlCase{"ArabicIndicDigits", "https://\u0661\u0662\u0667.\u0660.\u0660.\u0661/", std::nullopt},
        UrlCase{"IdeographicFullStops", "https://127\u30020\u30020\u30021/", std::nullopt},
        UrlCase{"PercentEncodedDigits", "https://%31%32%37.0.0.1/", std::nullopt},
        UrlCase{"FullWidthLocal", "https://printer.\uFF4C\uFF4F\uFF43\uFF41\uFF4C/", std::nullopt},
        UrlCase{"IdnHost", "https://b\u00FCcher.example/", "https://xn--bcher-kva.example/"},
        UrlCase{"IdnCapitals", "https://B\u00DCCHER.example/", "https://xn--bcher-kva.example/"},
        UrlCase{"InvalidIdn", "https://xn--a.example/", std::nullopt},
        UrlCase{"SpaceInPath", "https://example.com/a b", std::nullopt},
        UrlCase{"CredentialInPath", "https://example.com/ghp_abcdefghijklmnopqrstuvwxyz0123456789", std::nullopt},
        UrlCase{"Empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct AddressCase {
    std::string address;
    bool isPublic;
};

void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.address; }

class PublicAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(PublicAddress, RefusesPrivateAndReservedBlocks) {
    EXPECT_EQ(LinkPreviewPolicy::isPublicAddress(GetParam().address), GetParam().isPublic) << GetParam().address;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PublicAddress,
    ::testing::Values(AddressCase{"5.6.7.8", true}, AddressCase{"100.63.0.1", true},
                      AddressCase{"100.64.0.1", false}, AddressCase{"100.127.255.255", false},
                      AddressCase{"100.128.0.1", true}, AddressCase{"172.15.0.1", true},
                      AddressCase{"172.16.0.1", false}, AddressCase{"172.31.255.1", false},
                      AddressCase{"172.32.0.1", true}, AddressCase{"10.1.2.3", false},
                      AddressCase{"127.0.0.1", false}, AddressCase{"169.254.1.1", false},
                      AddressCase{"169.253.1.1", true}, AddressCase{"192.0.2.1", false},
                      AddressCase{"192.0.200.1", false}, AddressCase{"192.168.1.1", false},
                      AddressCase{"192.169.1.1", true}, AddressCase{"198.18.0.1", false},
                      AddressCase{"198.19.0.1", false}, AddressCase{"198.51.7.7", false},
                      AddressCase{"198.20.0.1", true}, AddressCase{"203.0.113.1", false},
                      AddressCase{"203.0.7.7", false}, AddressCase{"203.1.0.1", true},
                      AddressCase{"0.1.2.3", false}, AddressCase{"223.255.255.255", true},
                      AddressCase{"224.0.0.1", false}, AddressCase{"255.255.255.255", false},
                      AddressCase{"1.2.3", false}, AddressCase{"1.2.3.256", false},
                      AddressCase{"1.2.3.-1", false}, AddressCase{"", false},
                      AddressCase{"2400:1::1", true}, AddressCase{"3000::1", true},
                      AddressCase{"2001:DB9::1", true}, AddressCase{"2001:db8::1", false},
                      AddressCase{"2001:DB8::1", false}, AddressCase{"::1", false},
                      AddressCase{"fe80::1", false}, AddressCase{"fc00::1", false},
                      AddressCase{"ff02::1", false}, AddressCase{"::ffff:8.8.8.8", false},
                      AddressCase{"::", false}));

struct TitleCase {
    const char* name;
    std::string html;
    std::optional<std::string> title;
};

void PrintTo(const TitleCase& c, std::ostream* os) { *os << c.name; }

class ParseTitle : public ::testing::TestWithParam<TitleCase> {};

TEST_P(ParseTitle, ReadsTheFirstTitle) {
    const auto preview = LinkPreviewPolicy::parse(GetParam().html);
    EXPECT_EQ(preview ? std::optional(preview->title) : std::nullopt, GetParam().title);
    if (preview) {
        EXPECT_EQ(preview->summary, "");
    }
}

const std::string credential = "ghp_abcdefghijklmnopqrstuvwxyz0123456789";

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseTitle,
    ::testing::Values(
        TitleCase{"AttributesAndEntity", "<TITLE lang='en'>A &amp; B</TITLE>", "A & B"},
        TitleCase{"Lines", "<title>\n  One\n\t two   three \n</title>", "One two three"},
        TitleCase{"InnerTags", "<title><b>Bold</b> text</title>", "Bold text"},
        TitleCase{"Empty", "<title></title>", std::nullopt},
        TitleCase{"OnlySpaces", "<title> \n\u3000 </title>", std::nullopt},
        TitleCase{"OnlyTags", "<title><i></i></title>", std::nullopt},
        TitleCase{"NoTitle", "<html><body>text</body></html>", std::nullopt},
        TitleCase{"NoEnd", "<title>unfinished", std::nullopt},
        TitleCase{"OpeningWithoutGt", "<title", std::nullopt},
        TitleCase{"FirstOfTwo", "<title>one</title><title>two</title>", "one"},
        TitleCase{"ShortestRun", "<title>a</title>b</title>", "a"},
        TitleCase{"TitleLikeTag", "<titlex>odd</title>", "odd"},
        TitleCase{"SpaceBeforeEnd", "<title>a</title >b</title>", "ab"},
        TitleCase{"MixedCaseEnd", "<title>x</TiTlE>", "x"},
        TitleCase{"EntitiesInOrder", "<title>&amp;lt; &quot;q&quot; &#39;s&#39; &gt;&nbsp;&copy; &#60;</title>",
                  "< \"q\" 's' > &copy; &#60;"},
        TitleCase{"UnclosedTagKept", "<title>a < b</title>", "a < b"},
        TitleCase{"Japanese", "<title>\u65E5\u672C\u8A9E\u3000\u30DA\u30FC\u30B8</title>",
                  "\u65E5\u672C\u8A9E \u30DA\u30FC\u30B8"},
        TitleCase{"Cut", "<title>" + std::string(200, 'a') + "</title>", std::string(150, 'a')},
        TitleCase{"CutCountsCharacters", "<title>" + std::string(149, 'a') + "e\u0301zz</title>",
                  std::string(149, 'a') + "e\u0301"},
        TitleCase{"Credential", "<title>token " + credential + "</title>", std::nullopt},
        // The credential lies past the 150-character cut: the whole title still counts.
        TitleCase{"CredentialPastCut", "<title>" + std::string(140, 'a') + " " + credential + "</title>",
                  std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseTitleScale, LongPagesAreReadInFull) {
    const std::string noEnd = [] {
        std::string s;
        while (s.size() < 256 * 1024) s += "<title";
        return s;
    }();
    EXPECT_FALSE(LinkPreviewPolicy::parse(noEnd));
    const std::string late = std::string(256 * 1024, 'x') + "<title>Late</title>";
    EXPECT_EQ(LinkPreviewPolicy::parse(late)->title, "Late");
}

}  // namespace
}  // namespace quorvel
