// Reading metadata straight from its JSON text must give exactly what the general reader gives, and
// fail where it fails.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <optional>
#include <string>

#include "core/clip/clip_metadata.h"

namespace quorvel {
namespace {

// The title, timestamp and board order set here are the exact substrings the cases below search
// for and replace in the dumped text, so changing any of them breaks those cases.
ClipMetadata sample() {
    ClipMetadata metadata;
    metadata.id = "6F1D2C3B-0000-4000-8000-00000000000A";
    metadata.title = "Quarterly numbers";
    metadata.text = "please check the draft";
    metadata.kind = "text";
    metadata.source = "Terminal";
    metadata.sourceBundle = "org.example.terminal";
    metadata.timestamp = 1'700'000'000.125;
    metadata.boardOrder = 3;
    return metadata;
}

// Texts built this way are exactly what the writer produces, so every hand-edited case starts from
// output the readers must already accept.
std::string canonical(const ClipMetadata& metadata) { return Json::dump(metadata.toJson()); }

// Only the first occurrence is replaced; a pattern that is not found is reported as a test
// failure, and the text comes back unchanged, so that case would silently test the plain form.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The general reader's answer: the record, or nothing when it fails.
std::optional<ClipMetadata> general(const std::string& text) {
    // Any Json::Error from parsing or from decoding the parsed value counts as a failed read; an
    // exception of any other type escapes and fails the test.
    try {
        return ClipMetadata::fromJson(Json::parse(text));
    } catch (const Json::Error&) {
        return std::nullopt;
    }
}

// Takes the text's bytes instead of a parsed value, and its failures are caught the same way, so
// both answers can be compared as optionals.
std::optional<ClipMetadata> direct(const std::string& text) {
    try {
        return ClipMetadata::fromJsonText(asBytes(text));
    } catch (const Json::Error&) {
        return std::nullopt;
    }
}

TEST(ClipMetadataText, ReadsEveryFormLikeTheGeneralReader) {
    const ClipMetadata base = sample();
    const std::string plain = canonical(base);
    // Copies base, lets the lambda change fields, and dumps the result, so such a case differs
    // from the canonical text only where the writer itself would write differently.
    auto with = [&](auto change) {
        ClipMetadata metadata = base;
        change(metadata);
        return canonical(metadata);
    };
    struct Case {
        const char* name;
        std::string text;
        bool reads;
    };
    // reads says whether both readers must accept the text. The accepted cases include forms the
    // writer never emits: escapes, white space, unknown keys, a null boardID, and -0 or exponent
    // timestamps. An exponent is accepted for the double timestamp but refused for the integer
    // board order, as are a leading zero and values past the signed 64-bit range.
    const Case cases[] = {
        {"canonical", plain, true},
        {"board and fields", with([](auto& m) {
             // Setting boardID and credentialFields adds the two optional keys that the canonical
             // form otherwise leaves out.
             m.boardID = "B0A4D000-0000-4000-8000-000000000001";
             m.credentialFields = std::vector<std::string>{"user", "password"};
             m.isSecret = true;
         }), true},
        {"no fields yet", with([](auto& m) { m.credentialFields = std::vector<std::string>{}; }), true},
        {"Japanese and an emoji", with([](auto& m) { m.title = "会議資料 \xF0\x9F\x93\x8E"; }), true},
        {"short escapes", with([](auto& m) { m.text = "a\"b\\c\nd\te/f\rg\bh\fi"; }), true},
        {"a control character written as \\u", with([](auto& m) { m.text = std::string("x\x01y"); }), true},
        {"extreme board order", with([](auto& m) { m.boardOrder = LLONG_MIN; }), true},
        {"integral timestamp", with([](auto& m) { m.timestamp = 1'700'000'000; }), true},
        {"tiny timestamp", with([](auto& m) { m.timestamp = 5e-324; }), true},
        {"escape \\u", replaced(plain, "Quarterly", "Qu\\u00e4rterly"), true},
        {"white space", replaced(plain, "{", "{ "), true},
        {"unknown key", replaced(plain, "}", ",\"zzz\":[1,{}]}"), true},
        {"null board", replaced(plain, "{", "{\"boardID\":null,"), true},
        {"timestamp -0", replaced(plain, "1700000000.125", "-0"), true},
        {"timestamp with exponent", replaced(plain, "1700000000.125", "17E8"), true},
        {"board order as exponent", replaced(plain, "\"boardOrder\":3", "\"boardOrder\":3e0"), false},
        {"title missing", replaced(plain, ",\"title\":\"Quarterly numbers\"", ""), false},
        {"invalid UTF-8", replaced(plain, "Quarterly", "Qu\xC3\x28rterly"), false},
        {"overlong UTF-8", replaced(plain, "Quarterly", "Qu\xC0\xAFrterly"), false},
        {"UTF-8 surrogate", replaced(plain, "Quarterly", "Qu\xED\xA0\x80rterly"), false},
        {"cut UTF-8", replaced(plain, "numbers\"", "numbers\xE4\xBC\""), false},
        {"raw control character", replaced(plain, "Quarterly", "Quar\nterly"), false},
        {"trailing text", plain + "x", false},
        {"unfinished", plain.substr(0, plain.size() - 2), false},
        {"leading zero", replaced(plain, "\"boardOrder\":3", "\"boardOrder\":03"), false},
        {"fractional board order", replaced(plain, "\"boardOrder\":3", "\"boardOrder\":3.5"), false},
        {"board order beyond 64 bits", replaced(plain, "\"boardOrder\":3", "\"boardOrder\":9223372036854775808"), false},
        {"timestamp overflow", replaced(plain, "1700000000.125", "1e999"), false},
        {"timestamp as text", replaced(plain, "1700000000.125", "\"1\""), false},
        {"bare dot", replaced(plain, "1700000000.125", "1700000000."), false},
        {"bad escape", replaced(plain, "Quarterly", "Qu\\x"), false},
        {"not an object", "[]", false},
    };
    // Each reader is checked against reads on its own, so two readers that agree with each other
    // but not with the expectation still fail. ASSERT ends the whole test at the first such case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto expected = general(c.text);
        const auto got = direct(c.text);
        ASSERT_EQ(expected.has_value(), c.reads);
        ASSERT_EQ(got.has_value(), c.reads);
        if (got) {
            EXPECT_EQ(*got, *expected);
            // Equal records can still differ in the sign of a zero timestamp, since -0.0 == 0.0;
            // signbit is what makes the "timestamp -0" case meaningful.
            EXPECT_EQ(std::signbit(got->timestamp), std::signbit(expected->timestamp));
        }
    }
}

}  // namespace
}  // namespace quorvel
