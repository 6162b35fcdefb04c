// The screen must accept whatever the decoder accepts, with the very fields the decoder reads, and must
// refuse what is not one JSON object within the nesting limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/host/request_decoder.h"
#include "core/host/request_screen.h"

namespace quorvel {
namespace {

std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::optional<RequestCredentials> screenWhole(const std::string& body) {
    RequestScreen screen;
    if (!screen.feed(bytesOf(body))) return std::nullopt;
    return screen.finish();
}

// The same body a byte at a time, as the network may deliver it.
std::optional<RequestCredentials> screenBytewise(const std::string& body) {
    RequestScreen screen;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (!screen.feed(bytesOf(body).subspan(i, 1))) return std::nullopt;
    }
    return screen.finish();
}

const std::string kFields = R"("version":1,"requestID":"r1","peerID":"p","token":"t","method":"ping")";

std::string nested(int depth) {
    return "{" + kFields + R"(,"x":)" + std::string(static_cast<std::size_t>(depth - 1), '[') +
           std::string(static_cast<std::size_t>(depth - 1), ']') + "}";
}

TEST(RequestScreenTest, AcceptsWhatTheDecoderAcceptsWithTheSameFieldsAndRefusesWhatIsNotOneObject) {
    struct Case {
        const char* name;
        std::string body;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"plain", "{" + kFields + "}", true},
        {"escapes in keys and values",
         R"({"version":1,"\u0072equestID":"r\"1","peerID":"p\u00e9\/\ud83d\ude00","\u0074oken":"a\\b\n\t\u0000","method":"ping"})",
         true},
        {"raw multibyte text", "{" + kFields + R"(,"query":"é日本😀"})", true},
        {"the last of repeated keys counts", R"({"token":"first",)" + kFields + R"(,"token":"last","peerID":"again"})", true},
        {"keys inside values do not count", R"({"x":{"token":"inner","peerID":"inner"},)" + kFields + "}", true},
        {"byte-order mark", "\xEF\xBB\xBF{" + kFields + "}", true},
        {"whitespace around", " \r\n\t{ " + kFields + " , \"y\" : [ 1 , -0.5e+10 , 0 , 1E5 , true , false , null , { } , [ ] ] }\n ",
         true},
        {"largest 64-bit version", R"({"version":9223372036854775807,"requestID":"r","peerID":"p","token":"t","method":"m"})", true},
        {"negative version", R"({"version":-2,"requestID":"r","peerID":"p","token":"t","method":"m"})", true},
        {"NUL after the object ends the body", "{" + kFields + std::string("}\0garbage", 9), true},
        {"nesting past the limit after a NUL is not read",
         "{" + kFields + "}" + std::string(1, '\0') + std::string(static_cast<std::size_t>(RequestDecoder::maxDepth + 1), '['),
         true},
        {"nesting at the limit", nested(RequestDecoder::maxDepth), true},
        {"nesting over the limit", nested(RequestDecoder::maxDepth + 1), false},
        {"empty", "", false},
        {"array", "[{" + kFields + "}]", false},
        {"text", R"("{}")", false},
        {"number", "1", false},
        {"two objects", "{" + kFields + "} {}", false},
        {"trailing byte", "{" + kFields + "}x", false},
        {"unclosed", "{" + kFields, false},
        {"trailing comma", "{" + kFields + ",}", false},
        {"missing colon", R"({"version" 1})", false},
        {"fractional version", R"({"version":1.0,"requestID":"r","peerID":"p","token":"t","method":"m"})", false},
        {"version as text", R"({"version":"1","requestID":"r","peerID":"p","token":"t","method":"m"})", false},
        {"version over 64 bits", R"({"version":9223372036854775808,"requestID":"r","peerID":"p","token":"t","method":"m"})", false},
        {"null token", R"({"version":1,"requestID":"r","peerID":"p","token":null,"method":"m"})", false},
        {"token as list", R"({"version":1,"requestID":"r","peerID":"p","token":["t"],"method":"m"})", false},
        {"no token", R"({"version":1,"requestID":"r","peerID":"p","method":"m"})", false},
        {"no requestID", R"({"version":1,"peerID":"p","token":"t","method":"m"})", false},
        {"leading zero", "{" + kFields + R"(,"n":01})", false},
        {"bare dot", "{" + kFields + R"(,"n":1.})", false},
        {"bare exponent", "{" + kFields + R"(,"n":1e})", false},
        {"lone minus", "{" + kFields + R"(,"n":-})", false},
        {"cut literal", "{" + kFields + R"(,"n":tru})", false},
        {"control byte in text", "{" + kFields + ",\"q\":\"a\x01\"}", false},
        {"overlong UTF-8", "{" + kFields + ",\"q\":\"\xC0\x80\"}", false},
        {"UTF-8 surrogate", "{" + kFields + ",\"q\":\"\xED\xA0\x80\"}", false},
        {"byte never in UTF-8", "{" + kFields + ",\"q\":\"\xF5\x80\x80\x80\"}", false},
        {"cut UTF-8", "{" + kFields + ",\"q\":\"\xE3\x81\"}", false},
        {"lone low surrogate escape", "{" + kFields + R"(,"q":"\udc00"})", false},
        {"high surrogate escape alone", "{" + kFields + R"(,"q":"\ud83dx"})", false},
        {"unknown escape", "{" + kFields + R"(,"q":"\x"})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<RequestCredentials> whole = screenWhole(c.body);
        EXPECT_EQ(whole.has_value(), c.accepted);
        EXPECT_EQ(screenBytewise(c.body), whole);
        const std::optional<SyncRequest> decoded = RequestDecoder::decode(bytesOf(c.body));
        if (c.accepted) {
            EXPECT_TRUE(decoded) << "a case the decoder refuses";
        }
        if (decoded) {
            // Never stricter than the decoder, and never reading other values than it does.
            ASSERT_TRUE(whole);
            EXPECT_EQ(whole->version, decoded->version);
            EXPECT_EQ(whole->requestID, decoded->requestID);
            EXPECT_EQ(whole->peerID, decoded->peerID);
            EXPECT_EQ(whole->token, decoded->token);
            EXPECT_FALSE(whole->overLong);
        }
    }
    EXPECT_EQ(screenWhole(R"({"token":"first",)" + kFields + R"(,"token":"last","peerID":"again"})")->token, "last");
}

