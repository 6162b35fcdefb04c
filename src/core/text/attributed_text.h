#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Styled text: UTF-8 characters with attribute runs over them, the model the clip editor shows and
// RTF is read into and written from.
namespace quorvel {

struct Color {
    std::uint8_t red = 0, green = 0, blue = 0;
    // The desktop's text colour, whatever the theme: RTF's automatic colour.
    bool isTextColor = false;

    static Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {r, g, b, false}; }
    static Color text() { return {0, 0, 0, true}; }
    friend bool operator==(const Color&, const Color&) = default;
};

struct Font {
    // The desktop's interface font; any other text names a font family.
    static constexpr std::string_view systemFamily = "system-ui";

    std::string family;
    double pointSize = 12;
    bool bold = false;
    bool italic = false;

    static Font system(double pointSize) { return {std::string(systemFamily), pointSize, false, false}; }
    friend bool operator==(const Font&, const Font&) = default;
};

enum class TextAlignment { natural, left, right, center, justified };

// Lengths in points. The default value stands for "no paragraph style".
struct ParagraphStyle {
    TextAlignment alignment = TextAlignment::natural;
    double firstLineHeadIndent = 0;  // from the leading margin, first line
    double headIndent = 0;           // from the leading margin, other lines
    double tailIndent = 0;           // from the trailing margin
    double paragraphSpacingBefore = 0;
    double paragraphSpacing = 0;  // after the paragraph

    friend bool operator==(const ParagraphStyle&, const ParagraphStyle&) = default;
};

// Underline and strike-through styles: a line style, optionally with a pattern and a by-word flag.
namespace LineStyle {
inline constexpr int none = 0;
inline constexpr int single = 0x01;
inline constexpr int thick = 0x02;
inline constexpr int double_ = 0x09;
inline constexpr int patternDot = 0x0100;
inline constexpr int patternDash = 0x0200;
inline constexpr int patternDashDot = 0x0300;
inline constexpr int patternDashDotDot = 0x0400;
inline constexpr int byWord = 0x8000;
}  // namespace LineStyle

struct Attributes {
    std::optional<Font> font;
    std::optional<Color> foregroundColor;
    std::optional<Color> backgroundColor;
    ParagraphStyle paragraphStyle;
    int underlineStyle = LineStyle::none;
    int strikethroughStyle = LineStyle::none;
    // Anything else text can carry (a link, an attachment): name to value.
    std::map<std::string, std::string> other;

    friend bool operator==(const Attributes&, const Attributes&) = default;
};

inline constexpr std::string_view linkAttribute = "link";

struct AttributeRun {
    std::size_t length = 0;  // bytes of the text
    Attributes attributes;
    friend bool operator==(const AttributeRun&, const AttributeRun&) = default;
};

// The runs cover the text exactly, in order; equal neighbours are merged and empty runs left out.
struct AttributedText {
    std::string text;
    std::vector<AttributeRun> runs;

    AttributedText() = default;
    explicit AttributedText(std::string_view plain, const Attributes& attributes = {});

    void append(std::string_view piece, const Attributes& attributes);
    void append(const AttributedText& other);

    friend bool operator==(const AttributedText&, const AttributedText&) = default;
};

}  // namespace quorvel
