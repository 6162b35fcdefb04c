#include <gtest/gtest.h>

#include "core/clip/secret_detector.h"
#include "core/util/regex.h"

namespace quorvel {
namespace {

std::string run(char c, std::size_t count) { return std::string(count, c); }

// Alternates letters, digits and the row's extra characters so that a run uses the whole set.
std::string mixed(std::size_t count, std::string_view alphabet = "aZ9_-") {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += alphabet[i % alphabet.size()];
    return out;
}

const Regex& rowPattern(std::string_view label) {
    static std::map<std::string, Regex, std::less<>> compiled;
    for (const auto& row : SecretDetector::patterns())
        if (!compiled.contains(row.label)) compiled.emplace(std::string(row.label), Regex(row.expression));
    return compiled.at(std::string(label));
}

// The position of a label in the table; past the end for nothing.
std::size_t rowIndex(const std::optional<std::string>& label) {
    const auto rows = SecretDetector::patterns();
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (label && rows[i].label == *label) return i;
    return rows.size();
}

TEST(SecretDetectorTest, TableHasTheEightRowsInOrder) {
    std::vector<std::string> labels;
    for (const auto& row : SecretDetector::patterns()) labels.emplace_back(row.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"Anthropic", "OpenAI", "GitHub", "AWS", "Private key", "Google",
                                                "Slack", "Token"}));
}

