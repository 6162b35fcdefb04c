/*
 * Reads RTF bytes into AttributedText in one pass. Parser::parse scans the bytes, pushing a copy
 * of the enclosing GroupState on '{' and popping it on '}', and sends control words through the
 * words() table to apply, which changes the current group's state or the document-wide font,
 * colour and field tables. Text bytes gather in pendingBytes_ until another token flushes them
 * through CodePage::decode, and deliver then routes the text by the group's destination. Content
 * collects in paragraph_, and each paragraph break, or the end, copies it into result_ with the
 * paragraph style then in effect.
 */
#include "core/text/rtf_reader.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/text/code_page.h"

namespace quorvel::RtfReader {
namespace {

// Where delivered text goes: content into the paragraph, the two tables and field instructions
// into their own state, skip nowhere.
enum class Destination { content, fontTable, colorTable, fieldInstruction, skip };

struct CharacterState {
    bool fontSet = false;  // any font word seen: the text gets a font attribute
    // Nothing means the \deff default font.
    std::optional<int> fontIndex;
    // Font size in half points, as \fs gives it; 24 reads as 12 points.
    int halfPoints = 24;
    bool bold = false;
    bool italic = false;
    // Indexes into the colour table, resolved only when text is delivered.
    std::optional<int> foreground;
    std::optional<int> background;
    int underline = LineStyle::none;
    int strikethrough = LineStyle::none;
};

struct ParagraphState {
    TextAlignment alignment = TextAlignment::natural;
    std::int64_t firstLine = 0, left = 0, right = 0, before = 0, after = 0;  // twips; firstLine relative to left
};

// Each '{' copies the enclosing group's state and each '}' drops it, so formatting set inside a
// group ends with it.
struct GroupState {
    Destination destination = Destination::content;
    CharacterState character;
    ParagraphState paragraph;
    int unicodeSkip = 1;
    // Index into fieldInstructions_ of the \field this group belongs to, or -1.
    int field = -1;
    // Target of the enclosing HYPERLINK field result; text delivered while it is set carries it as
    // the link attribute.
    std::optional<std::string> link;
    bool inUnicodePair = false;  // inside \upr, whose \ud group holds the text to read
};

// A font table entry; one without an index is dropped when finished.
struct FontEntry {
    std::optional<int> index;
    std::string name;
    std::optional<int> codePage;
    bool codePageGiven = false;  // \cpg wins over \fcharset
};

// given stays false for an entry with no \red, \green or \blue, and such an entry becomes the
// automatic colour.
struct ColorEntry {
    int red = 0, green = 0, blue = 0;
    bool given = false;
};

// Several RTF words share one value: \sect, \page and \row act as \par, and \highlight and
// \chcbpat act as \cb.
enum class Word {
    ansi, mac, pc, pca, ansicpg, deff, fonttbl, colortbl, f, fcharset, cpg, red, green, blue, fs, b, i, plain,
    ul, ulnone, uldb, ulth, ulw, uld, uldash, uldashd, uldashdd, ulthd, ulthdash, ulthdashd, ulthdashdd, ulwave,
    strike, striked, cf, cb, uc, u, par, line, tab, cell, pard, ql, qr, qc, qj, fi, li, ri, sb, sa, field, fldinst,
    fldrslt, upr, ud, bin, skippedDestination, symbol,
};

struct WordInfo {
    Word word;
    char32_t symbol = 0;  // the character of a Word::symbol
};

// Built once on first call; the keys view string literals, which outlive the table.
const std::unordered_map<std::string_view, WordInfo>& words() {
    static const std::unordered_map<std::string_view, WordInfo> table = [] {
        std::unordered_map<std::string_view, WordInfo> t = {
            {"ansi", {Word::ansi}}, {"mac", {Word::mac}}, {"pc", {Word::pc}}, {"pca", {Word::pca}},
            {"ansicpg", {Word::ansicpg}}, {"deff", {Word::deff}}, {"fonttbl", {Word::fonttbl}},
            {"colortbl", {Word::colortbl}}, {"f", {Word::f}}, {"fcharset", {Word::fcharset}}, {"cpg", {Word::cpg}},
            {"red", {Word::red}}, {"green", {Word::green}}, {"blue", {Word::blue}}, {"fs", {Word::fs}},
            {"b", {Word::b}}, {"i", {Word::i}}, {"plain", {Word::plain}}, {"ul", {Word::ul}},
            {"ulnone", {Word::ulnone}}, {"uldb", {Word::uldb}}, {"ulth", {Word::ulth}}, {"ulw", {Word::ulw}},
            {"uld", {Word::uld}}, {"uldash", {Word::uldash}}, {"uldashd", {Word::uldashd}},
            {"uldashdd", {Word::uldashdd}}, {"ulthd", {Word::ulthd}}, {"ulthdash", {Word::ulthdash}},
            {"ulthdashd", {Word::ulthdashd}}, {"ulthdashdd", {Word::ulthdashdd}}, {"ulwave", {Word::ulwave}},
            {"strike", {Word::strike}}, {"striked", {Word::striked}}, {"cf", {Word::cf}}, {"cb", {Word::cb}},
            {"highlight", {Word::cb}}, {"chcbpat", {Word::cb}}, {"uc", {Word::uc}}, {"u", {Word::u}},
            {"par", {Word::par}}, {"sect", {Word::par}}, {"page", {Word::par}}, {"row", {Word::par}},
            {"line", {Word::line}}, {"tab", {Word::tab}}, {"cell", {Word::cell}}, {"pard", {Word::pard}},
            {"ql", {Word::ql}}, {"qr", {Word::qr}}, {"qc", {Word::qc}}, {"qj", {Word::qj}}, {"fi", {Word::fi}},
            {"li", {Word::li}}, {"ri", {Word::ri}}, {"sb", {Word::sb}}, {"sa", {Word::sa}},
            {"field", {Word::field}}, {"fldinst", {Word::fldinst}}, {"fldrslt", {Word::fldrslt}},
            {"upr", {Word::upr}}, {"ud", {Word::ud}}, {"bin", {Word::bin}},
            {"emdash", {Word::symbol, U'\u2014'}}, {"endash", {Word::symbol, U'\u2013'}},
            {"bullet", {Word::symbol, U'\u2022'}}, {"lquote", {Word::symbol, U'\u2018'}},
            {"rquote", {Word::symbol, U'\u2019'}}, {"ldblquote", {Word::symbol, U'\u201C'}},
            {"rdblquote", {Word::symbol, U'\u201D'}}, {"emspace", {Word::symbol, U'\u2003'}},
            {"enspace", {Word::symbol, U'\u2002'}}, {"qmspace", {Word::symbol, U'\u2005'}},
            {"zwj", {Word::symbol, U'\u200D'}}, {"zwnj", {Word::symbol, U'\u200C'}},
            {"ltrmark", {Word::symbol, U'\u200E'}}, {"rtlmark", {Word::symbol, U'\u200F'}},
        };
        // Destinations whose contents are not text of the document.
        for (std::string_view name :
             {"info", "stylesheet", "pict", "header", "headerl", "headerr", "headerf", "footer", "footerl", "footerr",
              "footerf", "footnote", "annotation", "atnid", "atnauthor", "object", "listtable", "listoverridetable",
              "rsidtbl", "revtbl", "filetbl", "xe", "tc", "txe", "themedata", "colorschememapping", "datastore",
              "latentstyles", "pn", "shp", "shpinst", "nonshppict", "do", "mmathPr", "generator", "pgdsctbl",
              "bkmkstart", "bkmkend", "private", "template", "docvar", "userprops", "background", "fldtype", "comment",
              "xmlnstbl", "passwordhash", "formfield", "datafield"}) {
            // These groups are read for structure only: their text and most control words are
            // dropped, while \bin still jumps over its data.
            t.emplace(name, WordInfo{Word::skippedDestination});
        }
        return t;
    }();
    return table;
}

void appendCodePoint(std::string& out, char32_t c) {
    // Values past U+10FFFF and lone surrogates become U+FFFD, so U8_APPEND_UNSAFE only gets a
    // valid scalar and writes at most the four bytes of buffer.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    char buffer[4];
    std::int32_t length = 0;
    U8_APPEND_UNSAFE(buffer, length, c);
    out.append(buffer, static_cast<std::size_t>(length));
}

// Narrows parameters, which readParameter caps at ±10^12, into an int range.
int clampInt(std::int64_t value, std::int64_t low, std::int64_t high) {
    return static_cast<int>(std::clamp(value, low, high));
}

class Parser {
public:
    // The parser only views the input, so the bytes must outlive parse().
    explicit Parser(std::span<const std::uint8_t> input) : input_(input) {}

