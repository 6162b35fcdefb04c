#include <gtest/gtest.h>

#include "core/util/base64.h"
#include "core/util/digest.h"
#include "core/util/hex.h"
#include "core/util/json.h"
#include "core/util/uuid.h"

namespace quorvel {
namespace {

TEST(Base64Test, EncodesStandardAlphabetWithPadding) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xfb\xff", "+/8="},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(Base64::encode(asBytes(plain)), encoded);
        auto decoded = Base64::decode(encoded);
        ASSERT_TRUE(decoded) << encoded;
        EXPECT_EQ(toString(*decoded), plain);
    }
}

TEST(Base64Test, RefusesAnythingButStrictForm) {
    for (std::string_view bad : {"Zg", "Zg=", "Zm9", "Zm9v\n", " Zm9v", "Zh==", "Zm9=", "Zm-v", "Zm_v", "====",
                                 "Zg==Zg==", "=Zg="}) {
        EXPECT_FALSE(Base64::decode(bad)) << bad;
    }
}

TEST(Base64Test, RoundTripsEveryByte) {
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(255 - i);
    for (std::size_t n = 0; n < all.size(); n += 37) {
        Bytes part(all.begin(), all.begin() + n);
        EXPECT_EQ(Base64::decode(Base64::encode(part)), part);
    }
}

TEST(DigestTest, KnownVectors) {
    // RFC 4231 test case 2.
    EXPECT_EQ(Hex::lower(Digest::hmacSha256(asBytes("Jefe"), asBytes("what do ya want for nothing?"))),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // RFC 5869 test case 1.
    Bytes ikm(22, 0x0b);
    Bytes salt{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    Bytes info{0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9};
    EXPECT_EQ(Hex::lower(Digest::hkdfSha256(ikm, salt, info, 42)),
              "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
    EXPECT_EQ(Digest::sha256Hex(asBytes("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(DigestTest, RandomBytesDiffer) {
    EXPECT_EQ(Digest::randomBytes(0).size(), 0u);
    EXPECT_EQ(Digest::randomBytes(32).size(), 32u);
    EXPECT_NE(Digest::randomBytes(32), Digest::randomBytes(32));
}

TEST(UuidTest, CanonicalVersionFourText) {
    const std::string upper = Uuid::random();
    EXPECT_TRUE(Uuid::isCanonical(upper));
    EXPECT_EQ(upper.find_first_of("abcdef"), std::string::npos);
    EXPECT_EQ(upper[14], '4');
    EXPECT_NE(std::string("89AB").find(upper[19]), std::string::npos);
    const std::string lower = Uuid::randomLower();
    EXPECT_EQ(lower.find_first_of("ABCDEF"), std::string::npos);
    EXPECT_NE(Uuid::random(), Uuid::random());
    for (std::string_view bad : {"", "not-a-uuid", "123e4567e89b12d3a456426614174000", "123e4567-e89b-12d3-a456-42661417400g"})
        EXPECT_FALSE(Uuid::isCanonical(bad)) << bad;
}

TEST(UuidTest, OverrideFixesIdsUntilItEnds) {
    {
        Uuid::ScopedOverride fixed([] { return std::string("123e4567-e89b-42d3-a456-426614174000"); });
        EXPECT_EQ(Uuid::random(), "123E4567-E89B-42D3-A456-426614174000");
        EXPECT_EQ(Uuid::randomLower(), "123e4567-e89b-42d3-a456-426614174000");
    }
    EXPECT_NE(Uuid::random(), "123E4567-E89B-42D3-A456-426614174000");
}

TEST(JsonTest, RequiredOptionalAndBytes) {
    const auto value = Json::parse(R"({"name":"a","count":3,"data":"AAEC","unknown":[1],"gone":null})");
    EXPECT_EQ(Json::required<std::string>(value, "name"), "a");
    EXPECT_EQ(Json::required<int>(value, "count"), 3);
    EXPECT_EQ(Json::optional<int>(value, "missing"), std::nullopt);
    EXPECT_EQ(Json::optional<int>(value, "gone"), std::nullopt);
    EXPECT_EQ(Json::requiredBytes(value, "data"), (Bytes{0, 1, 2}));
    EXPECT_THROW(Json::required<std::string>(value, "missing"), Json::Error);
    EXPECT_THROW(Json::required<std::string>(value, "count"), Json::Error);
    EXPECT_THROW(Json::optional<int>(value, "name"), Json::Error);
    EXPECT_THROW(Json::requiredBytes(value, "name"), Json::Error);
    EXPECT_THROW(Json::required<int>(Json::parse("[1]"), "x"), Json::Error);
}

TEST(JsonTest, WritesCompactSortedAndLeavesOutAbsentOptionals) {
    Json::Value object = Json::Value::object();
    object["zeta"] = 1;
    object["alpha"] = "x";
    Json::setOptional(object, "beta", std::optional<int>());
    Json::setOptional(object, "gamma", std::optional<int>(2));
    Json::setBytes(object, "bytes", Bytes{0xff});
    EXPECT_EQ(Json::dump(object), R"({"alpha":"x","bytes":"/w==","gamma":2,"zeta":1})");
}

TEST(JsonTest, RefusesMalformedAndDeepText) {
    for (std::string_view bad : {"", "{", "{\"a\":}", "[1,]", "{\"a\":1}x", "\"\xff\""})
        EXPECT_THROW(Json::parse(bad), Json::Error) << bad;
    const std::string deep = std::string(100, '[') + std::string(100, ']');
    EXPECT_THROW(Json::parse(deep), Json::Error);
    EXPECT_NO_THROW(Json::parse(deep, 200));
}

TEST(JsonTest, IntegersAreReadStrictly) {
    const auto object = Json::parse(R"({"int":-7,"big":9223372036854775807,"over":9223372036854775808,
        "frac":1.5,"whole":2.0,"flag":true,"text":"1","null":null})");
    EXPECT_EQ(Json::requiredInt64(object, "int"), -7);
    EXPECT_EQ(Json::requiredInt64(object, "big"), INT64_MAX);
    for (std::string_view key : {"over", "frac", "whole", "flag", "text", "null", "absent"})
        EXPECT_THROW(Json::requiredInt64(object, key), Json::Error) << key;
    EXPECT_EQ(Json::optionalInt64(object, "absent"), std::nullopt);
    EXPECT_EQ(Json::optionalInt64(object, "null"), std::nullopt);
    EXPECT_THROW(Json::optionalInt64(object, "frac"), Json::Error);
    EXPECT_EQ(Json::requiredDouble(object, "frac"), 1.5);
    EXPECT_EQ(Json::requiredDouble(object, "int"), -7.0);
    for (std::string_view key : {"flag", "text", "null", "absent"})
        EXPECT_THROW(Json::requiredDouble(object, key), Json::Error) << key;
}

}  // namespace
}  // namespace quorvel