// Each row on its own: the minimum is found, one character short is not, and the character set and
// boundaries hold.
TEST(SecretDetectorTest, EachRowFindsExactlyWhatItDescribes) {
    struct Case {
        const char* row;
        std::string text;
        bool found;
    };
    const Case cases[] = {
        {"Anthropic", "sk-ant-" + mixed(20), true},
        {"Anthropic", "sk-ant-" + mixed(19), false},
        {"Anthropic", "key: sk-ant-api03-" + mixed(40) + " end", true},
        {"Anthropic", "sk-ant-" + mixed(10) + "." + mixed(10), false},
        {"Anthropic", "sk-ANT-" + mixed(20), false},

        {"OpenAI", "sk-" + mixed(20), true},
        {"OpenAI", "sk-" + mixed(19), false},
        {"OpenAI", "sk-proj-" + mixed(20), true},
        {"OpenAI", "sk-svcacct-" + mixed(20), true},
        {"OpenAI", "sk-proj-" + mixed(11), false},  // the infix counts only as itself: 16 after "sk-"
        {"OpenAI", "SK-" + mixed(20), false},
        {"OpenAI", "sk_" + mixed(20), false},

        {"GitHub", "ghp_" + mixed(30, "aZ9"), true},
        {"GitHub", "ghp_" + mixed(29, "aZ9"), false},
        {"GitHub", "gho_" + mixed(30, "aZ9"), true},
        {"GitHub", "ghu_" + mixed(30, "aZ9"), true},
        {"GitHub", "ghs_" + mixed(30, "aZ9"), true},
        {"GitHub", "ghr_" + mixed(30, "aZ9"), true},
        {"GitHub", "ghx_" + mixed(30, "aZ9"), false},
        {"GitHub", "ghp_" + mixed(15, "aZ9") + "_" + mixed(15, "aZ9"), false},  // no underscore in the classic form
        {"GitHub", "github_pat_" + mixed(30, "aZ9_"), true},
        {"GitHub", "github_pat_" + mixed(29, "aZ9_"), false},
        {"GitHub", "github_pat_" + mixed(15, "aZ9") + "-" + mixed(15, "aZ9"), false},

        {"AWS", "AKIA" + mixed(16, "A9Z0"), true},
        {"AWS", "ASIA" + mixed(16, "A9Z0"), true},
        {"AWS", "id=AKIA" + mixed(16, "A9Z0") + ";", true},
        {"AWS", "(ASIA" + mixed(16, "A9Z0") + ")", true},
        {"AWS", "AKIA" + mixed(15, "A9Z0"), false},
        {"AWS", "AKIA" + mixed(16, "A9Z0") + "B", false},
        {"AWS", "AKIA" + mixed(16, "A9Z0") + "7", false},
        {"AWS", "AKIA" + mixed(16, "A9Z0") + "_", false},
        {"AWS", "XAKIA" + mixed(16, "A9Z0"), false},
        {"AWS", "9AKIA" + mixed(16, "A9Z0"), false},
        {"AWS", "AKIA" + mixed(15, "A9Z0") + "a", false},
        {"AWS", "ABIA" + mixed(16, "A9Z0"), false},

        {"Private key", "-----BEGIN PRIVATE KEY-----", true},
        {"Private key", "x\n-----BEGIN RSA PRIVATE KEY-----\nMII", true},
        {"Private key", "-----BEGIN EC PRIVATE KEY-----", true},
        {"Private key", "-----BEGIN OPENSSH PRIVATE KEY-----", true},
        {"Private key", "-----BEGIN ENCRYPTED PRIVATE KEY-----", true},
        {"Private key", "-----BEGIN X9 62  PRIVATE KEY-----", true},
        {"Private key", "-----BEGIN RSAPRIVATE KEY-----", false},
        {"Private key", "-----BEGIN rsa PRIVATE KEY-----", false},
        {"Private key", "-----BEGIN PUBLIC KEY-----", false},
        {"Private key", "----BEGIN PRIVATE KEY-----", false},
        {"Private key", "-----BEGIN PRIVATE KEY----", false},
        {"Private key", "-----BEGIN\tPRIVATE KEY-----", false},
        {"Private key", "-----begin private key-----", false},

        {"Google", "AIza" + mixed(35), true},
        {"Google", "AIza" + mixed(34), false},
        {"Google", "xyzAIza" + mixed(40), true},  // inside a longer run
        {"Google", "AIza" + mixed(20) + " " + mixed(15), false},
        {"Google", "aiza" + mixed(35), false},

        {"Slack", "xoxb-" + mixed(16, "a9-Z"), true},
        {"Slack", "xoxb-" + mixed(15, "a9-Z"), false},
        {"Slack", "xoxa-" + mixed(16, "a9-Z"), true},
        {"Slack", "xoxp-" + mixed(16, "a9-Z"), true},
        {"Slack", "xoxr-" + mixed(16, "a9-Z"), true},
        {"Slack", "xoxs-" + mixed(16, "a9-Z"), true},
        {"Slack", "xoxc-" + mixed(16, "a9-Z"), false},
        {"Slack", "xoxb-" + mixed(8, "a9") + "_" + mixed(8, "a9"), false},
        {"Slack", "XOXB-" + mixed(16, "a9"), false},

        {"Token", "password: " + run('a', 16), true},
        {"Token", "password: " + run('a', 15), false},
        {"Token", "PASSWORD: " + run('A', 16), true},
        {"Token", "password: " + run('a', 8) + " " + run('a', 8), false},
        {"Token", "Api_Key=" + mixed(16, "a/.+-=_9"), true},
        {"Token", "api-key = \"" + mixed(16) + "\"", true},
        {"Token", "apikey:'" + mixed(16) + "'", true},
        {"Token", "ACCESS_TOKEN\t=\t" + mixed(16), true},
        {"Token", "access-token:" + mixed(16), true},
        {"Token", "accesstoken=" + mixed(16), true},
        {"Token", "secret_key=" + mixed(16), true},
        {"Token", "SecretKey=" + mixed(16), true},
        {"Token", "secret key=" + mixed(16), false},  // the words joined by a blank are not a name
        {"Token", "api.key=" + mixed(16), false},
        {"Token", "passwd=" + mixed(16), false},
        {"Token", "password " + mixed(16), false},  // no separator
        {"Token", "password:: " + mixed(16), false},
        {"Token", "password: \"\"" + mixed(16), false},  // one quotation mark at most
        {"Token", "password=" + run('a', 15) + "!" + run('a', 15), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rowPattern(c.row).search(c.text), c.found) << c.row << ": " << c.text;
        // Whatever the detector skips cheaply, a row that matches is never passed over.
        if (c.found) {
            EXPECT_LE(rowIndex(SecretDetector::detect(c.text)), rowIndex(c.row)) << c.text;
        }
    }
}