    std::optional<AttributedText> parse() {
        static constexpr std::string_view magic = "{\\rtf";
        // Anything not starting with {\rtf is refused outright.
        if (input_.size() < magic.size() || !std::equal(magic.begin(), magic.end(), input_.begin())) return std::nullopt;
        // Since the input starts with '{', the stack holds a group for every token after it; the
        // loop stops at the '}' closing the outermost group and ignores any later bytes.
        while (pos_ < input_.size()) {
            std::uint8_t c = input_[pos_++];
            if (c == '{') {
                // Nesting past maxGroupDepth fails the whole read instead of losing track of
                // groups.
                if (!openGroup()) return std::nullopt;
            } else if (c == '}') {
                closeGroup();
                if (stack_.empty()) break;
            } else if (c == '\\') {
                controlSequence();
            } else {
                textByte(c);
            }
        }
        if (!stack_.empty()) {  // an unclosed document ends where the bytes do
            // Pending bytes and a half surrogate pair are resolved first, and the innermost open
            // group's paragraph state styles the last paragraph.
            flushBytes();
            breakSurrogate();
            rootParagraph_ = state().paragraph;
        }
        // Whatever content followed the last paragraph break becomes the final paragraph; an empty
        // one adds nothing.
        finishParagraph(rootParagraph_);
        return std::move(result_);
    }

private:
    // The current group; callers run only while the stack holds at least one group.
    GroupState& state() { return stack_.back(); }

