/*
 * Finds person, organisation and place names in text with two sources. MeCab's dictionary features
 * tag Japanese morphemes, and adjacent ones of the same kind are joined into one name. Rules over
 * whitespace tokens handle Latin text: runs of capitalised words, classified by a leading title,
 * organisation or place words, a following speech verb or a preceding preposition. The MeCab model
 * loads lazily once and is shared, each names() call makes its own tagger and lattice, and the
 * Latin rules run whether or not a model loaded.
 */
#include "platform/mecab_name_tagger.h"

#include <mecab.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>

namespace quorvel {
namespace LatinNameRules {
namespace {

// begin and end are byte offsets into the scanned text, and word views it, so tokens are valid
// only while that text lives.
struct Token {
    std::size_t begin = 0;
    std::size_t end = 0;      // after the word, without the punctuation that follows it
    std::string_view word;
    bool breaksAfter = false;  // punctuation after the word ends a name
};

// ASCII-only tests, so bytes of multibyte UTF-8 characters are never spaces or capitals.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }

template <std::size_t N>
bool among(std::string_view word, const std::array<std::string_view, N>& words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// All the lists below are matched exactly and case-sensitively through among(). A title marks a
// person and is left out of the name it opens.
constexpr std::array<std::string_view, 9> kTitles = {"Mr", "Mrs", "Ms", "Miss", "Mx", "Dr", "Prof", "Sir", "Madam"};
constexpr std::array<std::string_view, 5> kAbbreviations = {"Inc", "Co", "Ltd", "Corp", "St"};
// A connector joins a run only between two capitalised words and when no punctuation follows it.
constexpr std::array<std::string_view, 6> kConnectors = {"of", "de", "and", "&", "for", "the"};
// Capitalised only because they open a sentence: never the start of a name.
constexpr std::array<std::string_view, 26> kOpeners = {
    "The", "A", "An", "This", "That", "These", "Those", "Our", "My", "Your", "Then", "When", "But",
    "And", "So", "If", "In", "On", "At", "We", "I", "It", "He", "She", "They", "Yesterday"};
constexpr std::array<std::string_view, 28> kOrganisationWords = {
    "Inc",        "Corp",     "Corporation", "Ltd",       "LLC",        "GmbH",         "Co",
    "Company",    "Bank",     "University",  "College",   "Institute",  "Foundation",   "Group",
    "Holdings",   "Labs",     "Laboratories", "Association", "Agency",  "Ministry",     "Council",
    "Committee",  "Society",  "Systems",     "Technologies", "Partners", "Airlines",    "Motors"};
constexpr std::array<std::string_view, 19> kPlaceWords = {
    "City", "River", "Street", "St", "Avenue", "Road", "Mountain", "Mount", "Lake", "Island",
    "Islands", "Prefecture", "County", "State", "Province", "Republic", "Kingdom", "Bay", "Valley"};
constexpr std::array<std::string_view, 4> kPlacePrepositions = {"in", "at", "from", "near"};
constexpr std::array<std::string_view, 5> kSpeechVerbs = {"said", "says", "wrote", "told", "explained"};

// Splits on ASCII whitespace, strips opening quotes and brackets in front and closing punctuation
// behind, and sets breaksAfter when anything was stripped behind. Example: "(Acme Inc.)" gives
// "Acme", and then "Inc" whose end keeps the period and whose breaksAfter is set by the ")".
std::vector<Token> tokens(std::string_view text) {
    std::vector<Token> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isSpace(text[i])) ++i;
        std::size_t end = i;
        while (end < text.size() && !isSpace(text[end])) ++end;
        // Only trailing whitespace was left, so scanning stops.
        if (end == i) break;
        std::size_t begin = i;
        std::size_t wordEnd = end;
        while (begin < wordEnd && std::string_view("\"'([{").find(text[begin]) != std::string_view::npos) ++begin;
        while (wordEnd > begin && std::string_view("\"')]},.;:!?").find(text[wordEnd - 1]) != std::string_view::npos) {
            --wordEnd;
        }
        Token token{begin, wordEnd, text.substr(begin, wordEnd - begin), wordEnd < end};
        // An abbreviation keeps its period and does not end the name.
        if (wordEnd < end && text[wordEnd] == '.' && (among(token.word, kAbbreviations) || among(token.word, kTitles))) {
            token.end = wordEnd + 1;
            token.breaksAfter = wordEnd + 1 < end;
        }
        // A chunk made only of stripped punctuation, such as "...", leaves an empty word and adds
        // no token.
        if (!token.word.empty()) out.push_back(token);
        i = end;
    }
    return out;
}

// One-letter words such as "I" or "A" never count. Neither does any word with a character outside
// letters, digits and - ' & . +.
bool capitalised(std::string_view word) {
    if (word.size() < 2 || !isUpper(word[0])) return false;
    return std::all_of(word.begin(), word.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '\'' || c == '&' || c == '.' || c == '+';
    });
}

}  // namespace

