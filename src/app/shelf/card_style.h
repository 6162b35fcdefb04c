#pragma once
#include <QColor>
#include <QString>

#include <cstdint>
#include <string_view>

#include "core/clip/clip_metadata.h"

namespace quorvel::CardStyle {

// Card geometry in device-independent pixels.
inline constexpr int cardWidth = 220;
inline constexpr int cardHeight = 262;
inline constexpr int headerHeight = 62;
inline constexpr int bodyHeight = 170;
inline constexpr int footerHeight = 30;
inline constexpr int cardSpacing = 14;

// The kind's Japanese name; "テキスト" for every kind without a name of its own.
QString name(std::string_view kind);
// The kind colour of the header.
QColor tint(std::string_view kind);
// The bundled icon of the header.
QString headerSymbol(const ClipMetadata& item);
// The board colour: blue, orange, purple, teal, pink by the colour number modulo 5, negatives wrapped.
QColor boardColor(std::int64_t color);
// The text of the footer's right end: nothing for a protected clip, "N文字" for text, else the name.
QString footerDetail(const ClipMetadata& item, std::size_t count);

}  // namespace quorvel::CardStyle