    bool openGroup() {
        flushBytes();
        skip_ = 0;
        starPending_ = false;
        if (stack_.size() >= static_cast<std::size_t>(maxGroupDepth)) return false;
        stack_.push_back(stack_.empty() ? GroupState{} : stack_.back());
        return true;
    }

    void closeGroup() {
        flushBytes();
        skip_ = 0;
        starPending_ = false;
        // A last font entry not ended by ';' is kept when its group closes.
        if (state().destination == Destination::fontTable && !fontEntry_.name.empty()) finishFontEntry();
        // Closing the outermost group records its paragraph state for the final paragraph that
        // parse() finishes.
        if (stack_.size() == 1) {
            breakSurrogate();
            rootParagraph_ = state().paragraph;
        }
        stack_.pop_back();
    }

    void textByte(std::uint8_t c) {
        if (skip_ > 0) {
            --skip_;
            return;
        }
        if (c < 0x20 && c != '\t') return;  // line breaks in the source are not text
        Destination destination = state().destination;
        // In the font and colour tables ';' ends an entry; in content it is plain text.
        if (c == ';' && (destination == Destination::fontTable || destination == Destination::colorTable)) {
            flushBytes();
            destination == Destination::fontTable ? finishFontEntry() : finishColorEntry();
            return;
        }
        pendByte(c);
    }

    // Bytes in the code page gather until something else comes, since one character may take two.
    void pendByte(std::uint8_t c) {
        Destination destination = state().destination;
        // Colour table text is only separators and is never gathered.
        if (destination == Destination::skip || destination == Destination::colorTable) return;
        // The code page is fixed by the first byte. A font change in between is a control word,
        // which flushes first, so all gathered bytes share one page.
        if (pendingBytes_.empty()) pendingCodePage_ = currentCodePage();
        pendingBytes_ += static_cast<char>(c);
    }

    void flushBytes() {
        if (pendingBytes_.empty()) return;
        std::string bytes = std::exchange(pendingBytes_, {});
        deliver(CodePage::decode(pendingCodePage_, bytes));
    }

