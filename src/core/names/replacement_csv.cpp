/*
 * Reads and writes the two-column replacement CSV and connects it to the dictionary. Decoding
 * checks size and UTF-8, normalises line ends, and parses rows with quoting. It then requires the
 * first row to be the header and turns each body row into a rule. Encoding writes no quotes, so
 * any text that would need them is refused. ambiguousSources finds source keys mapped to differing
 * replacements, which importCSV then acts on after adding new rules.
 */
#include "core/names/replacement_csv.h"

#include <map>
#include <string_view>
#include <unordered_set>

#include "core/names/name_dictionary.h"
#include "core/names/name_text.h"
#include "core/util/error.h"
#include "core/util/text.h"

namespace quorvel {
namespace {

constexpr std::string_view kHeaderOriginal = "置換前";
constexpr std::string_view kHeaderReplacement = "置換後";
constexpr std::string_view kNotUtf8 = "UTF-8のCSVを指定してください。";
constexpr std::string_view kBadHeader = "CSVの列は「置換前,置換後」にしてください。";
constexpr std::string_view kUnwritable =
    "参照先アプリと互換のCSVでは、カンマ・改行・引用符を含む語は書き出せません。対象の語を確認してください。";

using Row = std::vector<std::string>;

// Drops one byte-order mark and turns CR LF and lone CR into LF.
std::string normalisedLines(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out.push_back('\n');
            // CR LF becomes one LF and a lone CR also becomes LF, including inside quoted fields,
            // since this runs before parsing.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Hands each row to `onRow` as it ends. The separators and quotes are ASCII, so the text can be read
// byte by byte. Malformed quoting throws PasteError::invalidImport.
template <typename OnRow>
void parseRows(std::string_view text, OnRow onRow) {
    Row row;
    std::string field;
    bool quoted = false;
    // After a closing quote, only a comma, a line end or the end of the text may follow, so `"a"b`
    // throws.
    bool justClosed = false;
    auto endRow = [&] {
        row.push_back(std::move(field));
        onRow(row);
        field.clear();
        row.clear();
        justClosed = false;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // A doubled quote inside a quoted field stands for one quote character.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field.push_back('"');
                ++i;
            } else if (c == '"') {
                quoted = false;
                justClosed = true;
            } else {
                field.push_back(c);
            }
        } else if (c == ',') {
            row.push_back(std::move(field));
            field.clear();
            justClosed = false;
        } else if (c == '\n') {
            endRow();
        } else if (c == '"') {
            // A quote may only open an empty field, so `a"b` throws.
            if (!field.empty() || justClosed) throw PasteError::invalidImport();
            quoted = true;
        } else {
            if (justClosed) throw PasteError::invalidImport();
            field.push_back(c);
        }
    }
    if (quoted) throw PasteError::invalidImport();
    // A last row without a trailing line end is still emitted. An empty text emits no rows at all.
    if (!field.empty() || !row.empty() || justClosed) endRow();
}

bool isHeader(const Row& row) {
    constexpr std::size_t kLongest = 64;  // no spelling of the header is longer; spares normalising a huge field
    // Byte lengths are checked before anything is normalised.
    return row.size() == 2 && row[0].size() <= kLongest && row[1].size() <= kLongest && NameText::same(row[0], kHeaderOriginal) && NameText::same(row[1], kHeaderReplacement);
}

bool needsQuoting(std::string_view field) { return field.find_first_of(",\n\r\"") != std::string_view::npos; }

}  // namespace

std::vector<ReplacementRule> ReplacementCSV::decode(std::span<const std::uint8_t> data) {
    const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
    if (data.size() > maxBytes || !Text::isValidUtf8(bytes)) throw PasteError::storage(std::string(kNotUtf8));
    // Rows are checked as they end, but a quoting error anywhere wins over a bad header, and a bad header
    // over a bad row.
    std::size_t rows = 0;
    bool header = false;
    bool badRow = false;
    std::vector<ReplacementRule> rules;
    parseRows(normalisedLines(bytes), [&](const Row& row) {
        // The first row is always treated as the header. Later rows holding one empty field are
        // blank lines and are skipped. After the first bad row, later rows are ignored, but
        // parsing continues so a quoting error can still be thrown.
        if (rows++ == 0) {
            header = isHeader(row);
        } else if (!(row.size() == 1 && row[0].empty()) && !badRow) {
            // A rule needs exactly two fields and a non-empty original. The replacement may be
            // empty.
            if (row.size() != 2 || row[0].empty() || Text::exceedsCharacters(row[0], maxFieldCharacters) ||
                Text::exceedsCharacters(row[1], maxFieldCharacters)) {
                badRow = true;
            } else {
                rules.emplace_back(row[0], row[1]);
            }
        }
    });
    // Empty input emits no row, so header stays false and this error is raised.
    if (!header) throw PasteError::storage(std::string(kBadHeader));
    if (badRow) throw PasteError::invalidImport();
    return rules;
}

Bytes ReplacementCSV::encode(const std::vector<ReplacementRule>& rules) {
    for (const auto& rule : rules) {
        // Rules are all checked before any text is written, so a refusal produces no partial
        // output.
        if (rule.original().empty() || needsQuoting(rule.original()) || needsQuoting(rule.replacement())) {
            throw PasteError::storage(std::string(kUnwritable));
        }
    }
    std::string text;
    text.append(kHeaderOriginal).append(",").append(kHeaderReplacement).append("\n");
    for (std::size_t i = 0; i < rules.size(); ++i) {
        // The header line ends with a line break but the last rule does not. One rule A→B gives
        // "置換前,置換後\nA,B".
        if (i > 0) text.push_back('\n');
        text.append(rules[i].original()).append(",").append(rules[i].replacement());
    }
    return toBytes(text);
}

std::set<std::string> ReplacementCSV::ambiguousSources(const std::vector<ReplacementRule>& rules) {
    // Per key, the first replacement seen, until a second one differs.
    std::map<std::string, const std::string*> first;
    std::set<std::string> ambiguous;
    for (const auto& rule : rules) {
        std::string key = NameDictionary::key(rule.original());
        // emplace keeps the first replacement per key, so each later rule is compared with that
        // first one only. A→X followed by A→Y marks key(A), while A→X repeated does not.
        auto [it, added] = first.emplace(key, &rule.replacement());
        if (!added && !NameText::same(*it->second, rule.replacement())) ambiguous.insert(std::move(key));
    }
    return ambiguous;
}

void NameDictionary::importCSV(std::span<const std::uint8_t> data, const Clock& clock) {
    const std::vector<ReplacementRule> decoded = ReplacementCSV::decode(data);
    std::unordered_set<std::string> ids;
    for (const auto& rule : csvRules) ids.insert(rule.id());
    SharedIndex index = sharedIndex();
    for (const auto& rule : decoded) {
        // Rules whose id is already present, whether from earlier imports or earlier in this file,
        // are skipped.
        if (!ids.insert(rule.id()).second) continue;
        csvRules.push_back(rule);
        setShared(rule, true, false, clock, &index);
    }
    // Runs once, after every new rule has been added.
    quarantineAmbiguousLearning();
}

Bytes NameDictionary::exportCSV() const {
    std::unordered_set<std::string> ids;
    std::vector<ReplacementRule> unique;
    for (auto& rule : activeRules()) {
        // Duplicate ids keep only their first rule, in active-rule order.
        if (ids.insert(rule.id()).second) unique.push_back(std::move(rule));
    }
    return ReplacementCSV::encode(unique);
}

}  // namespace quorvel