TEST(RequestScreenTest, KeepsNoTextLongerThanItsBound) {
    const std::string longest(RequestScreen::maxKeptBytes, 'k');
    const std::string over = longest + "k";
    const auto body = [](const std::string& requestID, const std::string& peerID, const std::string& token) {
        return R"({"version":1,"requestID":")" + requestID + R"(","peerID":")" + peerID + R"(","token":")" + token +
               R"(","method":"ping"})";
    };
    const auto kept = screenWhole(body(longest, longest, longest));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->requestID, longest);
    EXPECT_EQ(kept->token, longest);
    EXPECT_FALSE(kept->overLong);

    const auto overToken = screenWhole(body("r", "p", over));
    ASSERT_TRUE(overToken);
    EXPECT_TRUE(overToken->overLong);
    EXPECT_TRUE(overToken->token.empty());
    const auto overPeer = screenWhole(body("r", over, "t"));
    ASSERT_TRUE(overPeer);
    EXPECT_TRUE(overPeer->overLong);

    // An id too long to echo is not kept, but does not make the credentials unusable.
    const auto overID = screenWhole(body(over, "p", "t"));
    ASSERT_TRUE(overID);
    EXPECT_FALSE(overID->requestID);
    EXPECT_FALSE(overID->overLong);
    EXPECT_EQ(overID->token, "t");
}

}  // namespace
}  // namespace quorvel