    int currentCodePage() const {
        const GroupState& current = stack_.back();
        // Within the font table the bytes are the entry's name, read in that entry's \fcharset or
        // \cpg page.
        if (current.destination == Destination::fontTable) return fontEntry_.codePage.value_or(documentCodePage_);
        // Otherwise the page of the current font, or of the \deff font when none was chosen, and
        // failing that the document's.
        auto font = fonts_.find(current.character.fontIndex.value_or(defaultFont_));
        if (font != fonts_.end() && font->second.codePage) return *font->second.codePage;
        return documentCodePage_;
    }

    void controlSequence() {
        // A backslash at the very end is dropped.
        if (pos_ >= input_.size()) return;
        std::uint8_t c = input_[pos_];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            controlWord();
        } else {
            ++pos_;
            controlSymbol(c);
        }
    }

    void controlWord() {
        std::size_t start = pos_;
        // Control word names are ASCII letters only; the name ends at the first other byte.
        while (pos_ < input_.size() && ((input_[pos_] >= 'a' && input_[pos_] <= 'z') || (input_[pos_] >= 'A' && input_[pos_] <= 'Z')))
            ++pos_;
        std::string_view name(reinterpret_cast<const char*>(input_.data()) + start, pos_ - start);
        std::optional<std::int64_t> parameter = readParameter();
        // One space after the word or its parameter is a delimiter, not text.
        if (pos_ < input_.size() && input_[pos_] == ' ') ++pos_;

        // Longer names are not looked up and count as unknown.
        auto found = name.size() <= 32 ? words().find(name) : words().end();
        std::optional<WordInfo> info;
        if (found != words().end()) info = found->second;
        // \binN data is jumped over before the skip check, so binary bytes never reach the text,
        // even when \bin is itself a skipped fallback; N is clamped to the bytes left, so \bin5
        // passes five bytes.
        if (info && info->word == Word::bin) {
            pos_ += static_cast<std::size_t>(std::clamp<std::int64_t>(parameter.value_or(0), 0,
                                                                       static_cast<std::int64_t>(input_.size() - pos_)));
        }
        if (skip_ > 0) {
            --skip_;
            return;
        }
        flushBytes();
        // \* applies only to the word right after it, so it is cleared whatever that word is.
        bool starred = std::exchange(starPending_, false);
        if (state().destination == Destination::skip) {
            if (info && info->word == Word::ud && state().inUnicodePair) state().destination = Destination::content;
            return;
        }
        if (!info) {
            // An unknown word after \* starts a destination to ignore; an unknown word elsewhere
            // is ignored alone.
            if (starred) state().destination = Destination::skip;
            return;
        }
        if (starred && info->word != Word::fldinst && info->word != Word::ud) {
            state().destination = Destination::skip;
            return;
        }
        apply(*info, parameter);
    }

    std::optional<std::int64_t> readParameter() {
        std::size_t at = pos_;
        // A '-' is taken only when a digit follows; otherwise pos_ stays put and the word has no
        // parameter.
        bool negative = at < input_.size() && input_[at] == '-';
        if (negative) ++at;
        if (at >= input_.size() || input_[at] < '0' || input_[at] > '9') return std::nullopt;
        std::int64_t value = 0;
        while (at < input_.size() && input_[at] >= '0' && input_[at] <= '9') {
            // Saturating at 10^12 keeps long digit runs from overflowing: a 14-digit \fs parameter
            // reads as 10^12, clamps to 2^24 in apply and ends at 3276 half points.
            value = std::min<std::int64_t>(value * 10 + (input_[at] - '0'), 1'000'000'000'000);
            ++at;
        }
        pos_ = at;
        return negative ? -value : value;
    }

    void controlSymbol(std::uint8_t c) {
        if (c == '\'') {
            // \'hh is handled before the skip check because its two digits must be consumed even
            // when it is a skipped fallback character.
            hexByte();
            return;
        }
        if (skip_ > 0) {
            --skip_;
            return;
        }
        starPending_ = false;
        if (c == '\\' || c == '{' || c == '}') {
            pendByte(c);  // may be the second byte of a two-byte character
            return;
        }
        flushBytes();
        switch (c) {
            // Marks the next control word as an optional destination.
            case '*': starPending_ = true; break;
            case '~': deliverCodePoint(U'\u00A0'); break;
            case '-': deliverCodePoint(U'\u00AD'); break;
            case '_': deliverCodePoint(U'\u2011'); break;
            // A backslash before a raw line break is a paragraph break.
            case '\n': case '\r': paragraphBreak(); break;
            default: break;
        }
    }

