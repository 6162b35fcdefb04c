/*
 * Turns AttributedText into an RTF string in one pass. A Tables object first collects every font
 * family and colour the runs use, appendHeader writes the font and colour tables from it, and
 * write then walks the runs. Each run's control words are built once by characterWords, which
 * looks up indexes in the same Tables, and its text is cut at line feeds so that
 * appendParagraphStyle can open every paragraph with \pard. appendEscaped turns each piece into
 * RTF text, with specialCharacter handling backslashes, braces, tabs and breaks. Tables must be
 * built before any lookup, because lookups without add rely on every value already being present.
 */
#include "core/text/rtf_writer.h"

#include <unicode/utf8.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

namespace quorvel::RtfWriter {
namespace {

// Fonts and colours in order of first use; colour 0 is the automatic one (the desktop's text colour).
struct Tables {
    // Font families in order of first use; position i is written as \fi.
    std::vector<std::string> fonts;
    // Colours in order of first use; stored colour i has RTF index i + 1 because index 0 is the
    // automatic colour.
    std::vector<Color> colors;

    // Collects every font and colour before any RTF is written, so the header tables are complete
    // and later lookups without add find each value.
    explicit Tables(const AttributedText& text) {
        for (const auto& run : text.runs) {
            const Attributes& a = run.attributes;
            if (a.font) fontIndex(a.font->family, true);
            if (a.foregroundColor) colorIndex(*a.foregroundColor, true);
            if (a.backgroundColor) colorIndex(*a.backgroundColor, true);
        }
    }

    // Searches linearly by family name; a new family is appended only when add is set, and its
    // index is then the last one.
    std::size_t fontIndex(const std::string& family, bool add = false) {
        for (std::size_t i = 0; i < fonts.size(); ++i)
            if (fonts[i] == family) return i;
        if (add) fonts.push_back(family);
        return fonts.size() - 1;
    }

