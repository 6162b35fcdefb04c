#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <array>
#include <vector>

// Case- and width-insensitive text matching for names, optionally diacritic-insensitive. Texts are
// folded code point by code point (full case folding; the half-width and full-width forms block to its
// compatibility forms; canonical decomposition, Hangul syllables kept whole) and then searched
// byte-wise, so a match can be mapped back to the code points it came from. Collation-based search is
// avoided on purpose: it would also equate hiragana with katakana and skip punctuation.
namespace quorvel::TextFold {

enum class Mode {
    caseAndWidth,            // accents and other marks count
    caseWidthAndDiacritics,  // marks on Latin, Greek and Cyrillic letters are ignored; kana voicing marks still count
};

// The folded form of text (UTF-8). Invalid UTF-8 reads as U+FFFD.
std::string fold(std::string_view text, Mode mode);

// Like fold, into a buffer whose capacity is reused.
void foldInto(std::string_view text, Mode mode, std::string& out);
// Like foldInto, but the buffer is only ever grown (never cleared or shrunk) and the folded text is the
// returned view of its start: for folding many texts one after another.
std::string_view foldIntoBuffer(std::string_view text, Mode mode, std::string& buffer);

// Byte offset of the first occurrence of folded `needle` in folded `haystack` at or after `from`, or
// npos. An occurrence that ends just before a combining mark is not one (it would cut a character:
// "カ" is no match inside "ガ").
std::size_t find(std::string_view haystack, std::string_view needle, std::size_t from = 0);

// A folded needle for searching many texts.
class Needle {
public:
    explicit Needle(std::string folded);
    const std::string& folded() const { return folded_; }
    // Like TextFold::find with this needle.
    std::size_t findIn(std::string_view haystack) const;

private:
    std::string folded_;
};

// A folded text that remembers where each folded byte came from in the original.
class MappedText {
public:
    MappedText(std::string_view text, Mode mode);

    const std::string& folded() const { return folded_; }

    // Finds folded `needle` at or after folded byte `from`, taking only occurrences that begin and end
    // on whole original code points. Answers the folded byte offset or npos.
    std::size_t find(std::string_view needle, std::size_t from) const;

    // The original span of folded bytes [begin, end): code point indexes, UTF-8 byte offsets and UTF-16
    // offsets of the original text.
    struct Span {
        std::size_t firstCodePoint = 0;
        std::size_t endCodePoint = 0;
        std::size_t utf8Begin = 0;
        std::size_t utf8End = 0;
        std::size_t utf16Begin = 0;
        std::size_t utf16End = 0;
    };
    Span original(std::size_t begin, std::size_t end) const;

    // The original code point at an index (U+FFFD for a bad sequence).
    char32_t codePoint(std::size_t index) const { return codePoints_[index]; }
    std::size_t codePointCount() const { return codePoints_.size(); }

private:
    bool startsCodePoint(std::size_t byte) const;

    std::string folded_;
    std::vector<std::uint32_t> sourceOfByte_;  // folded byte -> original code point index
    std::vector<char32_t> codePoints_;
    std::vector<std::size_t> utf8Offsets_;   // one more than codePoints_: the end
    std::vector<std::size_t> utf16Offsets_;  // likewise
};

}  // namespace quorvel::TextFold