    void hexByte() {
        auto digit = [&](std::size_t at) -> int {
            if (at >= input_.size()) return -1;
            std::uint8_t h = input_[at];
            if (h >= '0' && h <= '9') return h - '0';
            if (h >= 'a' && h <= 'f') return h - 'a' + 10;
            if (h >= 'A' && h <= 'F') return h - 'A' + 10;
            return -1;
        };
        int high = digit(pos_), low = digit(pos_ + 1);
        // Without two hex digits the \' is dropped and the bytes after it read as ordinary text.
        if (high < 0 || low < 0) return;
        pos_ += 2;
        if (skip_ > 0) {
            --skip_;
            return;
        }
        starPending_ = false;
        // For example, \'e9 gathers byte 0xE9 for decoding in the current code page.
        pendByte(static_cast<std::uint8_t>(high * 16 + low));
    }

    void apply(const WordInfo& info, std::optional<std::int64_t> parameter) {
        GroupState& s = state();
        CharacterState& ch = s.character;
        ParagraphState& para = s.paragraph;
        // A missing parameter means on, so \b turns bold on and \b0 turns it off.
        const bool on = parameter.value_or(1) != 0;
        // Parameters are clamped to ±2^24; missing ones read as 0.
        const int value = clampInt(parameter.value_or(0), -(1 << 24), 1 << 24);
        auto underline = [&](int style) { ch.underline = on ? style : LineStyle::none; };
        switch (info.word) {
            case Word::ansi: documentCodePage_ = 1252; break;
            case Word::mac: documentCodePage_ = 10000; break;
            case Word::pc: documentCodePage_ = 437; break;
            case Word::pca: documentCodePage_ = 850; break;
            // \ansicpg with no parameter or a non-positive one leaves the page as it was.
            case Word::ansicpg: if (value > 0) documentCodePage_ = value; break;
            case Word::deff: defaultFont_ = value; break;
            // Starting a table resets the entry under construction; the table destination lasts as
            // long as this group.
            case Word::fonttbl: s.destination = Destination::fontTable; fontEntry_ = {}; break;
            case Word::colortbl: s.destination = Destination::colorTable; colorEntry_ = {}; break;
            case Word::f:
                // In the font table \fN starts a new entry, first finishing a previous one that
                // has a name but no ';'.
                if (s.destination == Destination::fontTable) {
                    if (!fontEntry_.name.empty()) finishFontEntry();
                    fontEntry_ = {};
                    fontEntry_.index = value;
                } else {
                    ch.fontIndex = value;
                    ch.fontSet = true;
                }
                break;
            case Word::fcharset:
                // \fcharset fills the page only while no \cpg has been given for this entry; an
                // unlisted set clears it, meaning the document's page.
                if (!fontEntry_.codePageGiven) fontEntry_.codePage = CodePage::forCharset(value);
                break;
            case Word::cpg:
                if (value > 0) {
                    fontEntry_.codePage = value;
                    fontEntry_.codePageGiven = true;
                }
                break;
            // Components clamp to 0–255; any one of them marks the entry as given.
            case Word::red: colorEntry_.red = std::clamp(value, 0, 255); colorEntry_.given = true; break;
            case Word::green: colorEntry_.green = std::clamp(value, 0, 255); colorEntry_.given = true; break;
            case Word::blue: colorEntry_.blue = std::clamp(value, 0, 255); colorEntry_.given = true; break;
            case Word::fs:
                if (value > 0) {
                    // Capped at 3276 half points, which is 1638 points.
                    ch.halfPoints = std::min(value, 3276);
                    ch.fontSet = true;
                }
                break;
            case Word::b: ch.bold = on; ch.fontSet = true; break;
            case Word::i: ch.italic = on; ch.fontSet = true; break;
            // \plain resets every character property, including whether a font attribute is set.
            case Word::plain: ch = {}; break;
            case Word::ul: underline(LineStyle::single); break;
            case Word::ulnone: ch.underline = LineStyle::none; break;
            case Word::uldb: underline(LineStyle::double_); break;
            case Word::ulth: underline(LineStyle::thick); break;
            case Word::ulw: underline(LineStyle::single | LineStyle::byWord); break;
            case Word::uld: underline(LineStyle::single | LineStyle::patternDot); break;
            case Word::uldash: underline(LineStyle::single | LineStyle::patternDash); break;
            case Word::uldashd: underline(LineStyle::single | LineStyle::patternDashDot); break;
            case Word::uldashdd: underline(LineStyle::single | LineStyle::patternDashDotDot); break;
            case Word::ulthd: underline(LineStyle::thick | LineStyle::patternDot); break;
            case Word::ulthdash: underline(LineStyle::thick | LineStyle::patternDash); break;
            case Word::ulthdashd: underline(LineStyle::thick | LineStyle::patternDashDot); break;
            case Word::ulthdashdd: underline(LineStyle::thick | LineStyle::patternDashDotDot); break;
            // A wavy underline is read as a single underline.
            case Word::ulwave: underline(LineStyle::single); break;
            case Word::strike: ch.strikethrough = on ? LineStyle::single : LineStyle::none; break;
            case Word::striked: ch.strikethrough = on ? LineStyle::double_ : LineStyle::none; break;
            case Word::cf: ch.foreground = value; break;
            case Word::cb: ch.background = value; break;
            case Word::uc: s.unicodeSkip = std::clamp(value, 0, 16); break;
            case Word::u: unicode(parameter.value_or(0)); break;
            case Word::par: paragraphBreak(); break;
            case Word::line: deliverCodePoint(U'\u2028'); break;
            case Word::tab: case Word::cell: deliverCodePoint(U'\t'); break;
            // \pard resets this group's paragraph properties only; finishParagraph reads them at
            // the next break.
            case Word::pard: para = {}; break;
            case Word::ql: para.alignment = TextAlignment::left; break;
            case Word::qr: para.alignment = TextAlignment::right; break;
            case Word::qc: para.alignment = TextAlignment::center; break;
            case Word::qj: para.alignment = TextAlignment::justified; break;
            // All in twips, converted to points when the paragraph finishes.
            case Word::fi: para.firstLine = value; break;
            case Word::li: para.left = value; break;
            case Word::ri: para.right = value; break;
            case Word::sb: para.before = value; break;
            case Word::sa: para.after = value; break;
            case Word::field:
                // Each \field gets a slot in fieldInstructions_ that its \fldinst and \fldrslt
                // child groups inherit through s.field; past maxTableEntries fields the
                // instruction is dropped.
                s.field = -1;
                if (fieldInstructions_.size() < maxTableEntries) {
                    s.field = static_cast<int>(fieldInstructions_.size());
                    fieldInstructions_.emplace_back();
                }
                break;
            case Word::fldinst: s.destination = Destination::fieldInstruction; break;
            case Word::fldrslt:
                s.destination = Destination::content;
                if (s.field >= 0) {
                    // Only HYPERLINK instructions set a link, and only in the result group and its
                    // children.
                    if (auto target = hyperlinkTarget(fieldInstructions_[static_cast<std::size_t>(s.field)])) s.link = target;
                }
                break;
            case Word::upr: s.destination = Destination::skip; s.inUnicodePair = true; break;
            case Word::ud: s.destination = Destination::content; break;
            case Word::skippedDestination: s.destination = Destination::skip; break;
            case Word::symbol: deliverCodePoint(info.symbol); break;
            case Word::bin: break;
        }
    }

