/*
 * Tests SyncSecurity's framing, hashing and comparison helpers, plus Hex::lower. frame puts the
 * body's size in front of it as a four-byte big-endian length, and length reads such a header
 * back. Both throw a PasteError of kind integrity for any size outside one to maxFrameBytes. hash
 * gives lowercase hex SHA-256 of the raw UTF-8 bytes, and constantTimeEqual compares strings byte
 * for byte.
 */
#include <gtest/gtest.h>

#include "core/sync/sync_security.h"
#include "core/util/error.h"

namespace quorvel {
namespace {

// Returns true only when the call throws a PasteError of kind integrity. No throw, or another
// kind, gives false. An exception that is not a PasteError is not caught here.
bool failsWithIntegrity(auto&& call) {
    try {
        call();
    } catch (const PasteError& e) {
        return e.kind() == PasteError::Kind::integrity;
    }
    return false;
}

TEST(SyncSecurityTest, FrameWritesBigEndianLength) {
    const Bytes body{0x61, 0x62, 0x63};
    EXPECT_EQ(SyncSecurity::frame(body), (Bytes{0, 0, 0, 3, 0x61, 0x62, 0x63}));
}

TEST(SyncSecurityTest, FrameBounds) {
    EXPECT_TRUE(failsWithIntegrity([] { SyncSecurity::frame(Bytes{}); }));
    const Bytes largest(SyncSecurity::maxFrameBytes, 0x20);
    const Bytes framed = SyncSecurity::frame(largest);
    ASSERT_EQ(framed.size(), largest.size() + 4);
    // The header of the largest frame reads 4, 0, 0, 0, that is 4 << 24 = 67108864, which is
    // maxFrameBytes.
    EXPECT_EQ(Bytes(framed.begin(), framed.begin() + 4), (Bytes{4, 0, 0, 0}));
    EXPECT_EQ(SyncSecurity::length(std::span(framed).first(4)), SyncSecurity::maxFrameBytes);
    const Bytes tooLarge(SyncSecurity::maxFrameBytes + 1, 0x20);
    EXPECT_TRUE(failsWithIntegrity([&] { SyncSecurity::frame(tooLarge); }));
}

TEST(SyncSecurityTest, LengthAcceptsOnlyFourBytesInRange) {
    EXPECT_EQ(SyncSecurity::length(Bytes{0, 0, 0, 1}), 1u);
    EXPECT_EQ(SyncSecurity::length(Bytes{4, 0, 0, 0}), 67108864u);
    EXPECT_EQ(SyncSecurity::length(Bytes{0, 1, 2, 3}), 0x010203u);
    // Refused headers: zero, one past the maximum, and all ones. Headers of zero, three or five
    // bytes are also refused, since exactly four bytes are required.
    const Bytes refused[] = {{0, 0, 0, 0}, {4, 0, 0, 1}, {0xff, 0xff, 0xff, 0xff}, {}, {0, 0, 1}, {0, 0, 0, 1, 0}};
    for (const auto& header : refused) {
        EXPECT_TRUE(failsWithIntegrity([&] { SyncSecurity::length(header); })) << header.size() << " bytes";
    }
}

TEST(SyncSecurityTest, LengthOfEveryFrameIsItsBodySize) {
    // The sizes straddle byte boundaries (255 to 256, 65535 to 65536), so carries into the higher
    // header bytes are exercised.
    for (std::size_t size : {1u, 2u, 255u, 256u, 65535u, 65536u, 1u << 20}) {
        const Bytes framed = SyncSecurity::frame(Bytes(size, 7));
        EXPECT_EQ(SyncSecurity::length(std::span(framed).first(4)), size);
    }
}

TEST(SyncSecurityTest, HashIsLowerHexSha256) {
    EXPECT_EQ(SyncSecurity::hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(SyncSecurity::hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // UTF-8 bytes, not normalised.
    EXPECT_NE(SyncSecurity::hash("\xC3\xA9"), SyncSecurity::hash("e\xCC\x81"));
}

TEST(SyncSecurityTest, ConstantTimeEqual) {
    struct Case {
        std::string a, b;
        bool equal;
    };
    // Cases cover empty strings, different lengths, and a difference in the last or first byte.
    // Composed and decomposed é compare unequal because no normalisation is applied.
    const Case cases[] = {
        {"", "", true},
        {"a", "ab", false},
        {"abcdef", "abcdeg", false},
        {"xbcdef", "abcdef", false},
        {"same token", "same token", true},
        {"\xC3\xA9", "e\xCC\x81", false},
    };
    for (const auto& c : cases) EXPECT_EQ(SyncSecurity::constantTimeEqual(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(HexTest, LowerCaseTwoDigitsPerByte) {
    EXPECT_EQ(Hex::lower(Bytes{0x00, 0xff, 0x0a}), "00ff0a");
    EXPECT_EQ(Hex::lower(Bytes{}), "");
    // Every one of the 256 byte values becomes two lowercase digits, so byte 0x7f sits at
    // character offset 254.
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
    const std::string hex = Hex::lower(all);
    EXPECT_EQ(hex.size(), 512u);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(hex.substr(0x7f * 2, 2), "7f");
}

}  // namespace
}  // namespace quorvel
