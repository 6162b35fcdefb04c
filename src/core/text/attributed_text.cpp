/*
 * Appending keeps runs merged: a piece whose attributes equal the last run's lengthens that run,
 * otherwise it starts a new one, and an empty piece adds nothing.
 */
#include "core/text/attributed_text.h"

namespace quorvel {

AttributedText::AttributedText(std::string_view plain, const Attributes& attributes) { append(plain, attributes); }

void AttributedText::append(std::string_view piece, const Attributes& attributes) {
    if (piece.empty()) return;
    text += piece;
    if (!runs.empty() && runs.back().attributes == attributes) {
        runs.back().length += piece.size();
    } else {
        runs.push_back({piece.size(), attributes});
    }
}

void AttributedText::append(const AttributedText& other) {
    // Walks the other text's runs by byte offset, so each piece goes through the merging append
    // and may join this text's last run.
    std::size_t offset = 0;
    for (const auto& run : other.runs) {
        append(std::string_view(other.text).substr(offset, run.length), run.attributes);
        offset += run.length;
    }
}

}  // namespace quorvel