    static std::optional<std::string> hyperlinkTarget(std::string_view instruction) {
        // Leading spaces are skipped, and HYPERLINK is matched ignoring the case of the
        // instruction's letters.
        auto start = instruction.find_first_not_of(' ');
        if (start == std::string_view::npos) return std::nullopt;
        instruction.remove_prefix(start);
        static constexpr std::string_view keyword = "HYPERLINK";
        if (instruction.size() < keyword.size() ||
            !std::equal(keyword.begin(), keyword.end(), instruction.begin(),
                        [](char a, char b) { return a == (b >= 'a' && b <= 'z' ? b - 32 : b); }))
            return std::nullopt;
        instruction.remove_prefix(keyword.size());
        auto open = instruction.find('"');
        // A quoted target runs to the next quote, so HYPERLINK "a b" gives a b; an unterminated
        // quote gives nothing.
        if (open != std::string_view::npos) {
            auto close = instruction.find('"', open + 1);
            if (close == std::string_view::npos) return std::nullopt;
            return std::string(instruction.substr(open + 1, close - open - 1));
        }
        auto first = instruction.find_first_not_of(' ');
        if (first == std::string_view::npos) return std::nullopt;
        // Unquoted, the target is the first word; a word running to the end is taken whole because
        // substr clamps the npos length.
        return std::string(instruction.substr(first, instruction.find(' ', first) - first));
    }