TEST(SecretDetectorTest, TheFirstMatchingRowNamesTheText) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"", std::nullopt},
        {"just a note about keys and tokens", std::nullopt},
        {"sk-ant-" + mixed(20), "Anthropic"},
        {"sk-ant-" + mixed(19), "OpenAI"},  // too short for row 1, still a key of row 2
        {"password=" + mixed(16) + " and xoxb-" + mixed(16, "a9"), "Slack"},
        {"xoxb-" + mixed(16, "a9") + " password=" + mixed(16), "Slack"},
        {"AIza" + mixed(35) + " AKIA" + mixed(16, "A9"), "AWS"},
        {"password: -----BEGIN PRIVATE KEY-----", "Private key"},
        {"ghp_" + mixed(30, "a9") + " sk-" + mixed(20), "OpenAI"},
    };
    for (const auto& [text, label] : cases) EXPECT_EQ(SecretDetector::detect(text), label) << text;
}

ClipboardPart part(std::map<std::string, Bytes> data) { return ClipboardPart(std::move(data)); }

TEST(SecretDetectorTest, PayloadFormLooksAtTitleMarkerAndTextTypes) {
    const std::string aws = "AKIA" + mixed(16, "A9");
    const std::string google = "AIza" + mixed(35);
    Bytes invalid = toBytes(aws);
    invalid.push_back(0xff);
    const ClipboardPart harmless = part({{"public.utf8-plain-text", toBytes("hello")}});
    const ClipboardPart concealed = part({{"org.nspasteboard.ConcealedType", {}}, {"public.utf8-plain-text", toBytes(aws)}});
    struct Case {
        const char* name;
        std::vector<ClipboardPart> parts;
        std::string title;
        std::optional<std::string> label;
    };
    const Case cases[] = {
        {"nothing", {}, "", std::nullopt},
        {"harmless", {harmless}, "hello", std::nullopt},
        {"title alone", {harmless}, "password=" + mixed(16), "Token"},
        {"marker over a key in the body", {concealed}, "", "Confidential"},
        {"title over the marker", {concealed}, google, "Google"},
        {"marker on a later part after a key", {part({{"public.utf8-plain-text", toBytes(google)}}), concealed}, "", "Google"},
        {"rich text is read as text", {part({{"public.rtf", toBytes("{\\rtf1 " + aws + "}")}})}, "", "AWS"},
        {"private type is read as text", {part({{"com.example.secret-box", toBytes(aws)}})}, "", "AWS"},
        {"second part", {harmless, part({{"public.url", toBytes("https://x/?k=" + google)}})}, "", "Google"},
        {"image types are passed over",
         {part({{"public.png", toBytes(aws)}, {"public.tiff", toBytes(aws)}, {"public.jpeg", toBytes(aws)},
                {"public.heic", toBytes(aws)}, {"com.example.image-data", toBytes(aws)},
                {"org.image.raw", toBytes(aws)}})},
         "",
         std::nullopt},
        {"'Image' in capitals is text", {part({{"com.example.Image", toBytes(aws)}})}, "", "AWS"},
        {"invalid UTF-8 is passed over", {part({{"public.utf8-plain-text", invalid}})}, "", std::nullopt},
        {"entries in ascending identifier order",
         {part({{"public.utf8-plain-text", toBytes(aws)}, {"public.html", toBytes(google)}})},
         "",
         "Google"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SecretDetector::detect(ClipPayload(c.parts), c.title), c.label) << c.name;
}

}  // namespace
}  // namespace quorvel