// Scans runs greedily and resumes after each one, so no word belongs to two names. Kinds are tried
// in this order: title, organisation word, place word, following speech verb, preceding
// preposition.
std::vector<TaggedName> names(std::string_view text) {
    const std::vector<Token> all = tokens(text);
    std::vector<TaggedName> found;
    for (std::size_t i = 0; i < all.size();) {
        if (!capitalised(all[i].word)) {
            ++i;
            continue;
        }
        // The run: capitalised words, with lowercase connectors between two of them.
        std::size_t last = i;
        // The run ends at a word followed by punctuation. Example: "Bank of England said" is one
        // run, "Bank", "of", "England", and "Bank" then makes it an organisation.
        while (!all[last].breaksAfter && last + 1 < all.size()) {
            if (capitalised(all[last + 1].word)) {
                ++last;
            } else if (last + 2 < all.size() && among(all[last + 1].word, kConnectors) && !all[last + 1].breaksAfter &&
                       capitalised(all[last + 2].word)) {
                last += 2;
            } else {
                break;
            }
        }
        std::size_t first = i;
        const std::size_t next = last + 1;
        std::optional<NameKind> kind;
        if (among(all[first].word, kTitles)) {
            kind = NameKind::person;
            ++first;
        }
        while (!kind && first < last && among(all[first].word, kOpeners)) ++first;
        if (!kind) {
            for (std::size_t k = first; k <= last && !kind; ++k) {
                if (among(all[k].word, kOrganisationWords)) kind = NameKind::organisation;
            }
        }
        if (!kind) {
            for (std::size_t k = first; k <= last && !kind; ++k) {
                if (among(all[k].word, kPlaceWords)) kind = NameKind::place;
            }
        }
        // A speech verb counts only when no punctuation separates it from the run's last word.
        if (!kind && next < all.size() && !all[last].breaksAfter && among(all[next].word, kSpeechVerbs)) {
            kind = NameKind::person;
        }
        // The preposition is looked for before the run's first word i, not before the word left
        // after openers were dropped.
        if (!kind && i > 0 && !all[i - 1].breaksAfter && among(all[i - 1].word, kPlacePrepositions)) {
            kind = NameKind::place;
        }
        // A title standing alone, such as "Dr." at the end of a sentence, leaves first past last,
        // and nothing is added.
        if (kind && first <= last && first < all.size()) {
            // The name is the original text from the first kept word to the last, so connectors
            // and inner spacing appear as written.
            found.push_back({std::string(text.substr(all[first].begin, all[last].end - all[first].begin)), *kind});
        }
        i = next;
    }
    return found;
}

}  // namespace LatinNameRules