    void unicode(std::int64_t parameter) {
        std::int64_t n = parameter < 0 ? parameter + 65536 : parameter;
        char32_t c = (n < 0 || n > 0x10FFFF) ? U'\uFFFD' : static_cast<char32_t>(n);
        // A high surrogate waits for its low half; any earlier unpaired one becomes U+FFFD first.
        if (c >= 0xD800 && c <= 0xDBFF) {
            breakSurrogate();
            pendingHigh_ = c;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            char32_t high = std::exchange(pendingHigh_, 0);
            deliverCodePoint(high != 0 ? 0x10000 + ((high - 0xD800) << 10) + (c - 0xDC00) : U'\uFFFD');
        } else {
            deliverCodePoint(c);
        }
        skip_ = state().unicodeSkip;
    }

    // A high surrogate followed by other text than its low half stands for a character that cannot be
    // read. Control words between the halves (\uc, formatting) do not part them.
    void breakSurrogate() {
        if (pendingHigh_ == 0) return;
        pendingHigh_ = 0;
        deliverCodePoint(U'\uFFFD');
    }

    void deliverCodePoint(char32_t c) {
        std::string utf8;
        appendCodePoint(utf8, c);
        deliver(utf8);
    }

    // Any text after a pending high surrogate breaks the pair before the text is placed.
    void deliver(std::string_view text) {
        breakSurrogate();
        GroupState& s = state();
        switch (s.destination) {
            case Destination::content: paragraph_.append(text, characterAttributes()); break;
            case Destination::fontTable:
                // Font names and field instructions stop growing at maxNameBytes; a piece that
                // would pass the limit is dropped whole.
                if (fontEntry_.name.size() + text.size() <= maxNameBytes) fontEntry_.name += text;
                break;
            case Destination::fieldInstruction:
                if (s.field >= 0) {
                    auto& instruction = fieldInstructions_[static_cast<std::size_t>(s.field)];
                    if (instruction.size() + text.size() <= maxNameBytes) instruction += text;
                }
                break;
            case Destination::colorTable:
            case Destination::skip: break;
        }
    }

    void paragraphBreak() {
        // Outside content, \par and line-break symbols do nothing.
        if (state().destination != Destination::content) return;
        // The newline belongs to the paragraph it ends, so it carries that paragraph's style.
        deliver("\n");
        finishParagraph(state().paragraph);
    }

    Attributes characterAttributes() {
        const GroupState& s = state();
        const CharacterState& ch = s.character;
        Attributes attributes;
        // Only text after a font word gets a font; an index missing from the table gives an empty
        // family name.
        if (ch.fontSet) {
            auto font = fonts_.find(ch.fontIndex.value_or(defaultFont_));
            attributes.font = Font{font != fonts_.end() ? font->second.name : std::string(), ch.halfPoints / 2.0,
                                   ch.bold, ch.italic};
        }
        // Colour 0 left empty in the table is the automatic colour: the desktop's text colour.
        if (ch.foreground) attributes.foregroundColor = colorAt(*ch.foreground).value_or(Color::text());
        // An empty or out-of-range background entry gives no background attribute.
        if (ch.background) attributes.backgroundColor = colorAt(*ch.background);
        attributes.underlineStyle = ch.underline;
        attributes.strikethroughStyle = ch.strikethrough;
        if (s.link) attributes.other.emplace(linkAttribute, *s.link);
        return attributes;
    }

