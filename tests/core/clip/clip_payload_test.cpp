/*
 * Tests ClipboardPart and ClipPayload: how a part's type list is formed, how text() and kind()
 * choose from the parts, the two digests, and the JSON form. A part built from a map lists its
 * types in sorted key order. A part read from JSON, or built by partWithTypes, keeps the list as
 * given, and kind() goes by that list rather than the map. syncDigest hashes a fixed binary layout
 * that the test rebuilds byte by byte, while digest hashes the compact JSON, so only digest and
 * equality see the order of the type list.
 */
#include <gtest/gtest.h>

#include "core/clip/clip_payload.h"
#include "core/util/digest.h"

namespace quorvel {
namespace {

// Building from a map sets types from the map's keys, as the sorted-types test shows.
ClipboardPart part(std::map<std::string, Bytes> data) { return ClipboardPart(std::move(data)); }

ClipPayload payload(std::vector<ClipboardPart> parts) { return ClipPayload(std::move(parts)); }

// A part read from JSON keeps its type list as written, whatever the map holds.
ClipboardPart partWithTypes(std::vector<std::string> types, std::map<std::string, Bytes> data) {
    // Sets the two members directly, so the type list can disagree with the map, as a part read
    // from JSON may.
    ClipboardPart p;
    p.types = std::move(types);
    p.dataByType = std::move(data);
    return p;
}

// Writes the eight bytes most significant first, which is the width and order the sync layout uses
// for every count and length.
void appendBigEndian64(Bytes& out, std::uint64_t value) {
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>((value >> (8 * i)) & 0xff));
}

// Appends the text's bytes as they are, with no length prefix and no terminator.
void appendText(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// Three bytes that are not valid UTF-8, used where text() must pass over a type.
const Bytes invalidUtf8{0x61, 0xff, 0x62};

TEST(ClipboardPartTest, BuiltPartsListTheirTypesSorted) {
    // std::map keeps its keys sorted and types follows them, so com.b comes first, and a type with
    // an empty value is still listed.
    const auto p = part({{"public.utf8-plain-text", toBytes("t")}, {"public.rtf", toBytes("r")}, {"com.b", {}}});
    EXPECT_EQ(p.types, (std::vector<std::string>{"com.b", "public.rtf", "public.utf8-plain-text"}));
}

// Even empty text yields one part holding the plain-text type with zero bytes, and that part still
// reads as kind text.
TEST(ClipPayloadTest, FromTextHoldsOnePlainTextPart) {
    const auto p = ClipPayload::fromText("abc");
    ASSERT_EQ(p.parts.size(), 1u);
    EXPECT_EQ(p.parts[0].types, std::vector<std::string>{"public.utf8-plain-text"});
    EXPECT_EQ(p.text(), "abc");
    EXPECT_EQ(p.kind(), "text");
    const auto empty = ClipPayload::fromText("");
    ASSERT_EQ(empty.parts.size(), 1u);
    EXPECT_TRUE(empty.parts[0].dataByType.at("public.utf8-plain-text").empty());
    EXPECT_EQ(empty.text(), "");
    EXPECT_EQ(empty.kind(), "text");
}

TEST(ClipPayloadTest, TextTakesTheFirstValidTypeOfEachPart) {
    struct Case {
        const char* name;
        ClipPayload payload;
        std::string text;
    };
    // Within a part, plain text is preferred, then URL, then file URL, regardless of map order
    // (public.url sorts first but loses). The first of these whose bytes are valid UTF-8 wins,
    // even when empty. A part with none of them is skipped entirely, so the PNG part adds no line
    // feed, while two empty texts still join to one.
    const Case cases[] = {
        {"no parts", payload({}), ""},
        {"plain before url", payload({part({{"public.url", toBytes("https://u")}, {"public.utf8-plain-text", toBytes("p")}})}), "p"},
        {"invalid plain falls to url",
         payload({part({{"public.utf8-plain-text", invalidUtf8}, {"public.url", toBytes("https://u")}})}), "https://u"},
        {"invalid plain and url fall to file url",
         payload({part({{"public.utf8-plain-text", invalidUtf8}, {"public.url", invalidUtf8},
                        {"public.file-url", toBytes("file:///tmp/a%20b")}})}),
         "file:///tmp/a%20b"},
        {"nothing valid contributes nothing", payload({part({{"public.utf8-plain-text", invalidUtf8}})}), ""},
        {"empty bytes count as found",
         payload({part({{"public.utf8-plain-text", {}}, {"public.url", toBytes("https://u")}})}), ""},
        {"parts joined by one line feed",
         payload({part({{"public.utf8-plain-text", toBytes("a")}}), part({{"public.png", {1}}}),
                  part({{"public.utf8-plain-text", toBytes("b")}})}),
         "a\nb"},
        {"empty texts still joined",
         payload({part({{"public.utf8-plain-text", {}}}), part({{"public.utf8-plain-text", {}}})}), "\n"},
        {"other types never read", payload({part({{"public.html", toBytes("<b>x</b>")}})}), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.payload.text(), c.text) << c.name;
}

TEST(ClipPayloadTest, KindFollowsTheRulesInOrder) {
    struct Case {
        ClipPayload payload;
        const char* kind;
    };
    // The cases fix this order: a file URL type gives file, otherwise an image type such as PNG or
    // HEIC gives image, otherwise a URL type gives link; only after that is the text itself read.
    // Text is a link only when all of it is one URL with a lower-case http or https scheme, no
    // spaces and no line break. It is a color only when it is # followed by exactly six hex digits
    // of either case. Everything else, empty included, is text.
    const Case cases[] = {
        {payload({part({{"public.png", {1}}, {"public.file-url", toBytes("file:///a")}})}), "file"},
        {payload({part({{"public.png", {1}}}), part({{"public.utf8-plain-text", toBytes("hello")}})}), "image"},
        {payload({part({{"public.heic", {1}}, {"public.url", toBytes("https://a")}})}), "image"},
        {payload({part({{"public.utf8-plain-text", toBytes("plain")}, {"public.url", toBytes("https://a")}})}), "link"},
        {ClipPayload::fromText("https://example.com/a?b=c"), "link"},
        {ClipPayload::fromText("http://x"), "link"},
        {ClipPayload::fromText("https://exa mple.com"), "text"},
        {ClipPayload::fromText("HTTPS://example.com"), "text"},
        {ClipPayload::fromText("see https://example.com"), "text"},
        {ClipPayload::fromText("https://a\nhttps://b"), "text"},
        {ClipPayload::fromText("#A1b2C3"), "color"},
        {ClipPayload::fromText("#a1b2c"), "text"},
        {ClipPayload::fromText("#a1b2c3d"), "text"},
        {ClipPayload::fromText("#a1b2cg"), "text"},
        {ClipPayload::fromText(""), "text"},
        {payload({}), "text"},
    };
    // The cases have no names, so a failure prints the payload's text instead.
    for (const auto& c : cases) EXPECT_EQ(c.payload.kind(), c.kind) << c.payload.text();
}

TEST(ClipPayloadTest, KindReadsTheTypeListsNotTheMaps) {
    // A type named only in the list still decides; a map key missing from the list does not.
    EXPECT_EQ(payload({partWithTypes({"public.file-url"}, {{"public.utf8-plain-text", toBytes("x")}})}).kind(), "file");
    // The PNG bytes are in the map but not in the list, so kind stays text rather than image.
    EXPECT_EQ(payload({partWithTypes({"public.utf8-plain-text"}, {{"public.png", {1}}, {"public.utf8-plain-text", toBytes("x")}})})
                  .kind(),
              "text");
}

TEST(ClipPayloadTest, SyncDigestOfTheCanonicalForm) {
    // The layout is exact because another platform computes the same value.
    Bytes abc;
    // The layout is the fixed tag, then the part count, then for each part its entry count and,
    // for each entry, the type's length, the type, the value's length and the value; every count
    // and length takes 8 bytes, big-endian.
    appendText(abc, "QuorvelPayloadV1");
    appendBigEndian64(abc, 1);  // parts
    appendBigEndian64(abc, 1);  // entries
    // 22 is the byte length of public.utf8-plain-text.
    appendBigEndian64(abc, 22);
    appendText(abc, "public.utf8-plain-text");
    appendBigEndian64(abc, 3);
    appendText(abc, "abc");
    // 16 bytes of tag, three counts of 8, the 22-byte type, one more length of 8 and 3 bytes of
    // value: 73 in all.
    ASSERT_EQ(abc.size(), 16u + 8 + 8 + 8 + 22 + 8 + 3);
    // The raw hash is pinned as well as compared with the method's result, so the layout cannot
    // drift together with the method and still pass.
    EXPECT_EQ(Digest::sha256Hex(abc), "1f1482ebf9c6aeb053a689beec69362bb13cea1d735789c16e9210d1d22ff63c");
    EXPECT_EQ(ClipPayload::fromText("abc").syncDigest(), Digest::sha256Hex(abc));

    // With no parts, the layout is just the tag and a zero part count.
    Bytes empty;
    appendText(empty, "QuorvelPayloadV1");
    appendBigEndian64(empty, 0);
    EXPECT_EQ(payload({}).syncDigest(), Digest::sha256Hex(empty));
    EXPECT_EQ(payload({}).syncDigest(), "b5bb53e7d8c511d40a5f5ba5f4aa706e4626cd708888b12e87bbb603eea5cfa9");

    // Several parts, entries in ascending identifier order, an empty value.
    const auto two = payload({part({{"public.png", {0x89, 0x50, 0x00}}}),
                              part({{"public.utf8-plain-text", {}}, {"public.url", toBytes("x://y")}})});
    // The empty plain-text value still writes its type and a zero length, so it differs from
    // leaving the type out.
    EXPECT_EQ(two.syncDigest(), "c2cf97622984b36a9297e64f8b92c2daa1887c9ef5536f312cdfc14b6c050e05");
}

TEST(ClipPayloadTest, DigestOfTheSortedCompactJson) {
    // Compact JSON with sorted keys puts dataByType before types, and it writes values as base64
    // text.
    const std::string json = R"({"parts":[{"dataByType":{"public.utf8-plain-text":"YWJj"},"types":["public.utf8-plain-text"]}]})";
    EXPECT_EQ(ClipPayload::fromText("abc").digest(), Digest::sha256Hex(asBytes(json)));
}

// The two parts hold the same map but list their types in opposite order. syncDigest walks entries
// in identifier order and so ignores the list, while digest, payload equality and part equality
// all see it.
TEST(ClipPayloadTest, TypeOrderChangesDigestButNotSyncDigest) {
    const std::map<std::string, Bytes> data{{"public.rtf", toBytes("r")}, {"public.utf8-plain-text", toBytes("t")}};
    const auto forward = ClipPayload::fromJson(Json::parse(
        R"({"parts":[{"types":["public.rtf","public.utf8-plain-text"],"dataByType":{"public.rtf":"cg==","public.utf8-plain-text":"dA=="}}]})"));
    const auto backward = ClipPayload::fromJson(Json::parse(
        R"({"parts":[{"types":["public.utf8-plain-text","public.rtf"],"dataByType":{"public.utf8-plain-text":"dA==","public.rtf":"cg=="}}]})"));
    EXPECT_EQ(forward.parts[0].dataByType, data);
    EXPECT_EQ(backward.parts[0].dataByType, data);
    EXPECT_EQ(forward.syncDigest(), backward.syncDigest());
    EXPECT_NE(forward.digest(), backward.digest());
    EXPECT_NE(forward, backward);
    EXPECT_NE(forward.parts[0], backward.parts[0]);
}

TEST(ClipPayloadTest, DigestsSeparateBodiesThatDiffer) {
    const auto base = ClipPayload::fromText("ab");
    // Each body differs from ab in exactly one way: longer text, the same characters split over
    // two parts, an extra empty part, or an extra type with an empty value. Both digests must tell
    // every one of them apart.
    const ClipPayload others[] = {
        ClipPayload::fromText("abc"),
        payload({part({{"public.utf8-plain-text", toBytes("a")}}), part({{"public.utf8-plain-text", toBytes("b")}})}),
        payload({part({{"public.utf8-plain-text", toBytes("ab")}}), part({})}),
        payload({part({{"public.utf8-plain-text", toBytes("ab")}, {"public.rtf", {}}})}),
    };
    for (const auto& other : others) {
        EXPECT_NE(other.digest(), base.digest());
        EXPECT_NE(other.syncDigest(), base.syncDigest());
    }
    // 64 characters is a SHA-256 hash in hex, and the same body built twice must hash the same.
    EXPECT_EQ(base.digest().size(), 64u);
    EXPECT_EQ(base.digest(), ClipPayload::fromText("ab").digest());
}

TEST(ClipPayloadTest, JsonRoundTripsAndFailsWithoutRequiredKeys) {
    // Includes binary bytes, non-ASCII text and an empty value, so the round trip covers each kind
    // of value.
    const auto original = payload({part({{"public.png", {0, 0xff, 0x10}}, {"public.utf8-plain-text", toBytes("日本")}}),
                                   part({{"public.utf8-plain-text", {}}})});
    const auto json = original.toJson();
    EXPECT_EQ(json.size(), 1u);
    // Each part object has exactly two keys: types and dataByType.
    EXPECT_EQ(json["parts"][0].size(), 2u);
    EXPECT_EQ(json["parts"][0]["dataByType"]["public.png"], "AP8Q");
    EXPECT_EQ(ClipPayload::fromJson(Json::parse(Json::dump(json))), original);

    // Unknown top-level keys are ignored, and an empty parts array is valid.
    EXPECT_EQ(ClipPayload::fromJson(Json::parse(R"({"parts":[],"extra":1})")), payload({}));
    // Refused: parts missing or not an array, a part missing either key, data that is not base64
    // or lacks its padding, a type that is not a string, and a dataByType that is not an object.
    for (std::string_view bad : {
             R"({})",
             R"({"parts":{}})",
             R"({"parts":[{"types":[]}]})",
             R"({"parts":[{"dataByType":{}}]})",
             R"({"parts":[{"types":[],"dataByType":{"a":"not base64!"}}]})",
             R"({"parts":[{"types":[],"dataByType":{"a":"YQ"}}]})",  // padding missing
             R"({"parts":[{"types":[1],"dataByType":{}}]})",
             R"({"parts":[{"types":[],"dataByType":[]}]})",
         })
        EXPECT_THROW(ClipPayload::fromJson(Json::parse(bad)), Json::Error) << bad;
}

}  // namespace
}  // namespace quorvel