    // Returns RTF colour indexes: the text colour is 0 and stored colour i is i + 1, so the first
    // colour added is written as \cf1.
    std::size_t colorIndex(const Color& color, bool add = false) {
        if (color.isTextColor) return 0;
        for (std::size_t i = 0; i < colors.size(); ++i)
            if (colors[i] == color) return i + 1;
        if (add) colors.push_back(color);
        return colors.size();
    }
};

// Converts points to twips at 20 per point, rounded: 12.5 pt gives 250.
long twips(double points) { return std::lround(points * 20.0); }

// The RTF for a character that is not written as itself; nothing for one that is.
std::string_view specialCharacter(UChar32 c, bool fontName) {
    // Backslash and braces are escaped both in text and in font names.
    switch (c) {
        case '\\': return "\\\\";
        case '{': return "\\{";
        case '}': return "\\}";
        default: break;
    }
    // In a font name a semicolon ends the name, and RTF has no paragraphs: breaks and tabs are plain
    // characters there.
    if (fontName) return c == ';' ? "\\'3b" : "";
    switch (c) {
        case '\t': return "\\tab ";
        // The \n after \par only breaks the RTF source line, since RTF readers ignore raw line
        // breaks.
        case '\n': return "\\par\n";
        case 0x2028: return "\\line ";
        default: return "";
    }
}

// Characters as RTF text: ASCII as it stands, the rest as \uN with one '?' for readers without Unicode.
void appendEscaped(std::string& out, std::string_view text, bool fontName = false) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    auto unicodeUnit = [&](UChar32 unit) {
        out += "\\u" + std::to_string(static_cast<std::int16_t>(static_cast<std::uint16_t>(unit))) + "?";
    };
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c;
        // U8_NEXT moves i past one code point and sets c negative for malformed UTF-8, which is
        // then written as U+FFFD.
        U8_NEXT(bytes, i, length, c);
        if (c < 0) c = 0xFFFD;
        if (auto special = specialCharacter(c, fontName); !special.empty()) {
            out += special;
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else if (c <= 0xFFFF) {
            unicodeUnit(c);
        } else {
            unicodeUnit(U16_LEAD(c));
            unicodeUnit(U16_TRAIL(c));
        }
    }
}

void appendHeader(std::string& out, const Tables& tables) {
    out += "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1\n";
    // When no run uses a font, the font table is left out.
    if (!tables.fonts.empty()) {
        out += "{\\fonttbl";
        for (std::size_t i = 0; i < tables.fonts.size(); ++i) {
            out += "{\\f" + std::to_string(i) + "\\fnil\\fcharset0 ";
            appendEscaped(out, tables.fonts[i], true);
            out += ";}";
        }
        out += "}\n";
    }
    // The lone ';' right after \colortbl is the empty entry 0, the automatic colour, so stored
    // colours start at index 1.
    out += "{\\colortbl;";
    for (const Color& c : tables.colors) {
        out += "\\red" + std::to_string(c.red) + "\\green" + std::to_string(c.green) + "\\blue" + std::to_string(c.blue) + ";";
    }
    out += "}\n";
}

void appendParagraphStyle(std::string& out, const ParagraphStyle& style) {
    // \pard resets the paragraph properties first, so only non-default values need writing;
    // natural alignment writes no word.
    out += "\\pard";
    switch (style.alignment) {
        case TextAlignment::natural: break;
        case TextAlignment::left: out += "\\ql"; break;
        case TextAlignment::right: out += "\\qr"; break;
        case TextAlignment::center: out += "\\qc"; break;
        case TextAlignment::justified: out += "\\qj"; break;
    }
    long left = twips(style.headIndent);
    // \fi is relative to \li: a head indent of 36 pt and a first-line indent of 18 pt give
    // \fi-360\li720.
    const std::pair<const char*, long> values[] = {
        {"\\fi", twips(style.firstLineHeadIndent) - left}, {"\\li", left}, {"\\ri", twips(style.tailIndent)},
        {"\\sb", twips(style.paragraphSpacingBefore)},      {"\\sa", twips(style.paragraphSpacing)}};
    // Zero values are left out because \pard has already reset them.
    for (const auto& [word, value] : values)
        if (value != 0) out += word + std::to_string(value);
}

std::string underlineWord(int style) {
    static const std::map<int, std::string> words = {
        {LineStyle::single, "\\ul"},
        {LineStyle::thick, "\\ulth"},
        {LineStyle::double_, "\\uldb"},
        {LineStyle::single | LineStyle::byWord, "\\ulw"},
        {LineStyle::single | LineStyle::patternDot, "\\uld"},
        {LineStyle::single | LineStyle::patternDash, "\\uldash"},
        {LineStyle::single | LineStyle::patternDashDot, "\\uldashd"},
        {LineStyle::single | LineStyle::patternDashDotDot, "\\uldashdd"},
        {LineStyle::thick | LineStyle::patternDot, "\\ulthd"},
        {LineStyle::thick | LineStyle::patternDash, "\\ulthdash"},
        {LineStyle::thick | LineStyle::patternDashDot, "\\ulthdashd"},
        {LineStyle::thick | LineStyle::patternDashDotDot, "\\ulthdashdd"},
    };
    auto found = words.find(style);
    return found != words.end() ? found->second : std::string("\\ul");
}

std::string characterWords(const Attributes& a, Tables& tables) {
    std::string words;
    if (a.font) {
        words += "\\f" + std::to_string(tables.fontIndex(a.font->family));
        // \fs counts half-points, so 11 pt gives 22; sizes that round to 0 are written as 1.
        words += "\\fs" + std::to_string(std::max(1L, std::lround(a.font->pointSize * 2.0)));
        if (a.font->bold) words += "\\b";
        if (a.font->italic) words += "\\i";
    }
    if (a.foregroundColor) words += "\\cf" + std::to_string(tables.colorIndex(*a.foregroundColor));
    if (a.backgroundColor) {
        // \cb for readers of the first RTF versions, \chcbpat for the word processors that ignore it.
        std::string index = std::to_string(tables.colorIndex(*a.backgroundColor));
        words += "\\cb" + index + "\\chcbpat" + index;
    }
    if (a.underlineStyle != LineStyle::none) words += underlineWord(a.underlineStyle);
    // Double strike has its own word; any other style that is not none becomes a single strike.
    if (a.strikethroughStyle == LineStyle::double_) {
        words += "\\striked1";
    } else if (a.strikethroughStyle != LineStyle::none) {
        words += "\\strike";
    }
    return words;
}

}  // namespace

// Tables is built from all runs before the header is written, because the header needs every font
// and colour.
std::string write(const AttributedText& text) {
    Tables tables(text);
    std::string out;
    appendHeader(out, tables);

    // Each paragraph opens with its style at the top level; each run is a group of its own, split at
    // line feeds so that every paragraph can state its style.
    bool paragraphStart = true;
    std::size_t offset = 0;
    for (const auto& run : text.runs) {
        // Run lengths are byte counts in text.text, consumed in order starting at offset 0.
        std::string_view rest = std::string_view(text.text).substr(offset, run.length);
        offset += run.length;
        std::string words = characterWords(run.attributes, tables);
        while (!rest.empty()) {
            auto lineFeed = rest.find('\n');
            // The piece is taken up to and including a line feed so that its \par sits inside the
            // run's group; the rest continues as a new paragraph.
            std::size_t take = lineFeed == std::string_view::npos ? rest.size() : lineFeed + 1;
            // For example, one run "ab\ncd" writes \pard, then {words ab\par}, then \pard again
            // before {words cd}.
            if (paragraphStart) appendParagraphStyle(out, run.attributes.paragraphStyle);
            // The space ends the last control word so that text starting with a letter or digit is
            // not read as part of it; with no words, no space is needed.
            out += "{" + words + (words.empty() ? "" : " ");
            appendEscaped(out, rest.substr(0, take));
            out += "}";
            // A piece ending in a line feed makes the next piece, even one from the next run, open
            // a new paragraph with that run's style.
            paragraphStart = lineFeed != std::string_view::npos;
            rest.remove_prefix(take);
        }
    }
    // Closes the group opened by appendHeader.
    out += "}\n";
    return out;
}

}  // namespace quorvel::RtfWriter
