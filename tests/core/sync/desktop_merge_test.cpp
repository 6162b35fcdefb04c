/*
 * Checks DesktopMerge::resolve, which settles one item changed both here and on a peer, given an
 * optional common base, the current record and the incoming one. Each case builds its three
 * records from a Side through record(), with a fixed version and sequence per role. A result is
 * then matched against current, against incoming, or field by field in checkMerged. When a
 * conflict is reported, checkConflictCopy rebuilds the expected copy from incoming, and the later
 * tests pin that copy's content, its cut title, and the refusal of secret or mismatched items.
 */
#include <gtest/gtest.h>

#include "core/sync/desktop_merge.h"
#include "core/util/error.h"
#include "core/util/text.h"
#include "support/text_fixtures.h"

namespace quorvel {
namespace {

using testing::repeat;

// Default id of every Side; a base given another id is expected to count as no base at all.
constexpr const char* kItem = "6F1C1E0A-8E0B-4C1B-9F7E-2B7C4E5D6A01";
// Id handed to resolve for a conflict copy; every copy check expects exactly this id on the copy.
constexpr const char* kConflictID = "local-conflict-0C5D4A0E-2B1F-4E8C-A6D3-7E9F0A1B2C3D";

// The parts of a record that a case sets; everything else is fixed so that tests can tell which
// side a returned field came from.
struct Side {
    std::string title = "base";
    std::optional<std::string> board;
    std::int64_t order = 0;
    std::optional<std::string> body;  // text of a one-part body, or no body
    bool deleted = false;
    // The merged timestamp is expected to be the later of current and incoming, so cases set
    // different times to show which one wins: 150 here and 120 there gives 150.
    double timestamp = 100;
    std::string text = "base text";
    std::string source = "base app";
    std::string id = kItem;
    std::optional<bool> missing;  // the missing-body flag, when it differs from "no body"
};

// Builds a record under a role's version and sequence. sourceBundle is derived from source, so the
// two change together. missingPayload follows the body unless the side sets missing: no body with
// missing unset gives true, while no body with missing = false gives false.
SyncRecord record(const Side& s, SyncVersion version, std::int64_t sequence) {
    SyncRecord r;
    r.metadata.id = s.id;
    r.metadata.title = s.title;
    r.metadata.text = s.text;
    r.metadata.kind = "text";
    r.metadata.source = s.source;
    r.metadata.sourceBundle = s.source + ".bundle";
    r.metadata.timestamp = s.timestamp;
    r.metadata.boardID = s.board;
    r.metadata.boardOrder = s.order;
    r.metadata.missingPayload = s.missing.value_or(!s.body);
    r.version = std::move(version);
    r.deleted = s.deleted;
    r.sequence = sequence;
    // Only a side with a body gets a payload, and metadata.text stays the side's own text, so the
    // two may differ.
    if (s.body) r.payload = ClipPayload::fromText(*s.body);
    return r;
}

// Fixed per role: a merged record must keep current's version {2000, 1} and sequence 20, while a
// conflict copy keeps incoming's version {3000, 2}.
SyncRecord baseRecord(const Side& s) { return record(s, {1000, 0, "mac"}, 10); }
SyncRecord currentRecord(const Side& s) { return record(s, {2000, 1, "mac"}, 20); }
SyncRecord incomingRecord(const Side& s) { return record(s, {3000, 2, "peer"}, 0); }

// Copies a side and applies one change to the copy, so cases derive variants from kBase without
// altering it.
Side with(Side s, auto change) {
    change(s);
    return s;
}

// Starting point of most cases: default fields plus a one-part body, so any field a case leaves
// alone equals the base.
const Side kBase = with(Side{}, [](Side& s) { s.body = "body"; });

enum class Keep { current, incoming, merged };

// Expected outcome of one row; title, board, order and body are only read when keep is merged.
struct Expected {
    Keep keep;
    bool conflict = false;
    // For a merged record: the four merged fields.
    std::string title{};
    std::optional<std::string> board{};
    std::int64_t order = 0;
    std::optional<std::string> body{};
};

struct Case {
    const char* what;
    std::optional<Side> base;
    Side current;
    Side incoming;
    Expected expected;
};

// Title, board, order and body must match the expectation, while id, source, bundle, credential
// fields, version and sequence must stay current's. Text follows the merged body when there is one
// and current's text otherwise. The missing flag is false with a body and current's flag without
// one. The timestamp is the later side's, and the result must be neither deleted nor secret.
void checkMerged(const DesktopMergeResult& result, const SyncRecord& current, const SyncRecord& incoming,
                 const Expected& e) {
    const SyncRecord& m = result.record;
    EXPECT_EQ(m.metadata.id, current.metadata.id);
    EXPECT_EQ(m.metadata.title, e.title);
    EXPECT_EQ(m.metadata.boardID, e.board);
    EXPECT_EQ(m.metadata.boardOrder, e.order);
    EXPECT_EQ(m.payload, e.body ? std::optional(ClipPayload::fromText(*e.body)) : std::nullopt);
    EXPECT_EQ(m.metadata.text, m.payload ? m.payload->text() : current.metadata.text);
    EXPECT_EQ(m.metadata.missingPayload, m.payload ? false : current.metadata.missingPayload);
    EXPECT_EQ(m.metadata.source, current.metadata.source);
    EXPECT_EQ(m.metadata.sourceBundle, current.metadata.sourceBundle);
    EXPECT_EQ(m.metadata.credentialFields, current.metadata.credentialFields);
    EXPECT_EQ(m.metadata.timestamp, std::max(current.metadata.timestamp, incoming.metadata.timestamp));
    EXPECT_EQ(m.version, current.version);
    EXPECT_EQ(m.sequence, current.sequence);
    EXPECT_FALSE(m.deleted);
    EXPECT_FALSE(m.metadata.isSecret);
}

// The expected copy is incoming under the conflict id, with the prefixed title cut to 300
// characters. Text and kind come from its body when it has one, and the missing flag shows whether
// a body exists. The deletion is cleared, so the copy is a live item. Callers pass incoming after
// the base body has been filled in.
void checkConflictCopy(const SyncRecord& copy, const SyncRecord& incoming) {
    SyncRecord expected = incoming;
    expected.metadata.id = kConflictID;
    expected.metadata.title = Text::prefixCharacters("競合コピー · " + incoming.metadata.title, 300);
    if (incoming.payload) {
        expected.metadata.text = incoming.payload->text();
        expected.metadata.kind = incoming.payload->kind();
    }
    expected.metadata.missingPayload = !incoming.payload;
    expected.deleted = false;
    EXPECT_EQ(copy, expected);
}

// Each row gives a base, a current and an incoming side plus the expected outcome, and
// SCOPED_TRACE puts the row name into failures. Without a base, or with a base of another id, any
// difference in title, board or body is a conflict. The first row shows that text, time, source
// and version differences alone are not.
TEST(DesktopMergeTest, Table) {
    // With a base, a side equal to it gives way to the other side, and changes to different fields
    // combine. For example, a rename here and a move to B1 at order 3 there give title mine on B1
    // at 3, time 150. Two different values for one field, or a deletion against an edit, conflict
    // and keep current. Board with order counts as one field, so orders 1 and 2 on one board
    // conflict. Two deletions agree even with different titles.
    const Case cases[] = {
        {"no base, incoming differs only in text, time, source and version", std::nullopt, kBase,
         with(kBase, [](Side& s) { s.text = "other"; s.timestamp = 999; s.source = "other app"; }),
         {Keep::current}},
        {"no base, titles differ", std::nullopt, kBase, with(kBase, [](Side& s) { s.title = "theirs"; }),
         {Keep::current, true}},
        {"base of another item", with(kBase, [](Side& s) { s.id = "OTHER"; }), kBase,
         with(kBase, [](Side& s) { s.title = "theirs"; }), {Keep::current, true}},
        {"incoming without body takes the base's and its rename is taken", kBase, kBase,
         with(kBase, [](Side& s) { s.title = "theirs"; s.body.reset(); }), {Keep::incoming}},
        {"only this side changed", kBase, with(kBase, [](Side& s) { s.title = "mine"; }), kBase, {Keep::current}},
        {"only the other side changed", kBase, kBase, with(kBase, [](Side& s) { s.board = "B1"; s.order = 4; }),
         {Keep::incoming}},
        {"both deleted", kBase, with(kBase, [](Side& s) { s.deleted = true; s.title = "mine"; }),
         with(kBase, [](Side& s) { s.deleted = true; s.title = "theirs"; }), {Keep::current}},
        {"deleted here, edited there", kBase, with(kBase, [](Side& s) { s.deleted = true; }),
         with(kBase, [](Side& s) { s.title = "theirs"; }), {Keep::current, true}},
        {"edited here, deleted there", kBase, with(kBase, [](Side& s) { s.title = "mine"; }),
         with(kBase, [](Side& s) { s.deleted = true; }), {Keep::current, true}},
        {"rename here, move there", kBase, with(kBase, [](Side& s) { s.title = "mine"; s.timestamp = 150; }),
         with(kBase, [](Side& s) { s.board = "B1"; s.order = 3; s.timestamp = 120; }),
         {Keep::merged, false, "mine", "B1", 3, "body"}},
        {"move here, rename there, later time there", kBase,
         with(kBase, [](Side& s) { s.board = "B1"; s.timestamp = 120; }),
         with(kBase, [](Side& s) { s.title = "theirs"; s.timestamp = 150; }),
         {Keep::merged, false, "theirs", "B1", 0, "body"}},
        {"same new title on both sides", kBase, with(kBase, [](Side& s) { s.title = "both"; }),
         with(kBase, [](Side& s) { s.title = "both"; }), {Keep::current}},
        {"same new title, and a move here", kBase, with(kBase, [](Side& s) { s.title = "both"; s.board = "B1"; }),
         with(kBase, [](Side& s) { s.title = "both"; }), {Keep::merged, false, "both", "B1", 0, "body"}},
        {"different boards", kBase, with(kBase, [](Side& s) { s.board = "B1"; s.order = 1; }),
         with(kBase, [](Side& s) { s.board = "B2"; s.order = 2; }), {Keep::current, true}},
        {"same board, different order", kBase, with(kBase, [](Side& s) { s.board = "B1"; s.order = 1; }),
         with(kBase, [](Side& s) { s.board = "B1"; s.order = 2; }), {Keep::current, true}},
        {"different titles", kBase, with(kBase, [](Side& s) { s.title = "mine"; }),
         with(kBase, [](Side& s) { s.title = "theirs"; }), {Keep::current, true}},
        {"body changed there, title here", kBase, with(kBase, [](Side& s) { s.title = "mine"; }),
         with(kBase, [](Side& s) { s.body = "https://example.com/new"; }),
         {Keep::merged, false, "mine", std::nullopt, 0, "https://example.com/new"}},
        {"different bodies", kBase, with(kBase, [](Side& s) { s.body = "mine"; }),
         with(kBase, [](Side& s) { s.body = "theirs"; }), {Keep::current, true}},
        {"body arrives where neither side held one", with(kBase, [](Side& s) { s.body.reset(); }),
         with(kBase, [](Side& s) { s.body.reset(); s.title = "mine"; }),
         with(kBase, [](Side& s) { s.body = "#A0b1C2"; }), {Keep::merged, false, "mine", std::nullopt, 0, "#A0b1C2"}},
        {"no body anywhere keeps this side's missing flag", with(kBase, [](Side& s) { s.body.reset(); }),
         with(kBase, [](Side& s) { s.body.reset(); s.title = "mine"; }),
         with(kBase, [](Side& s) { s.body.reset(); s.board = "B1"; }),
         {Keep::merged, false, "mine", "B1", 0, std::nullopt}},
        {"no body anywhere, only this side flagged missing", with(kBase, [](Side& s) { s.body.reset(); }),
         with(kBase, [](Side& s) { s.body.reset(); s.title = "mine"; }),
         with(kBase, [](Side& s) { s.body.reset(); s.board = "B1"; s.missing = false; }),
         {Keep::merged, false, "mine", "B1", 0, std::nullopt}},
        {"no body anywhere, only the other side flagged missing", with(kBase, [](Side& s) { s.body.reset(); }),
         with(kBase, [](Side& s) { s.body.reset(); s.title = "mine"; s.missing = false; }),
         with(kBase, [](Side& s) { s.body.reset(); s.board = "B1"; }),
         {Keep::merged, false, "mine", "B1", 0, std::nullopt}},
        {"canonically equal titles are the same", std::nullopt, with(kBase, [](Side& s) { s.title = "caf\xC3\xA9"; }),
         with(kBase, [](Side& s) { s.title = "cafe\xCC\x81"; }), {Keep::current}},
        {"canonically equal board ids are the same", kBase,
         with(kBase, [](Side& s) { s.board = "\xC3\xA9"; s.title = "mine"; }),
         with(kBase, [](Side& s) { s.board = "e\xCC\x81"; }), {Keep::merged, false, "mine", "e\xCC\x81", 0, "body"}},
        {"a board set on one side only is a change", kBase, kBase, with(kBase, [](Side& s) { s.board = ""; }),
         {Keep::incoming}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<SyncRecord> base = c.base ? std::optional(baseRecord(*c.base)) : std::nullopt;
        const SyncRecord current = currentRecord(c.current);
        SyncRecord incoming = incomingRecord(c.incoming);
        const DesktopMergeResult result = DesktopMerge::resolve(base, current, incoming, kConflictID);

        // An incoming record without a body is expected to be merged with the base's body, so the
        // expectation gets it too. This comes after resolve, which must still see the bodiless
        // record; with no base, incoming stays bodiless.
        if (!incoming.payload && base) incoming.payload = base->payload;  // what the merge works on
        switch (c.expected.keep) {
        case Keep::current:
            EXPECT_EQ(result.record, current);
            break;
        case Keep::incoming:
            EXPECT_EQ(result.record, incoming);
            break;
        case Keep::merged:
            checkMerged(result, current, incoming, c.expected);
            break;
        }
        // A mismatch here ends the whole test, so rows after it report nothing.
        ASSERT_EQ(result.conflict.has_value(), c.expected.conflict);
        if (result.conflict) checkConflictCopy(*result.conflict, incoming);
    }
}

// A deletion here against an edit there keeps the deleted current record and moves the peer's edit
// into a live copy with its board, order, body and version. Text and kind come from the body,
// which is expected to read as a link. The missing flag is cleared even though incoming claimed
// its body was missing.
TEST(DesktopMergeTest, ConflictCopyCarriesIncomingContent) {
    const SyncRecord current = currentRecord(with(kBase, [](Side& s) { s.deleted = true; }));
    SyncRecord incoming = incomingRecord(with(kBase, [](Side& s) {
        s.title = "theirs";
        s.board = "B2";
        s.order = 7;
        s.body = "https://example.com";
    }));
    // Set after building, so the flag contradicts the body incoming really carries.
    incoming.metadata.missingPayload = true;
    const DesktopMergeResult result = DesktopMerge::resolve(baseRecord(kBase), current, incoming, kConflictID);
    ASSERT_TRUE(result.conflict);
    const SyncRecord& copy = *result.conflict;
    EXPECT_EQ(result.record, current);
    EXPECT_EQ(copy.metadata.id, kConflictID);
    EXPECT_EQ(copy.metadata.title, "競合コピー · theirs");
    EXPECT_EQ(copy.metadata.text, "https://example.com");
    EXPECT_EQ(copy.metadata.kind, "link");
    EXPECT_EQ(copy.metadata.boardID, "B2");
    EXPECT_EQ(copy.metadata.boardOrder, 7);
    EXPECT_EQ(copy.version, incoming.version);
    EXPECT_FALSE(copy.deleted);
    EXPECT_FALSE(copy.metadata.missingPayload);
}

// With no base, a deleted, renamed incoming record without a body conflicts with current. The copy
// has no body to read, so it keeps incoming's own text and text kind, is marked missing and is
// live.
TEST(DesktopMergeTest, ConflictCopyWithoutBodyKeepsItsOwnText) {
    const SyncRecord current = currentRecord(kBase);
    SyncRecord incoming = incomingRecord(with(kBase, [](Side& s) {
        s.title = "theirs";
        s.body.reset();
        s.deleted = true;
        s.text = "their text";
    }));
    incoming.metadata.missingPayload = false;  // the flag follows the body the copy really has
    const DesktopMergeResult result = DesktopMerge::resolve(std::nullopt, current, incoming, kConflictID);
    ASSERT_TRUE(result.conflict);
    EXPECT_EQ(result.conflict->metadata.text, "their text");
    EXPECT_EQ(result.conflict->metadata.kind, "text");
    EXPECT_TRUE(result.conflict->metadata.missingPayload);
    EXPECT_FALSE(result.conflict->deleted);
    EXPECT_FALSE(result.conflict->payload);
}

// The prefix takes 8 characters, leaving 292 of the 300 for the title: 292 characters fit whole,
// while 293 or 400 are cut to 292. Each repetition of the two multi-byte units counts as one
// character and is not split, so 300 or 293 of them become 292.
TEST(DesktopMergeTest, ConflictTitleIsCutToThreeHundredCharacters) {
    const std::string prefix = "競合コピー · ";
    ASSERT_EQ(Text::characterCount(prefix), 8u);
    struct Case {
        std::string title;
        std::string expected;
    };
    const Case cases[] = {
        {"short", prefix + "short"},
        {repeat("a", 292), prefix + repeat("a", 292)},
        {repeat("a", 293), prefix + repeat("a", 292)},
        {repeat("x", 400), prefix + repeat("x", 292)},
        {repeat(testing::kFamilyEmoji, 300), prefix + repeat(testing::kFamilyEmoji, 292)},
        {repeat("e\xCC\x81", 293), prefix + repeat("e\xCC\x81", 292)},
    };
    for (const auto& c : cases) {
        const SyncRecord incoming = incomingRecord(with(kBase, [&](Side& s) { s.title = c.title; }));
        // No base and a differing title give a conflict in every row, so each row yields a copy to
        // measure.
        const DesktopMergeResult result = DesktopMerge::resolve(std::nullopt, currentRecord(kBase), incoming, kConflictID);
        ASSERT_TRUE(result.conflict);
        EXPECT_EQ(result.conflict->metadata.title, c.expected) << Text::characterCount(c.title) << " characters";
        EXPECT_LE(Text::characterCount(result.conflict->metadata.title), 300u);
    }
}

// resolve must throw a secretLocked PasteError, without returning, when either record is secret or
// incoming has another id than current. Reaching ADD_FAILURE means it merged instead.
TEST(DesktopMergeTest, RefusesProtectedItemsAndForeignIds) {
    const SyncRecord sound = currentRecord(kBase);
    SyncRecord secret = sound;
    secret.metadata.isSecret = true;
    SyncRecord other = incomingRecord(with(kBase, [](Side& s) { s.id = "ANOTHER"; }));
    const std::pair<SyncRecord, SyncRecord> refused[] = {{secret, sound}, {sound, secret}, {sound, other}};
    for (const auto& [current, incoming] : refused) {
        try {
            DesktopMerge::resolve(baseRecord(kBase), current, incoming, kConflictID);
            ADD_FAILURE() << "merged " << incoming.metadata.id;
        } catch (const PasteError& e) {
            EXPECT_EQ(e.kind(), PasteError::Kind::secretLocked);
        }
    }
}

}  // namespace
}  // namespace quorvel
