// What the shelf's search finds over a fixed library, as a table of queries and the ids they list.
// The expected lists were taken from the search as it stood before its folded texts moved into one
// buffer and its scan changed: any change of what a query finds is a fault.
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/library/library_model.h"
#include "core/names/name_dictionary.h"
#include "core/store/clip_store.h"
#include "core/vault/keychain_vault.h"
#include "support/memory_keychain.h"
#include "support/recording_http_client.h"
#include "support/scripted_authenticator.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

// Every member does nothing, and prepareBody completes at once. makeModel hands this controller to
// the model, so searches run without any sync.
class NoSync final : public SyncControllerInterface {
public:
    void search(const std::string&) override {}
    bool isClient() const override { return false; }
    std::string status() const override { return {}; }
    std::optional<std::string> error() const override { return std::nullopt; }
    void start() override {}
    QCoro::Task<void> prepareBody(ClipMetadata) override { co_return; }
    void setError(std::string) override {}
};

// kind defaults to "text"; only c09 and c10 set another kind.
struct Clip {
    const char* id;
    const char* title;
    const char* text;
    const char* source;
    const char* kind = "text";
};

// Newest last: the shelf lists them in reverse.
const Clip kLibrary[] = {
    {"c01", "ＡＢＣ report", "quarterly numbers", "Terminal"},
    {"c02", "café menu", "lunch at noon", "Browser"},
    {"c03", "Cafe MENU", "dinner", "Mail"},
    {"c04", "瑞穂さんへ", "会議のメモ", "メール"},
    {"c05", "みずほ", "カタカナのミズホ", "Notes"},
    {"c06", "", "only text here, no title", "Terminal"},
    {"c07", "naïve résumé", "Ünïcödé text", "Editor"},
    {"c08", "invoice 2024-03", "customer: Ｏｍｂｅｒｌｙ Ltd.", "Mail"},
    {"c09", "https://example.com/path?q=1", "", "Browser", "link"},
    {"c10", "#ff8800", "", "Design", "color"},
    {"c11", "budget review", "draft team budget for the release", "Docs"},
    {"c12", "release notes", "server update check", "Docs"},
    {"c13", "ﾊﾝｶｸｶﾀｶﾅ", "半角カナの本文", "Terminal"},
    {"c14", "ハンカクカタカナ", "全角カナの本文", "Terminal"},
    {"c15", "Straße", "STRASSE in caps", "Maps"},
    {"c16", "tab\tseparated", "line one\nline two", "Terminal"},
    {"c17", "Qorvel の設定", "クオーベルで履歴を検索", "Notes"},
    {"c18", "Quorvel settings", "history search", "Notes"},
    {"c19", "emoji 😀 party", "🎉 celebration", "Chat"},
    {"c20", "numbers 12345", "１２３４５ full width", "Sheets"},
};

// expected holds the ids in the order the shelf lists them, newest first.
struct Query {
    const char* query;
    std::vector<std::string> expected;
};

// Index 16 is the "budget" row, which the typing test reuses. "terminal" matches through the
// source field: c01, c06, c13, c14 and c16 have that source. "みずほ" and "瑞穂" find the same two
// clips through the name dictionary entry. "e" lists every clip except c04.
const std::vector<Query> kQueries = {
    {"", {"c20", "c19", "c18", "c17", "c16", "c15", "c14", "c13", "c12", "c11",
          "c10", "c09", "c08", "c07", "c06", "c05", "c04", "c03", "c02", "c01"}},
    {"  ", {"c20", "c19", "c18", "c17", "c16", "c15", "c14", "c13", "c12", "c11",
            "c10", "c09", "c08", "c07", "c06", "c05", "c04", "c03", "c02", "c01"}},
    {"abc", {"c01"}},
    {"ＡＢＣ", {"c01"}},
    {"cafe", {"c03", "c02"}},
    {"CAFÉ menu", {"c03", "c02"}},
    {"menu", {"c03", "c02"}},
    {"みずほ", {"c05", "c04"}},
    {"瑞穂", {"c05", "c04"}},
    {"ミズホ", {"c05", "c04"}},
    {"naive resume", {"c07"}},
    {"unicode", {"c07"}},
    {"omberly", {"c08"}},
    {"ＯＭＢＥＲＬＹ", {"c08"}},
    {"example.com", {"c09"}},
    {"ff8800", {"c10"}},
    {"budget", {"c11"}},
    {"budget review", {"c11"}},
    {"draft team budget", {"c11"}},
    {"server update check", {"c12"}},
    {"release", {"c12", "c11"}},
    {"terminal", {"c16", "c14", "c13", "c06", "c01"}},
    {"ハンカク", {"c14", "c13"}},
    {"ﾊﾝｶｸ", {"c14", "c13"}},
    {"strasse", {"c15"}},
    {"straße", {"c15"}},
    {"separated line", {"c16"}},
    {"quorvel", {"c18", "c17"}},
    {"クオーベル", {"c17"}},
    {"😀", {"c19"}},
    {"12345", {"c20"}},
    {"１２３", {"c20"}},
    {"nowhere at all", {}},
    {"e", {"c20", "c19", "c18", "c17", "c16", "c15", "c14", "c13", "c12", "c11",
           "c10", "c09", "c08", "c07", "c06", "c05", "c03", "c02", "c01"}},
};

