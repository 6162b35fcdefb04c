// Pages of the change log, the remote search, missing bodies and records with bodies.
#include <future>
#include <thread>

#include "core/store/sync_fixture.h"
#include "core/util/text.h"
#include "support/thrown.h"

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;

class SyncPagesTest : public SyncStoreTest {};

// ---- Pages ----

struct PageCase {
    const char* name;
    int entries;          // change-log entries in the library (one insert each)
    int afterEntry;       // the cursor is the seq of this entry (0: cursor 0; negative: that value itself)
    std::int64_t limit;
    std::size_t records;  // records in the page
    bool hasMore;
    int cursorEntry;      // the expected cursor is the seq of this entry (negative: that value itself)
};

class PageLimits : public SyncStoreTest, public ::testing::WithParamInterface<PageCase> {};

TEST_P(PageLimits, ClampsCountsAndMovesTheCursor) {
    const PageCase& c = GetParam();
    std::vector<std::int64_t> seqs;
    // All inserts share one transaction. Each insert adds one change-log entry, and reading
    // lastSequence right after it makes seqs[k] the sequence of entry k+1.
    inBulk([&] {
        for (int i = 0; i < c.entries; ++i) {
            addText("clip " + std::to_string(i), "body");
            seqs.push_back(lastSequence());
        }
    });
    // Positive n maps to the nth entry's sequence; 0 and negative values pass through unchanged,
    // so -7 stays -7.
    auto seqOf = [&](int entry) -> std::int64_t { return entry > 0 ? seqs.at(entry - 1) : entry; };

    const SyncPage page = store().syncPage(seqOf(c.afterEntry), c.limit, kNowSeconds);
    EXPECT_EQ(page.records.size(), c.records);
    EXPECT_EQ(page.hasMore, c.hasMore);
    EXPECT_EQ(page.cursor, seqOf(c.cursorEntry));
    for (std::size_t i = 0; i < page.records.size(); ++i) {
        // Sequences must rise strictly from the cursor, and pages never carry bodies.
        EXPECT_GT(page.records[i].sequence, i == 0 ? seqOf(c.afterEntry) : page.records[i - 1].sequence);
        EXPECT_FALSE(page.records[i].payload.has_value());
    }
}

// Worked case: with 150 entries and limit 100 from cursor 0, the first page holds entries 1–100,
// with the cursor at entry 100 and hasMore set; from there the rest is 50 records and hasMore is
// false. Limits below 1 act as 1 and limits above 200 as 200. A negative cursor is queried as 0
// but echoed back unchanged when the page is empty.
INSTANTIATE_TEST_SUITE_P(
    Pages, PageLimits,
    ::testing::Values(PageCase{"FirstOfTwoPages", 150, 0, 100, 100, true, 100},
                      PageCase{"SecondOfTwoPages", 150, 100, 100, 50, false, 150},
                      PageCase{"ExactlyFull", 100, 0, 100, 100, false, 100},
                      PageCase{"LimitZeroIsOne", 3, 0, 0, 1, true, 1},
                      PageCase{"NegativeLimitIsOne", 3, 0, -5, 1, true, 1},
                      PageCase{"LimitCappedAt200", 201, 0, 500, 200, true, 200},
                      PageCase{"AfterTheNewest", 3, 3, 100, 0, false, 3},
                      PageCase{"NegativeCursorQueriedAsZero", 3, -7, 100, 3, false, 3},
                      PageCase{"NegativeCursorEchoedWhenEmpty", 0, -7, 100, 0, false, -7}),
    [](const auto& info) { return std::string(info.param.name); });

