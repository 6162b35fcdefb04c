/*
 * Maps a clip's kind string to the card's Japanese name, header tint, header icon and footer text,
 * and a board number to one of five fixed colours. Each lookup compares against a fixed set of
 * kind strings and falls back to the text entry for any other kind; footerDetail builds on name.
 */
#include "app/shelf/card_style.h"

#include <array>

namespace quorvel::CardStyle {

QString name(std::string_view kind) {
    if (kind == "secret") return QStringLiteral("保護");
    if (kind == "image") return QStringLiteral("画像");
    if (kind == "link") return QStringLiteral("リンク");
    if (kind == "file") return QStringLiteral("ファイル");
    if (kind == "color") return QStringLiteral("カラー");
    return QStringLiteral("テキスト");
}

QColor tint(std::string_view kind) {
    // "color" has a name of its own but falls through here to the same tint as text, and in
    // headerSymbol to the text icon.
    if (kind == "secret") return QColor::fromRgbF(0.70f, 0.43f, 0.02f);
    if (kind == "image") return QColor::fromRgbF(0.80f, 0.21f, 0.38f);
    if (kind == "link") return QColor::fromRgbF(0.08f, 0.40f, 0.69f);
    if (kind == "file") return QColor::fromRgbF(0.41f, 0.32f, 0.65f);
    return QColor::fromRgbF(0.20f, 0.43f, 0.51f);
}

QString headerSymbol(const ClipMetadata& item) {
    // The protected flag is checked before the kind, so a protected clip gets the lock whatever
    // its kind.
    if (item.isSecret) return QStringLiteral("lock-shield");
    if (item.kind == "image") return QStringLiteral("photo");
    if (item.kind == "link") return QStringLiteral("link");
    if (item.kind == "file") return QStringLiteral("doc");
    return QStringLiteral("text");
}

QColor boardColor(std::int64_t color) {
    static const std::array<QColor, 5> colors{QColor(0, 122, 255), QColor(255, 149, 0), QColor(175, 82, 222),
                                              QColor(48, 176, 199), QColor(255, 45, 85)};
    // C++ % keeps the dividend's sign, so adding 5 and taking % again wraps negatives: -1 gives
    // index 4 and -7 gives 3.
    const auto index = static_cast<std::size_t>(((color % 5) + 5) % 5);
    return colors[index];
}

QString footerDetail(const ClipMetadata& item, std::size_t count) {
    if (item.isSecret) return {};
    // The count is shown as given: 42 becomes "42文字".
    if (item.kind == "text") return QString::number(count) + QStringLiteral("文字");
    return name(item.kind);
}

}  // namespace quorvel::CardStyle