// A larger library, so the search runs in parallel chunks as it does at scale.
constexpr int kGenerated = 10'000;

// Joins count words with single spaces, each drawn uniformly from the vocabulary with the given
// engine. A fixed seed therefore gives the same library on every run.
std::string words(std::mt19937& random, std::size_t count) {
    static const char* vocabulary[] = {"the",    "library", "meeting", "notes",    "review",  "draft",  "quarterly",
                                       "numbers", "please", "check",   "update",   "server",  "release", "customer",
                                       "invoice", "address", "tomorrow", "agenda", "design",  "budget", "team",
                                       "Café",    "ＦＵＬＬ",  "みずほ",     "瑞穂",       "naïve"};
    std::uniform_int_distribution<std::size_t> pick(0, std::size(vocabulary) - 1);
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (!out.empty()) out += ' ';
        out += vocabulary[pick(random)];
    }
    return out;
}

// Count, first three and last id of what a query lists over the generated library.
struct Summary {
    std::size_t count;
    std::vector<std::string> first;
    std::string last;
};

struct LargeQuery {
    const char* query;
    Summary expected;
};

// "t" lists all 10'000 clips because every generated source contains "Terminal". "cafe" ends at
// g00000 because index 0 is a multiple of seven, so that clip's source is "Café Terminal".
const std::vector<LargeQuery> kLargeQueries = {
    {"budget", {4689, {"g09999", "g09998", "g09993"}, "g00002"}},
    {"cafe", {5394, {"g09998", "g09996", "g09993"}, "g00000"}},
    {"full", {4752, {"g09999", "g09997", "g09996"}, "g00000"}},
    {"瑞穂", {7228, {"g09999", "g09998", "g09997"}, "g00002"}},
    {"naive review", {2102, {"g09997", "g09992", "g09989"}, "g00004"}},
    {"team budget draft", {926, {"g09986", "g09978", "g09976"}, "g00006"}},
    {"t", {10000, {"g09999", "g09998", "g09997"}, "g00000"}},
    {"zzz", {0, {}, ""}},
};

class SearchTableTest : public ::testing::Test {
protected:
    // Builds an in-memory keychain vault and a store in the temporary directory. It then saves a
    // name dictionary imported from CSV: a header row and two pairs, みずほ→瑞穂 and Qorvel→Quorvel,
    // which the query tables rely on.
    SearchTableTest() {
        auto keychain = std::make_shared<testing::MemoryKeychain>(std::make_shared<testing::ScriptedAuthenticator>());
        vault_ = std::make_shared<KeychainVault>(keychain);
        store_ = std::make_shared<ClipStore>(dir_.path() / "library.sqlite", Bytes(32, 7), vault_, clock_);
        NameDictionary dictionary;
        const std::string csv = "置換前,置換後\nみずほ,瑞穂\nQorvel,Quorvel\n";
        dictionary.importCSV(std::span(reinterpret_cast<const std::uint8_t*>(csv.data()), csv.size()), clock_);
        store_->saveNameDictionary(dictionary);
    }

    // Seconds counts up from one, so later rows are newer and are listed first.
    void addFixed() {
        double seconds = 0;
        for (const Clip& clip : kLibrary) add(clip.id, clip.title, clip.text, clip.source, clip.kind, ++seconds);
    }