// Insert, rename and trash log three entries. Each record shows the row as it is now, not as it
// was at that entry, so all three carry the new title, the deleted flag and the current version.
TEST_F(SyncPagesTest, EveryEntryOfAnItemIsOneRecordWithItsCurrentState) {
    const std::string id = addText("first", "body");
    ClipMetadata renamed = store().syncRecord(id)->metadata;
    renamed.title = "renamed";
    store().update(renamed);
    store().setDeleted(id, true);

    const SyncPage page = store().syncPage(0, 100, kNowSeconds);
    ASSERT_EQ(page.records.size(), 3u);
    const auto current = store().syncRecord(id);
    for (std::size_t i = 0; i < 3; ++i) {
        // A fresh library numbers its entries from 1.
        EXPECT_EQ(page.records[i].sequence, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(page.records[i].metadata.title, "renamed");
        EXPECT_TRUE(page.records[i].deleted);
        EXPECT_EQ(page.records[i].version, current->version);
    }
}

TEST_F(SyncPagesTest, AnEntryWhoseRowVanishedIsSkippedButPassed) {
    const std::string gone = addText("gone", "body");
    const std::string kept = addText("kept", "body");
    // Removes the row behind entry 1 directly, leaving its change-log entry in place.
    raw().exec("DELETE FROM items WHERE id='" + gone + "'");

    // With limit 1 the page reads only entry 1 and finds no row. It returns no records but still
    // moves the cursor past that entry and reports more, so paging cannot stall on the vanished
    // row.
    const SyncPage page = store().syncPage(0, 1, kNowSeconds);
    EXPECT_TRUE(page.records.empty());
    EXPECT_EQ(page.cursor, 1);
    EXPECT_TRUE(page.hasMore);
    const SyncPage next = store().syncPage(page.cursor, 1, kNowSeconds);
    ASSERT_EQ(next.records.size(), 1u);
    EXPECT_EQ(next.records[0].metadata.id, kept);
}

TEST_F(SyncPagesTest, EveryPageCarriesEveryBoardInOrder) {
    const Pinboard first = store().createBoard("Work");
    const Pinboard second = store().createBoard("Home");
    // Boards are sent even on a page reached before any clip exists, here in creation order;
    // adding a clip leaves the list unchanged.
    const SyncPage empty = store().syncPage(0, 100, kNowSeconds);
    ASSERT_EQ(empty.boards.size(), 2u);
    EXPECT_EQ(empty.boards[0].id, first.id);
    EXPECT_EQ(empty.boards[1].id, second.id);
    addText("clip", "body");
    EXPECT_EQ(store().syncPage(0, 100, kNowSeconds).boards, empty.boards);
}

struct PreviewCase {
    const char* name;
    double ageSeconds;
    std::optional<std::string> board;  // "*" stands for a real board's id
    bool secret;
    std::size_t textCharacters;
    std::string expected;  // "=": the text's first 2048 characters; otherwise the exact text
};

class PagePreview : public SyncStoreTest, public ::testing::WithParamInterface<PreviewCase> {};

TEST_P(PagePreview, CutsOrEmptiesTheText) {
    const PreviewCase& c = GetParam();
    std::string text;
    // Alternates a toned thumb and "x": 3000 characters are 1500 pairs, or 13500 bytes.
    for (std::size_t i = 0; i < c.textCharacters; ++i) text += (i % 2 == 0) ? "\U0001F44D\U0001F3FD" : "x";
    std::optional<std::string> board = c.board;
    // "*" becomes the id of a board created now, so the clip sits on a board the store knows.
    if (board == "*") board = store().createBoard("Board").id;
    const double timestamp = kNowSeconds - c.ageSeconds;
    if (c.secret) {
        addSecret("Token", "sk-" + std::string(40, 'a'), timestamp);
    } else {
        addText("title", text, timestamp, board);
    }

    const SyncPage page = store().syncPage(0, 100, kNowSeconds);
    ASSERT_EQ(page.records.size(), 1u);
    const ClipMetadata& sent = page.records[0].metadata;
    if (c.expected == "=") {
        // The text alternates a toned thumb (one character, 8 bytes) and "x": 9 bytes a pair.
        const std::size_t kept = std::min<std::size_t>(c.textCharacters, 2048);
        // Worked case: 3000 characters keep 2048, which is 1024 pairs or 9216 bytes, so the cut
        // lands on a character boundary and never inside a thumb; 10 characters keep all 5 pairs,
        // 45 bytes.
        EXPECT_EQ(sent.text, text.substr(0, kept / 2 * 9));
        EXPECT_EQ(Text::characterCount(sent.text), std::min<std::size_t>(c.textCharacters, 2048));
    } else {
        EXPECT_EQ(sent.text, c.expected);
    }
    // The preview rules never change the title.
    EXPECT_EQ(sent.title, store().syncRecord(sent.id)->metadata.title);
}

constexpr double kDay = 86'400;

// Clips up to exactly ninety days old (7,776,000 seconds) keep their text, cut to 2048 characters.
// Older clips keep it only when on a board, even one the store does not know; an empty board id
// counts as no board. Protected clips always send the fixed mask in place of their text.
INSTANTIATE_TEST_SUITE_P(
    Rules, PagePreview,
    ::testing::Values(PreviewCase{"RecentCutTo2048", 0, std::nullopt, false, 3000, "="},
                      PreviewCase{"RecentShortWhole", kDay, std::nullopt, false, 10, "="},
                      PreviewCase{"ExactlyNinetyDaysKeeps", 7'776'000, std::nullopt, false, 10, "="},
                      PreviewCase{"OlderOnNoBoardEmptied", 100 * kDay, std::nullopt, false, 10, ""},
                      PreviewCase{"OlderWithEmptyBoardIdEmptied", 100 * kDay, "", false, 10, ""},
                      PreviewCase{"OlderOnBoardCutTo2048", 100 * kDay, "*", false, 3000, "="},
                      PreviewCase{"OlderOnUnknownBoardKeeps", 100 * kDay, "no-such-board", false, 10, "="},
                      PreviewCase{"ProtectedKeepsMaskAtAnyAge", 400 * kDay, std::nullopt, true, 0,
                                  "本人確認してコピー"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Search ----

TEST_F(SyncPagesTest, SearchFindsCaselessInTitleTextAndSourceNewestFirst) {
    const std::string old = addText("Meeting notes", "nothing", kNowSeconds - 10);
    const std::string fresh = addText("other", "the MEETING room", kNowSeconds);
    addText("unrelated", "nothing", kNowSeconds - 5);
    ClipMetadata fromSource = textClip("x", "y", kNowSeconds - 20);
    fromSource.source = "Meeting App";
    store().insert(fromSource, ClipPayload::fromText("y"), false);

    // Matching ignores case and covers title, text and source. Results come newest first: fresh at
    // now, old at -10, fromSource at -20; unrelated is left out.
    const auto found = store().searchSync("meeting");
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].metadata.id, fresh);
    EXPECT_EQ(found[1].metadata.id, old);
    EXPECT_EQ(found[2].metadata.id, fromSource.id);
    // Search results carry no bodies.
    EXPECT_FALSE(found[0].payload.has_value());
}

TEST_F(SyncPagesTest, SearchCutsQueryAndTextAndClampsTheLimit) {
    const std::string longText(1000, 'q');
    const std::string hit = addText("needle", longText, kNowSeconds);
    addText("plain", "other", kNowSeconds - 1);
    // The trashed clip is the newest match, yet it must not appear.
    const std::string trashed = addText("needle trashed", "x", kNowSeconds + 1);
    store().setDeleted(trashed, true);

    auto found = store().searchSync("needle");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].metadata.id, hit);
    // The returned text is cut to 240 characters, even though the match came from the title.
    EXPECT_EQ(found[0].metadata.text, std::string(240, 'q'));

    // Only the first 256 characters of the query count.
    EXPECT_EQ(store().searchSync(std::string(256, 'q') + "zzz").size(), 1u);
    // 255 q's plus "zzz" is cut to 255 q's and one "z", which no text contains.
    EXPECT_TRUE(store().searchSync(std::string(255, 'q') + "zzz").empty());
    // The empty query and a single space match every live clip; the limit is clamped to at least one.
    EXPECT_EQ(store().searchSync("").size(), 2u);
    EXPECT_EQ(store().searchSync(" ").size(), 2u);
    // A limit of 0 clamps to one result, the newest live clip: hit, since plain is older and
    // trashed is deleted.
    ASSERT_EQ(store().searchSync("", 0).size(), 1u);
    EXPECT_EQ(store().searchSync("", 0)[0].metadata.id, hit);
}

