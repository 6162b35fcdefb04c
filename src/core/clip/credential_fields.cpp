/*
 * Finds named credential fields in a protected clip's text. It tries five readers on the trimmed
 * text and keeps the first non-empty result: a JSON object's hinted keys, KEY=value lines, a whole
 * JSON string, a bare token, then the secret detector's vendor patterns. Every candidate key
 * passes through name(), which lower-cases it, limits its characters and rejects keys the detector
 * itself flags. Duplicate names then get numeric suffixes. select() picks one field from that list
 * and throws when the choice is unknown or ambiguous.
 */
#include "core/clip/credential_fields.h"

#include <map>
#include <set>

#include "core/clip/secret_detector.h"
#include "core/util/error.h"
#include "core/util/json.h"
#include "core/util/regex.h"
#include "core/util/text.h"

namespace quorvel::CredentialExtractor {
namespace {

using Fields = std::vector<CredentialField>;

bool containsHintWord(std::string_view name) {
    for (std::string_view hint : {"key", "token", "secret", "password", "credential"})
        if (name.find(hint) != std::string_view::npos) return true;
    return false;
}

// A key that names a field and says what it holds.
std::optional<std::string> hintedName(std::string_view key) {
    auto normalised = name(key);
    if (!normalised || !containsHintWord(*normalised)) return std::nullopt;
    return normalised;
}

bool isFieldNameCharacter(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'; }

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A: the string values of a JSON object's hinted keys, keys in code-point order.
Fields fromJsonObject(std::string_view trimmed) {
    Fields found;
    Json::Value object;
    try {
        object = Json::parse(trimmed);
    } catch (const Json::Error&) {
        return found;
    }
    if (!object.is_object()) return found;
    // The object's keys are held sorted by UTF-8 bytes, which is code-point order.
    for (const auto& [key, value] : object.items()) {
        auto fieldName = hintedName(key);
        if (!fieldName || !value.is_string()) continue;
        auto text = value.get<std::string>();
        if (!text.empty()) found.push_back({std::move(*fieldName), std::move(text)});
    }
    return found;
}

// Splits at every line break character, each on its own (CR LF gives an empty line between).
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    std::size_t i = 0;
    // Example: "a\r\nb" gives "a", "", "b", because CR and LF each end a line; text with no break
    // gives one line, and empty text gives one empty line.
    while (i < text.size()) {
        std::size_t breakLength = 0;
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\v' || c == '\f' || c == '\r') breakLength = 1;
        else if (text.substr(i, 2) == "\xC2\x85") breakLength = 2;
        else if (text.substr(i, 3) == "\xE2\x80\xA8" || text.substr(i, 3) == "\xE2\x80\xA9") breakLength = 3;
        if (breakLength == 0) {
            ++i;
            continue;
        }
        out.push_back(text.substr(start, i - start));
        i += breakLength;
        start = i;
    }
    out.push_back(text.substr(start));
    return out;
}

bool isQuote(char c) { return c == '"' || c == '\''; }

// The value of one KEY=value line, or nothing when the line is skipped.
std::optional<std::string> lineValue(std::string_view raw) {
    std::string value = Text::trimBlanks(raw);
    // A value that opens with a quote but does not close with the same quote, a lone quote
    // character included, is dropped rather than kept half-quoted.
    if (!value.empty() && isQuote(value.front()) && (value.size() < 2 || value.back() != value.front()))
        return std::nullopt;
    // A key block spread over several lines gives no field here.
    if (value.find("-----BEGIN ") != std::string::npos && value.find("-----END ") == std::string::npos)
        return std::nullopt;
    // Only one pair of outer quotes is stripped, so KEY="'x'" keeps 'x'.
    if (value.size() >= 2 && isQuote(value.front()) && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    if (value.empty()) return std::nullopt;
    return value;
}

// B: KEY=value lines with hinted keys.
Fields fromAssignments(std::string_view trimmed) {
    Fields found;
    for (auto line : lines(trimmed)) {
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        // Every "export " in the key is removed, so "export API_KEY" is looked up as API_KEY and
        // named api_key.
        const std::string key = replaceAll(Text::trimBlanks(line.substr(0, equals)), "export ", "");
        auto fieldName = hintedName(key);
        if (!fieldName) continue;
        if (auto value = lineValue(line.substr(equals + 1))) found.push_back({std::move(*fieldName), std::move(*value)});
    }
    return found;
}

// C: the whole text is one JSON string.
Fields fromJsonString(std::string_view trimmed) {
    try {
        const auto value = Json::parse(trimmed);
        if (value.is_string() && !value.get_ref<const std::string&>().empty()) return {{"value", value.get<std::string>()}};
    } catch (const Json::Error&) {
    }
    return {};
}

bool containsWhiteSpace(std::string_view text) {
    static const Regex whiteSpace(R"([\p{White_Space}])");
    return whiteSpace.search(text);
}

// D: one bare token.
Fields fromBareToken(std::string_view trimmed) {
    // trimmed is not empty here, because fields() returns early on blank text. Text that starts
    // like a link, contains a brace, starts with a quote or holds any Unicode white space is not
    // taken as a token: "sk-abc123" passes, "my key" does not.
    if (trimmed.starts_with("http") || trimmed.find('{') != std::string_view::npos || isQuote(trimmed.front()) ||
        containsWhiteSpace(trimmed))
        return {};
    return {{"value", std::string(trimmed)}};
}

const std::vector<std::pair<std::string, Regex>>& vendorRows() {
    // Built once on first use from every detector row except "Token" and "Private key", each named
    // by its lower-cased label; a row whose expression fails to compile is left out.
    static const std::vector<std::pair<std::string, Regex>> rows = [] {
        std::vector<std::pair<std::string, Regex>> out;
        for (const auto& row : SecretDetector::patterns()) {
            if (row.label == "Token" || row.label == "Private key") continue;
            try {
                out.emplace_back(Text::lower(row.label), Regex(row.expression));
            } catch (const Regex::Error&) {
                // A row that does not compile contributes nothing.
            }
        }
        return out;
    }();
    return rows;
}

// E: every distinct match of the vendor rows, named after the first row that offered it.
Fields fromDetectorRows(std::string_view trimmed) {
    Fields found;
    // offered is shared by all rows, so a string matched by two rows is reported once, under the
    // earlier row; taken counts per row, so two distinct matches of one row are named label and
    // label_2.
    std::set<std::string, std::less<>> offered;
    for (const auto& [label, pattern] : vendorRows()) {
        int taken = 0;
        for (auto& match : pattern.findAll(trimmed)) {
            if (!offered.insert(match).second) continue;
            ++taken;
            found.push_back({taken == 1 ? label : label + "_" + std::to_string(taken), std::move(match)});
        }
    }
    return found;
}

Fields withUniqueNames(Fields fields) {
    std::set<std::string, std::less<>> used;
    std::map<std::string, int, std::less<>> nextSuffix;
    // Example: names a, a, a become a, a_2, a_3. A suffix that is already taken is passed over, so
    // a, a_2, a becomes a, a_2, a_3.
    for (auto& field : fields) {
        if (used.contains(field.name)) {
            const std::string base = field.name;
            int& counter = nextSuffix.try_emplace(base, 2).first->second;
            do field.name = base + "_" + std::to_string(counter++);
            while (used.contains(field.name));
        }
        used.insert(field.name);
    }
    return fields;
}

}  // namespace

std::optional<std::string> name(std::string_view key) {
    // Spaces become underscores before the character check, so "Api Key" becomes "api_key"; the 64
    // limit counts bytes after that replacement.
    const std::string normalised = replaceAll(Text::lower(key), " ", "_");
    if (normalised.empty() || normalised.size() > 64 || normalised.front() < 'a' || normalised.front() > 'z')
        return std::nullopt;
    for (char c : normalised)
        if (!isFieldNameCharacter(c)) return std::nullopt;
    if (SecretDetector::detect(normalised)) return std::nullopt;
    return normalised;
}

std::vector<CredentialField> fields(std::string_view text) {
    const std::string trimmed = Text::trim(text);
    if (trimmed.empty()) return {};
    Fields found;
    // The first reader with any result wins, so a JSON object's hinted keys hide vendor-pattern
    // matches inside the same text.
    for (auto form : {fromJsonObject, fromAssignments, fromJsonString, fromBareToken, fromDetectorRows}) {
        found = form(trimmed);
        if (!found.empty()) break;
    }
    if (found.empty()) return {{"text", std::string(text)}};
    found = withUniqueNames(std::move(found));
    // Only a line feed counts here. Multi-line text, or text starting with '{', also offers the
    // untrimmed whole text, while a single bare token such as "sk-abc" yields only "value".
    if (trimmed.find('\n') != std::string::npos || trimmed.front() == '{') found.push_back({"text", std::string(text)});
    return found;
}

std::string select(std::string_view text, const std::optional<std::string>& field) {
    // Asking for "text" skips extraction. For empty text it falls through instead: fields()
    // returns nothing, and the error lists no names.
    if (field == "text" && !text.empty()) return std::string(text);
    const auto found = fields(text);
    if (field) {
        for (const auto& candidate : found)
            if (candidate.name == *field) return candidate.value;
    } else {
        // With no field requested, "text" does not count. For example, "A=1\nB_TOKEN=x" gives
        // b_token and text, and "x" is returned.
        const CredentialField* only = nullptr;
        int named = 0;
        for (const auto& candidate : found)
            if (candidate.name != "text") {
                only = &candidate;
                ++named;
            }
        if (named == 1) return only->value;
    }
    std::string names;
    for (const auto& candidate : found) names += (names.empty() ? "" : ", ") + candidate.name;
    // Reached when the requested name is absent, or when there are zero or several named fields;
    // the message lists every field name, "text" included.
    throw PasteError::storage("フィールドを指定してください。利用可能: " + names);
}

}  // namespace quorvel::CredentialExtractor