    // One transaction wraps all 10'000 inserts. "g%05d" gives ids g00000 to g09999, so their text
    // order matches their age.
    void addGenerated() {
        std::mt19937 random(20240601);
        char id[16];
        store_->execute("BEGIN IMMEDIATE");
        for (int i = 0; i < kGenerated; ++i) {
            std::snprintf(id, sizeof id, "g%05d", i);
            add(id, words(random, 4), words(random, 12), i % 7 == 0 ? "Café Terminal" : "Terminal", "text", i);
        }
        store_->execute("COMMIT");
    }

    void add(const std::string& id, const std::string& title, const std::string& text, const std::string& source,
             const std::string& kind, double seconds) {
        ClipMetadata clip;
        clip.id = id;
        clip.title = title;
        clip.text = text;
        clip.source = source;
        clip.kind = kind;
        clip.timestamp = 1'700'000'000 + seconds;
        // Clips with empty text, c09 and c10, store their title as the payload. A failing
        // ASSERT_TRUE here leaves only add, not the calling test.
        ASSERT_TRUE(store_->insert(clip, ClipPayload::fromText(text.empty() ? title : text)));
    }

    std::unique_ptr<LibraryModel> makeModel() {
        LibraryModel::Services services;
        services.defaults = std::make_shared<MemoryDefaults>();
        services.http = std::make_shared<testing::RecordingHttpClient>();
        services.clock = &clock_;
        services.vault = vault_;
        services.arguments = {"quorvel-test"};
        services.makeSync = [](std::shared_ptr<ClipStore>, bool) { return std::make_unique<NoSync>(); };
        return std::make_unique<LibraryModel>(store_, false, std::move(services));
    }

    // Ids in the order the model's visible list holds them.
    static std::vector<std::string> ids(LibraryModel& model) {
        std::vector<std::string> out;
        for (const auto& clip : model.visible()) out.push_back(std::string(clip->id));
        return out;
    }

    testing::TempDir dir_;
    ManualClock clock_{1'772'668'800'000};
    std::shared_ptr<KeychainVault> vault_;
    std::shared_ptr<ClipStore> store_;
};

// All queries run in turn on one model, so a query must not be affected by the ones before it.
TEST_F(SearchTableTest, EachQueryListsWhatItListedBefore) {
    addFixed();
    auto model = makeModel();
    for (const Query& q : kQueries) {
        model->setQuery(q.query);
        EXPECT_EQ(ids(*model), q.expected) << "query \"" << q.query << "\"";
    }
}

// Typed a letter at a time, then taken back: every step lists what the same query lists typed at once.
TEST_F(SearchTableTest, TypingAndErasingListWhatTheWholeQueryLists) {
    addFixed();
    auto model = makeModel();
    for (const Query& q : kQueries) {
        const std::string query = q.query;
        // Sets every prefix byte by byte, so multi-byte queries pass through partial UTF-8
        // characters before the whole query. For the empty query nothing is set, and the query
        // already in place must list the same clips.
        for (std::size_t length = 1; length <= query.size(); ++length) model->setQuery(query.substr(0, length));
        EXPECT_EQ(ids(*model), q.expected) << "typed \"" << q.query << "\"";
    }
    // Narrowing back from a longer query must list the same clips as "budget" typed at once.
    model->setQuery("budget review");
    model->setQuery("budget");
    EXPECT_EQ(ids(*model), kQueries[16].expected);
}

TEST_F(SearchTableTest, LargeLibraryListsWhatItListedBefore) {
    addGenerated();
    auto model = makeModel();
    for (const LargeQuery& q : kLargeQueries) {
        model->setQuery(q.query);
        const auto found = ids(*model);
        // The last id is empty when nothing is found, which matches the "zzz" row.
        Summary summary{found.size(), {}, found.empty() ? std::string() : found.back()};
        for (std::size_t i = 0; i < std::min<std::size_t>(3, found.size()); ++i) summary.first.push_back(found[i]);
        EXPECT_EQ(summary.count, q.expected.count) << "query \"" << q.query << "\"";
        EXPECT_EQ(summary.first, q.expected.first) << "query \"" << q.query << "\"";
        EXPECT_EQ(summary.last, q.expected.last) << "query \"" << q.query << "\"";
    }
}

}  // namespace
}  // namespace quorvel
