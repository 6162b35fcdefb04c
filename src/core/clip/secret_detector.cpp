#include "core/clip/secret_detector.h"

#include <array>
#include <vector>

#include "core/util/regex.h"
#include "core/util/text.h"

namespace quorvel::SecretDetector {
namespace {

constexpr std::string_view concealedType = "org.nspasteboard.ConcealedType";

// Letters and digits are ASCII throughout: every key format below is ASCII.
constexpr std::array<Pattern, 8> table{{
    {"Anthropic", R"(sk-ant-[A-Za-z0-9_\-]{20,})"},
    {"OpenAI", R"(sk-(?:proj-|svcacct-)?[A-Za-z0-9_\-]{20,})"},
    {"GitHub", R"((?:gh[pousr]_[A-Za-z0-9]{30,}|github_pat_[A-Za-z0-9_]{30,}))"},
    {"AWS", R"(\b(?:AKIA|ASIA)[A-Z0-9]{16}\b)"},
    {"Private key", R"(-----BEGIN (?:[A-Z0-9 ]* )?PRIVATE KEY-----)"},
    {"Google", R"(AIza[A-Za-z0-9_\-]{35})"},
    {"Slack", R"(xox[baprs]-[A-Za-z0-9\-]{16,})"},
    {"Token",
     R"((?i)(?:api[_\-]?key|access[_\-]?token|secret[_\-]?key|password)\s*[:=]\s*["']?[A-Za-z0-9_/.+=\-]{16,})"},
}};

// For each row, literals of which a match must contain at least one: a plain substring search
// skips the row's regular expression on most texts. Empty: always searched.
const std::array<std::vector<std::string_view>, 8> requiredLiterals{{
    {"sk-ant-"},
    {"sk-"},
    {"gh", "github_pat_"},
    {"AKIA", "ASIA"},
    {"-----BEGIN "},
    {"AIza"},
    {"xox"},
    {":", "="},  // the separator; the names are matched ignoring case, so they give no literal
}};

bool mayMatch(std::size_t row, std::string_view text) {
    const auto& literals = requiredLiterals[row];
    if (literals.empty()) return true;
    for (auto literal : literals)
        if (text.find(literal) != std::string_view::npos) return true;
    return false;
}

// Compiled once, on first use; the compiled patterns are shared by every thread.
const std::vector<Regex>& compiled() {
    static const std::vector<Regex> rows = [] {
        std::vector<Regex> out;
        out.reserve(table.size());
        for (const auto& row : table) out.emplace_back(row.expression);
        return out;
    }();
    return rows;
}

bool isImageType(std::string_view type) {
    return type.find("image") != std::string_view::npos || type == "public.tiff" || type == "public.png" ||
           type == "public.jpeg" || type == "public.heic";
}

}  // namespace

std::span<const Pattern> patterns() { return table; }

std::optional<std::string> detect(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const auto& rows = compiled();
    for (std::size_t i = 0; i < table.size(); ++i)
        if (mayMatch(i, text) && rows[i].search(text)) return std::string(table[i].label);
    return std::nullopt;
}

std::optional<std::string> detect(const ClipPayload& payload, std::string_view title) {
    if (auto label = detect(title)) return label;
    for (const auto& part : payload.parts) {
        for (const auto& type : part.types)
            if (type == concealedType) return "Confidential";
        for (const auto& [type, bytes] : part.dataByType) {
            if (isImageType(type)) continue;
            std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            if (!Text::isValidUtf8(text)) continue;
            if (auto label = detect(text)) return label;
        }
    }
    return std::nullopt;
}

}  // namespace quorvel::SecretDetector
