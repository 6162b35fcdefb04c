#include <gtest/gtest.h>

#include "core/clip/secret_label.h"
#include "support/text_fixtures.h"

namespace quorvel {
namespace {

using testing::repeat;

TEST(SecretLabelTest, KeepsOnlyTitlesThatCannotHoldTheSecret) {
    const std::string fallback = "API Key";
    const std::pair<std::string, std::string> cases[] = {
        // title, result
        {"", fallback},
        {" \n\t\r\n ", fallback},
        {"  Staging database \n", "Staging database"},
        {repeat("ab ", 33) + "a", repeat("ab ", 33) + "a"},  // exactly 100 characters
        {repeat("ab ", 33) + "ab", fallback},                // 101
        {" \t" + repeat("ab ", 33) + "a \n", repeat("ab ", 33) + "a"},  // 100 once trimmed
        {" " + repeat("ab ", 33) + "ab ", fallback},                      // 101 once trimmed
        {repeat("日本", 50), repeat("日本", 50)},            // 100 characters, 300 bytes
        {repeat("日本", 50) + "語", fallback},
        {"e\xCC\x81" + repeat("x ", 49) + "y", "e\xCC\x81" + repeat("x ", 49) + "y"},  // combining mark: 100
        {"first line\nsecond", fallback},
        {"first line\rsecond", "first line\rsecond"},  // a carriage return alone is not a line feed
        {"mail me at ann@example.com", fallback},
        {"a = b", fallback},
        {"token sk-" + repeat("a", 8) + " x", "token sk-" + repeat("a", 8) + " x"},
        {"-----BEGIN PRIVATE KEY-----", fallback},  // found by the detector, short runs only
        {repeat("a", 20), fallback},
        {repeat("a", 19), repeat("a", 19)},
        {"/usr/local/share/bin", fallback},  // 20 path characters
        {"com.example.app.name", fallback},
        {"a+b_c-d.e/f+g_h-i.j/", fallback},
        {repeat("a", 10) + " " + repeat("a", 10), repeat("a", 10) + " " + repeat("a", 10)},
        {repeat("a", 10) + "!" + repeat("a", 10), repeat("a", 10) + "!" + repeat("a", 10)},
        {repeat("a", 10) + "\xC3\xA9" + repeat("a", 10), repeat("a", 10) + "\xC3\xA9" + repeat("a", 10)},
    };
    for (const auto& [title, expected] : cases) EXPECT_EQ(SecretLabel::safe(title, fallback), expected) << title;
}

TEST(SecretLabelTest, ReturnsTheFallbackAsGiven) {
    const std::string odd = " a=b@c\n" + repeat("z", 30);
    EXPECT_EQ(SecretLabel::safe("", odd), odd);
    EXPECT_EQ(SecretLabel::safe("x@y", ""), "");
}

}  // namespace
}  // namespace quorvel
