/*
 * Reads the update document's "mac" entry and decides whether it announces a newer build. parse
 * checks the size, the JSON shape and the types, then requires the download page to be an https
 * address on the host the document came from. compare turns an entry into an announcement only for
 * a strictly larger build, and parseBuild reads the application's own build number to compare
 * against.
 */
#include "core/web/update_document.h"

#include <charconv>
#include <limits>

#include "core/util/json.h"
#include "core/util/text.h"
#include "core/web/uri.h"

namespace quorvel::UpdateDocument {
namespace {

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool pageOnHost(std::string_view page, std::string_view host) {
    const auto parts = Uri::split(page);
    // The scheme is compared as written, so "HTTPS:" fails, while hosts compare ignoring ASCII
    // case.
    if (!parts || parts->scheme != "https" || !parts->hasAuthority || parts->userInfo) return false;
    if (parts->port && !parts->port->empty() && parts->portNumber() != 443u) return false;
    return !parts->host.empty() && asciiLower(parts->host) == asciiLower(host);
}

}  // namespace

std::string address(std::string_view host) { return "https://" + std::string(host) + std::string(path); }

std::optional<std::int64_t> parseBuild(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // "1.2.3" stops here at the first dot, as does a second sign such as "+-5".
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    // Read the magnitude as unsigned so that the most negative value fits.
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    constexpr auto maximum = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        // Example: "-9223372036854775808" has magnitude max + 1 and maps to the minimum, while
        // "-9223372036854775809" is refused. Negating only magnitudes up to max avoids signed
        // overflow.
        if (magnitude > maximum + 1) return std::nullopt;
        return magnitude == maximum + 1 ? std::numeric_limits<std::int64_t>::min()
                                        : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > maximum) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

std::optional<Entry> parse(std::span<const std::uint8_t> body, std::string_view host) {
    // The size is checked on the raw bytes before any parsing.
    if (body.size() > maximumBytes) return std::nullopt;
    Json::Value document;
    try {
        document = Json::parse(body);
    } catch (const Json::Error&) {
        return std::nullopt;
    }
    if (!document.is_object()) return std::nullopt;
    const auto mac = document.find("mac");
    if (mac == document.end() || !mac->is_object()) return std::nullopt;
    const auto build = mac->find("build");
    const auto label = mac->find("label");
    const auto page = mac->find("page");
    if (build == mac->end() || label == mac->end() || page == mac->end()) return std::nullopt;
    if (!label->is_string() || !page->is_string()) return std::nullopt;

    Entry entry;
    // Integers the JSON value holds as unsigned are checked against the signed maximum; a negative
    // integer is taken as it is.
    if (build->is_number_unsigned()) {
        const auto value = build->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        entry.build = static_cast<std::int64_t>(value);
    } else if (build->is_number_integer()) {
        entry.build = build->get<std::int64_t>();
    } else {
        return std::nullopt;  // a text, a fraction, a Boolean
    }
    entry.label = label->get<std::string>();
    entry.page = page->get<std::string>();
    // The page must be valid UTF-8 before pageOnHost splits it.
    if (!Text::isValidUtf8(entry.page) || !pageOnHost(entry.page, host)) return std::nullopt;
    return entry;
}

std::optional<Announcement> compare(const Entry& entry, std::int64_t current) {
    // Equal builds announce nothing; only a strictly larger build does.
    if (entry.build > current) return Announcement{entry.label, entry.page};
    return std::nullopt;
}

}  // namespace quorvel::UpdateDocument