TEST_F(SyncPagesTest, SearchTakesThePeersTextLiterally) {
    addText("plain", "nothing special");
    addText("percent", "100% sure");
    // Characters special to LIKE, SQL quoting, globs and regexes match as plain text: "%" and "%
    // s" find only "100% sure", and "_" finds nothing.
    const std::vector<std::pair<std::string, std::size_t>> queries = {
        {"%", 1}, {"_", 0}, {"' OR 1=1 --", 0}, {"*", 0}, {".*", 0}, {"% s", 1}};
    for (const auto& [query, count] : queries) EXPECT_EQ(store().searchSync(query).size(), count) << query;
}

TEST_F(SyncPagesTest, SearchOfProtectedClipsSeesOnlyTheMask) {
    const std::string id = addSecret("Deploy key", "sk-" + std::string(40, 'b'));
    // A protected clip's real text is never searched; only the mask stands in for it.
    EXPECT_TRUE(store().searchSync("sk-").empty());
    const auto found = store().searchSync("本人確認");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].metadata.id, id);
    EXPECT_EQ(found[0].metadata.text, "本人確認してコピー");
}

// ---- Bodies ----

TEST_F(SyncPagesTest, IdsWithoutLocalBodyAreLiveRowsWithoutABody) {
    // Two clips are inserted with no payload. Trashed clips are left out whether bodiless or
    // protected, while a live protected clip counts as lacking a local body, so the expected set
    // is bodiless and secret.
    const std::string withBody = addText("body", "here");
    ClipMetadata bodiless = textClip("no body", "text");
    store().insert(bodiless, std::nullopt, false);
    ClipMetadata trashedBodiless = textClip("trashed", "text");
    store().insert(trashedBodiless, std::nullopt, false);
    store().setDeleted(trashedBodiless.id, true);
    const std::string secret = addSecret("Key", "sk-" + std::string(40, 'c'));
    const std::string trashedSecret = addSecret("Key 2", "sk-" + std::string(40, 'd'));
    store().setDeleted(trashedSecret, true);

    EXPECT_EQ(store().idsWithoutLocalBody(), (std::unordered_set<std::string>{bodiless.id, secret}));
}