namespace {

// The trailing comma in each prefix makes it match a whole feature field, not merely its start.
std::optional<NameKind> japaneseKind(std::string_view feature) {
    if (feature.starts_with("名詞,固有名詞,人名,")) return NameKind::person;
    if (feature.starts_with("名詞,固有名詞,組織,")) return NameKind::organisation;
    if (feature.starts_with("名詞,固有名詞,地域,")) return NameKind::place;
    return std::nullopt;
}

// Latin words are left to the rules: the dictionary files every unknown alphabetic word as an
// organisation.
bool hasLatinLetter(std::string_view surface) {
    return std::any_of(surface.begin(), surface.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
}

}  // namespace

// A given path is used as it stands. Otherwise a known location is searched, and if none is found
// available() is false and only the Latin rules run.
MecabNameTagger::MecabNameTagger(std::optional<std::filesystem::path> dictionary)
    : dictionary_(dictionary ? std::move(dictionary) : defaultDictionary()) {}

MecabNameTagger::~MecabNameTagger() = default;

std::optional<std::filesystem::path> MecabNameTagger::defaultDictionary() {
    // The first folder holding a regular sys.dic wins. The error_code makes a folder that cannot
    // be checked count as absent instead of throwing.
    for (const char* candidate : {"/var/lib/mecab/dic/ipadic-utf8", "/usr/lib/x86_64-linux-gnu/mecab/dic/ipadic-utf8",
                                  "/usr/lib/mecab/dic/ipadic-utf8", "/usr/share/mecab/dic/ipadic-utf8"}) {
        std::error_code error;
        if (std::filesystem::is_regular_file(std::filesystem::path(candidate) / "sys.dic", error)) return candidate;
    }
    return std::nullopt;
}

std::shared_ptr<MeCab::Model> MecabNameTagger::model() const {
    // call_once loads the model at most once, even with concurrent first calls. A failed load
    // leaves model_ null and is never retried.
    std::call_once(loaded_, [this] {
        if (!dictionary_) return;
        // No resource file: the dictionary folder is all the model needs. Arguments as a vector, so a
        // folder name with blanks needs no quoting.
        std::string program = "mecab", rc = "-r", rcFile = "/dev/null", dic = "-d", folder = dictionary_->string();
        // An argv-style array of five entries, matching the count passed to createModel.
        char* arguments[] = {program.data(), rc.data(), rcFile.data(), dic.data(), folder.data()};
        if (MeCab::Model* model = MeCab::createModel(5, arguments)) model_.reset(model);
    });
    // Callers get a shared_ptr copy, which keeps the model alive while they tag.
    return model_;
}

bool MecabNameTagger::available() const { return model() != nullptr; }

std::vector<TaggedName> MecabNameTagger::names(std::string_view text) const {
    std::vector<TaggedName> found;
    if (const std::shared_ptr<MeCab::Model> shared = model()) {
        // Tagger and lattice are created for each call, so calls share only the model.
        std::unique_ptr<MeCab::Tagger> tagger(shared->createTagger());
        std::unique_ptr<MeCab::Lattice> lattice(shared->createLattice());
        if (tagger && lattice) {
            // The copy supplies a NUL-terminated buffer that outlives the parse, and node surfaces
            // point into it.
            const std::string sentence(text);
            lattice->set_sentence(sentence.c_str(), sentence.size());
            if (tagger->parse(lattice.get())) {
                const char* joinedEnd = nullptr;  // end of the name being joined
                for (const MeCab::Node* node = lattice->bos_node(); node; node = node->next) {
                    if (node->stat == MECAB_BOS_NODE || node->stat == MECAB_EOS_NODE) continue;
                    const std::string_view surface(node->surface, node->length);
                    const std::optional<NameKind> kind =
                        hasLatinLetter(surface) ? std::nullopt : japaneseKind(node->feature ? node->feature : "");
                    if (!kind) {
                        joinedEnd = nullptr;
                        continue;
                    }
                    // A morpheme joins the previous name only when it starts exactly where that
                    // name ended and has the same kind. Whitespace between them leaves a gap and
                    // starts a new name.
                    if (joinedEnd == node->surface && !found.empty() && found.back().kind == *kind) {
                        found.back().text.append(surface);
                    } else {
                        found.push_back({std::string(surface), *kind});
                    }
                    joinedEnd = node->surface + node->length;
                }
            }
        }
    }
    // Latin names are appended after all the Japanese ones.
    for (TaggedName& name : LatinNameRules::names(text)) found.push_back(std::move(name));
    return found;
}

}  // namespace quorvel
