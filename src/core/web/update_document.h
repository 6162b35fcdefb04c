#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The update document served at "/quorvel-paste/latest.json" on the download host: its "mac" entry
// names the newest build, a label and the download page. Pure functions, safe on any thread.
namespace quorvel::UpdateDocument {

inline constexpr std::string_view path = "/quorvel-paste/latest.json";
inline constexpr std::size_t maximumBytes = 64 * 1024;

struct Entry {
    std::int64_t build = 0;
    std::string label;
    std::string page;  // an https address on the document's own host

    bool operator==(const Entry&) const = default;
};

// What to announce: the label and page of a newer build.
struct Announcement {
    std::string label;
    std::string url;

    bool operator==(const Announcement&) const = default;
};

// The document's address on a download host ("downloads.example.com").
std::string address(std::string_view host);

// A build number as the application carries it: optional "+" or "-", then only ASCII digits, within
// the 64-bit signed range. Nothing otherwise (so "1.2.3" disables the check).
std::optional<std::int64_t> parseBuild(std::string_view text);

// The "mac" entry of a document body: a JSON object whose "mac" object has an integer "build", a
// text "label" and a text "page" that is an https address on `host` (port absent or 443, no user
// info). Nothing for anything else, including a body over maximumBytes.
std::optional<Entry> parse(std::span<const std::uint8_t> body, std::string_view host);

// Whether the entry announces a build newer than `current`: its announcement, or nothing, which
// clears an earlier one.
std::optional<Announcement> compare(const Entry& entry, std::int64_t current);

}  // namespace quorvel::UpdateDocument
