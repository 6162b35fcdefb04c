#include <gtest/gtest.h>

#include <thread>

#include "core/util/regex.h"

namespace quorvel {
namespace {

TEST(RegexTest, SearchesAnywhereAndReportsWholeMatchesAsBytes) {
    const Regex digits("[0-9]{2,}");
    EXPECT_TRUE(digits.search("ab 12 cd"));
    EXPECT_FALSE(digits.search("a1b2"));
    // Matches after multi-byte characters come back at the right byte offsets.
    EXPECT_EQ(digits.findAll("日本 123 語45 6"), (std::vector<std::string>{"123", "45"}));
    EXPECT_TRUE(Regex("(?i)abc").search("xABCx"));
    EXPECT_FALSE(Regex("abc").search("ABC"));
}

TEST(RegexTest, RefusesAPatternThatDoesNotCompile) {
    EXPECT_THROW(Regex("[a-"), Regex::Error);
    EXPECT_THROW(Regex("(?<"), Regex::Error);
}

TEST(RegexTest, OneCompiledPatternServesManyThreads) {
    const Regex word("[a-z]+");
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                if (word.findAll("ab 12 cd").size() != 2) ++wrong;
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace quorvel
