/*
 * Tests SyncVersion, a stamp made of wall milliseconds, a counter and a node name. next keeps the
 * wall and raises the counter while the clock is not ahead. It takes the clock's time with counter
 * zero once the clock is ahead, and reads the system clock when no time is given. Versions order
 * by wall, then counter, then node, with nodes compared after canonical composition. fromJson
 * demands an integer wall and counter and a string node.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/sync/sync_version.h"
#include "core/util/error.h"
#include "support/thrown.h"

namespace quorvel {
namespace {

TEST(SyncVersionTest, NextKeepsTheWallUnlessTheClockPassedIt) {
    struct Case {
        SyncVersion from;
        std::int64_t now;
        SyncVersion expected;
    };
    // From wall 1000 and counter 5, a clock at 900 or 1000 gives 1000 and 6, and a clock at 1001
    // gives 1001 and 0. Negative walls follow the same rule: -7 is behind -5.
    const Case cases[] = {
        {{1000, 5, "a"}, 900, {1000, 6, "mac"}},   // clock behind: wall kept
        {{1000, 5, "a"}, 1000, {1000, 6, "mac"}},  // same millisecond
        {{1000, 5, "a"}, 1001, {1001, 0, "mac"}},
        {{-5, 3, "z"}, -7, {-5, 4, "mac"}},
    };
    for (const auto& c : cases) {
        const auto next = c.from.next("mac", c.now);
        EXPECT_EQ(next.wall, c.expected.wall);
        EXPECT_EQ(next.counter, c.expected.counter);
        EXPECT_EQ(next.node, "mac");
        // Whatever the clock says, the result must sort after its source, and the node is always
        // the caller's.
        EXPECT_GT(next, c.from);
    }
}

TEST(SyncVersionTest, NextStaysGreaterWhenTheCounterIsExhausted) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    // With the counter at its maximum, the wall moves up by one instead, from 1000 to 1001 with
    // counter 0, even though the clock at 10 is far behind. When the wall is also at its maximum,
    // no greater version exists and next throws a PasteError of kind integrity.
    const SyncVersion full{1000, max, "z"};
    const auto next = full.next("a", 10);
    EXPECT_GT(next, full);
    EXPECT_EQ(next.wall, 1001);
    EXPECT_EQ(next.counter, 0);
    EXPECT_EQ(testing::thrownKind([&] { (void)SyncVersion{max, max, "z"}.next("a", 10); }), PasteError::Kind::integrity);
}

TEST(SyncVersionTest, NextWithoutATimeUsesTheSystemClock) {
    const SyncVersion old{1000, 7, "a"};
    const auto next = old.next("mac");
    // This only checks that the wall came from a real clock in milliseconds. The counter resets
    // because that clock is far past wall 1000.
    EXPECT_GT(next.wall, 1'600'000'000'000);  // now, in milliseconds
    EXPECT_EQ(next.counter, 0);
}

TEST(SyncVersionTest, OrdersByWallThenCounterThenNode) {
    // Nodes compare by character value, so upper case comes first and a prefix sorts before any
    // longer name it starts. Walls and counters may be negative and still order numerically.
    const std::pair<SyncVersion, SyncVersion> lessThan[] = {
        {{5, 0, "b"}, {5, 1, "a"}},
        {{5, 1, "a"}, {5, 1, "b"}},
        {{5, 99, "z"}, {6, 0, "a"}},
        {{-1, 0, "a"}, {0, 0, "a"}},
        {{5, -1, "a"}, {5, 0, "a"}},
        {{5, 0, "Z"}, {5, 0, "a"}},  // upper case sorts first
        {{5, 0, "mac"}, {5, 0, "mac2"}},
    };
    for (const auto& [a, b] : lessThan) {
        EXPECT_LT(a, b) << a.node << " " << b.node;
        EXPECT_FALSE(b < a);
        EXPECT_NE(a, b);
        EXPECT_LE(a, b);
        EXPECT_GE(b, a);
    }
    const SyncVersion same{5, 1, "a"};
    EXPECT_FALSE(same < same);
    EXPECT_EQ(same, same);
    EXPECT_LE(same, same);
    EXPECT_GE(same, same);
}

TEST(SyncVersionTest, CanonicallyEquivalentNodesAreEqual) {
    // Equality composes the node first, so these two compare equal. Once composed, é sorts after
    // z; the decomposed form starts with e, which alone would sort before z.
    const SyncVersion composed{1, 0, "caf\xC3\xA9"};     // é as one scalar
    const SyncVersion decomposed{1, 0, "cafe\xCC\x81"};  // e + combining acute
    EXPECT_EQ(composed, decomposed);
    EXPECT_LT((SyncVersion{1, 0, "cafz"}), decomposed);  // U+00E9 sorts after z once composed
}

TEST(SyncVersionTest, JsonIsStrict) {
    // Key order does not matter, and an unknown key such as extra is ignored.
    const auto decoded = SyncVersion::fromJson(Json::parse(R"({"node":"mac","counter":0,"wall":1000,"extra":[]})"));
    EXPECT_EQ(decoded, (SyncVersion{1000, 0, "mac"}));

    const auto encoded = SyncVersion{1000, 0, "mac"}.toJson();
    EXPECT_EQ(encoded.size(), 3u);
    EXPECT_TRUE(encoded.at("wall").is_number_integer());
    EXPECT_TRUE(encoded.at("counter").is_number_integer());
    EXPECT_EQ(encoded.at("node"), "mac");
    EXPECT_EQ(SyncVersion::fromJson(SyncVersion{-3, 9, "n"}.toJson()), (SyncVersion{-3, 9, "n"}));

    // The wall must fit in an int64: 9223372036854775808 is one past its maximum. A string or
    // boolean counter, a non-string or null node, and the array form all fail.
    for (std::string_view bad : {
             R"({"node":"mac","wall":1000})",                             // no counter
             R"({"counter":0,"wall":1000})",                              // no node
             R"({"node":"mac","counter":0})",                             // no wall
             R"({"node":"mac","counter":0,"wall":1000.5})",               // fractional
             R"({"node":"mac","counter":0,"wall":9223372036854775808})",  // out of range
             R"({"node":"mac","counter":"0","wall":1000})",
             R"({"node":"mac","counter":true,"wall":1000})",
             R"({"node":7,"counter":0,"wall":1000})",
             R"({"node":null,"counter":0,"wall":1000})",
             R"([1000,0,"mac"])",
         })
        EXPECT_THROW(SyncVersion::fromJson(Json::parse(bad)), Json::Error) << bad;
}

}  // namespace
}  // namespace quorvel