TEST_F(SyncPagesTest, OrdinarySyncPayloadRefusesWhatIsNotALiveOrdinaryClip) {
    const std::string secret = addSecret("Key", "sk-" + std::string(40, 'e'));
    const std::string trashed = addText("t", "x");
    store().setDeleted(trashed, true);
    // Protected, trashed and unknown ids all give secretLocked; only a live bodiless clip gives
    // missingPayload.
    for (const std::string& id : {secret, trashed, std::string("no-such-id")})
        EXPECT_EQ(thrownKind([&] { (void)store().ordinarySyncPayload(id); }), PasteError::Kind::secretLocked) << id;

    ClipMetadata bodiless = textClip("no body", "text");
    store().insert(bodiless, std::nullopt, false);
    EXPECT_EQ(thrownKind([&] { (void)store().ordinarySyncPayload(bodiless.id); }), PasteError::Kind::missingPayload);

    const std::string id = addText("t", "the body");
    const SyncRecord record = store().ordinarySyncPayload(id);
    EXPECT_EQ(record.payload, ClipPayload::fromText("the body"));
    EXPECT_EQ(record.version, store().syncRecord(id)->version);
    // Ordinary bodies never prompt the user.
    EXPECT_EQ(authenticator_->promptCount(), 0u);
}

TEST_F(SyncPagesTest, ProtectedSyncPayloadReadsTheVaultAfterTheUserAuthenticates) {
    const std::string secretText = "sk-" + std::string(40, 'f');
    const std::string id = addSecret("Key", secretText);
    const SyncRecord record = store().protectedSyncPayload(id);
    EXPECT_EQ(record.payload, ClipPayload::fromText(secretText));
    EXPECT_EQ(record.version, store().syncRecord(id)->version);
    // Reading a protected body prompts once, and the record carries the row's current version.
    EXPECT_EQ(authenticator_->promptCount(), 1u);

    const std::string ordinary = addText("t", "x");
    // An ordinary clip is refused before any prompt, so the count stays at 1.
    EXPECT_EQ(thrownKind([&] { (void)store().protectedSyncPayload(ordinary); }), PasteError::Kind::secretLocked);
    EXPECT_EQ(authenticator_->promptCount(), 1u);
}

TEST_F(SyncPagesTest, ProtectedSyncPayloadGivesTheLockUpAndNoticesAChangeMeanwhile) {
    const std::string id = addSecret("Key", "sk-" + std::string(40, 'g'));
    ClipMetadata renamed = store().syncRecord(id)->metadata;
    renamed.title = "Renamed key";
    bool changedMeanwhile = false;
    std::future<void> other;  // outlives the read, so a lock wrongly kept fails the test instead of hanging it
    // The hook runs inside the vault read, while the store is waiting on the user. The update on
    // another thread must finish within ten seconds, which shows the store holds no lock
    // meanwhile; the rename then makes the read fail rather than return a body for an older
    // version.
    vault_->beforeGet = [&] {
        // Another thread must get through the store while the user is being asked.
        other = std::async(std::launch::async, [&] { store().update(renamed); });
        changedMeanwhile = other.wait_for(10s) == std::future_status::ready;
    };
    EXPECT_EQ(thrownStorageText([&] { (void)store().protectedSyncPayload(id); }), "protected_item_changed");
    EXPECT_TRUE(changedMeanwhile);
}

TEST_F(SyncPagesTest, ProtectedSyncPayloadFailsWhenTheItemIsTrashedMeanwhileOrTheUserCancels) {
    const std::string id = addSecret("Key", "sk-" + std::string(40, 'h'));
    // The trash runs on another thread and is joined inside the hook, so it lands while the read
    // waits on the user; the read fails the same way.
    vault_->beforeGet = [&] { std::thread([&] { store().setDeleted(id, true); }).join(); };
    EXPECT_EQ(thrownStorageText([&] { (void)store().protectedSyncPayload(id); }), "protected_item_changed");

    vault_->beforeGet = nullptr;
    const std::string other = addSecret("Key 2", "sk-" + std::string(40, 'i'));
    // A cancelled prompt surfaces as a keychain error.
    authenticator_->script({AuthenticationOutcome::cancelled});
    EXPECT_EQ(thrownKind([&] { (void)store().protectedSyncPayload(other); }), PasteError::Kind::keychain);
}

}  // namespace
}  // namespace quorvel::testing