    std::optional<Color> colorAt(int index) const {
        // Negative indexes and ones past the table give nothing, and so do entries left empty.
        if (index < 0 || static_cast<std::size_t>(index) >= colors_.size()) return std::nullopt;
        return colors_[static_cast<std::size_t>(index)];
    }

    // Paragraph properties can change anywhere before the break, so the style is applied to every
    // run only once the paragraph ends. Twips divide by 20: \li720\fi-360 gives a head indent of
    // 36 points and a first line at (720 - 360) / 20 = 18 points.
    void finishParagraph(const ParagraphState& paragraph) {
        ParagraphStyle style;
        style.alignment = paragraph.alignment;
        style.headIndent = static_cast<double>(paragraph.left) / 20.0;
        style.firstLineHeadIndent = static_cast<double>(paragraph.left + paragraph.firstLine) / 20.0;
        style.tailIndent = static_cast<double>(paragraph.right) / 20.0;
        style.paragraphSpacingBefore = static_cast<double>(paragraph.before) / 20.0;
        style.paragraphSpacing = static_cast<double>(paragraph.after) / 20.0;
        std::size_t offset = 0;
        for (auto& run : paragraph_.runs) {
            run.attributes.paragraphStyle = style;
            // Appending to result_ merges each run with its neighbour there when the attributes,
            // style included, match.
            result_.append(std::string_view(paragraph_.text).substr(offset, run.length), run.attributes);
            offset += run.length;
        }
        paragraph_ = {};
    }

    void finishFontEntry() {
        // Entries need an \fN index. Once maxTableEntries fonts exist, only known indexes can be
        // replaced, and a later entry with the same index replaces the earlier one.
        if (fontEntry_.index && (fonts_.size() < maxTableEntries || fonts_.count(*fontEntry_.index))) {
            std::string name = fontEntry_.name;
            auto first = name.find_first_not_of(' ');
            // Spaces around the name are trimmed; a name of only spaces becomes empty.
            name = first == std::string::npos ? std::string() : name.substr(first, name.find_last_not_of(' ') - first + 1);
            fonts_[*fontEntry_.index] = {std::nullopt, std::move(name), fontEntry_.codePage, false};
        }
        fontEntry_ = {};
    }

    void finishColorEntry() {
        // Every ';' adds an entry, so a colour's index is its position; entries past
        // maxTableEntries are dropped.
        if (colors_.size() < maxTableEntries) {
            colors_.push_back(colorEntry_.given ? std::optional<Color>(Color::rgb(static_cast<std::uint8_t>(colorEntry_.red),
                                                                                  static_cast<std::uint8_t>(colorEntry_.green),
                                                                                  static_cast<std::uint8_t>(colorEntry_.blue)))
                                                : std::nullopt);
        }
        colorEntry_ = {};
    }

    std::span<const std::uint8_t> input_;
    std::size_t pos_ = 0;
    std::vector<GroupState> stack_;
    // Paragraph state of the group that closed, or was left open at the end of, the document, used
    // for its last paragraph.
    ParagraphState rootParagraph_;
    int documentCodePage_ = CodePage::windowsLatin1;
    // Font index from \deff, used when the text names none.
    int defaultFont_ = 0;
    std::map<int, FontEntry> fonts_;
    FontEntry fontEntry_;
    std::vector<std::optional<Color>> colors_;
    ColorEntry colorEntry_;
    // Instruction text for each \field, indexed by GroupState::field.
    std::vector<std::string> fieldInstructions_;
    std::string pendingBytes_;
    int pendingCodePage_ = CodePage::windowsLatin1;
    char32_t pendingHigh_ = 0;
    int skip_ = 0;  // fallback characters after \u still to pass over
    // Set by \* until the next control word or group boundary.
    bool starPending_ = false;
    // Content of the paragraph being read, held until its style is known.
    AttributedText paragraph_;
    AttributedText result_;
};

}  // namespace

// Returns nothing when the input does not start with {\rtf or nests groups deeper than
// maxGroupDepth; otherwise returns the text read, even from a document that ends early.
std::optional<AttributedText> read(std::span<const std::uint8_t> rtf) { return Parser(rtf).parse(); }

}  // namespace quorvel::RtfReader
