/*
 * Exercises ClipStore::editText against a fixture clip stored with the body "before" and a sync
 * version captured right after the insert. A successful edit must replace the body, take the text
 * and kind from the new plain text, stamp a version from the test clock, and log one "edit-text"
 * change plus one history row. An unchanged body must return the stored record as it is. Refused
 * edits must leave every stored trace exactly as it was, which state() captures as one string: a
 * stale version, a payload of the wrong shape or size, a detected credential, or a clip that is
 * gone, protected or not text.
 */
#include "core/store/store_fixture.h"

namespace quorvel {
namespace {

using testing::StoreTest;
using testing::thrownPasteError;

const std::string kTooShort = "編集できる本文は2MBまでのテキストです。";

// Wraps one type-to-bytes map as a single-part payload, the shape editText accepts.
ClipPayload partOf(std::map<std::string, Bytes> data) { return ClipPayload({ClipboardPart(std::move(data))}); }

class ClipStoreEditTest : public StoreTest {
protected:
    void SetUp() override {
        // The third argument, 100, is the clip's timestamp; the first test expects the edit to
        // replace it with the clock's current seconds.
        clip_ = textClip("note title", "before", 100);
        ASSERT_TRUE(store().insert(clip_, ClipPayload::fromText("before")));
        // Read back after the insert because editText compares the caller's version with the
        // stored one.
        version_ = store().syncRecord(clip_.id)->version;
        // Moving the clock 1000 ms puts any edit in a later millisecond than the insert.
        clock_.advance(1000);
    }
    // Everything an edit may write, to show that a refused one wrote none of it.
    std::string state() {
        // Hex of the sealed metadata and body, then the digest and the updated stamp, then counts
        // of change-log, history and version rows, all joined with "|", so a write to any of them
        // changes the string.
        return raw().text("SELECT hex(meta)||hex(payload)||digest||updated FROM items WHERE id=?", clip_.id) + "|" +
               std::to_string(changeCount()) + "|" + std::to_string(rowCount("desktop_history")) + "|" +
               std::to_string(rowCount("sync_versions"));
    }
    ClipMetadata clip_;
    SyncVersion version_;
};

TEST_F(ClipStoreEditTest, AnEditReplacesTheBodyAsANewVersion) {
    const auto edited = partOf({{"public.utf8-plain-text", toBytes("https://example.org/after")},
                                {"public.rtf", toBytes("{\\rtf1 after}")}});
    const auto record = store().editText(clip_.id, version_, edited);
    // The clock is 1000 ms past the insert, so the new wall millisecond starts the counter at 0.
    const SyncVersion expected{clock_.nowMillis(), 0, "mac"};
    EXPECT_EQ(record.version, expected);
    EXPECT_EQ(record.payload, edited);
    EXPECT_FALSE(record.deleted);
    EXPECT_EQ(record.metadata.title, "note title");
    // The text comes from the plain-text part only; a URL there makes the kind "link", while the
    // title stays.
    EXPECT_EQ(record.metadata.text, "https://example.org/after");
    EXPECT_EQ(record.metadata.kind, "link");
    EXPECT_EQ(record.metadata.timestamp, clock_.nowSeconds());
    EXPECT_EQ(store().syncRecord(clip_.id)->metadata, record.metadata);
    EXPECT_EQ(store().syncRecord(clip_.id)->version, expected);
    EXPECT_EQ(store().payload(clip_.id, false), edited);
    EXPECT_EQ(raw().integer("SELECT updated FROM items WHERE id=?", clip_.id), expected.wall);
    EXPECT_EQ(changeCount("edit-text"), 1);
    // The history row holds the state the edit replaced.
    EXPECT_EQ(rowCount("desktop_history"), 1);
    EXPECT_TRUE(store().hasDigest(raw().text("SELECT digest FROM items WHERE id=?", clip_.id)));
    // The old version is now stale.
    EXPECT_TRUE(thrownPasteError([&] { store().editText(clip_.id, version_, ClipPayload::fromText("again")); })
                    .isStorage("この項目は別の操作で更新されました。編集中の内容を控えてから、最新の項目を開き直してください。"));
}

TEST_F(ClipStoreEditTest, AnUnchangedBodyWritesNothing) {
    const auto before = state();
    const auto record = store().editText(clip_.id, version_, ClipPayload::fromText("before"));
    // An equal body short-circuits: the stored version and metadata come back, and per state()
    // nothing is written.
    EXPECT_EQ(record.version, version_);
    EXPECT_EQ(record.metadata, clip_);
    EXPECT_EQ(state(), before);
}

TEST_F(ClipStoreEditTest, RefusedEditsLeaveTheClipAsItWas) {
    // 2'097'152 is 2 × 1024 × 1024, exactly 2 MiB of one-byte characters, the largest body the
    // final check accepts.
    const std::string limit(2'097'152, 'a');
    auto stale = version_;
    // Bumping only the counter makes the version differ from the stored one, which editText
    // refuses.
    stale.counter += 1;
    struct Case {
        const char* name;
        SyncVersion version;
        ClipPayload payload;
        std::string error;
    };
    const Case cases[] = {
        {"stale counter", stale, ClipPayload::fromText("x"),
         "この項目は別の操作で更新されました。編集中の内容を控えてから、最新の項目を開き直してください。"},
        {"two parts", version_, ClipPayload({ClipboardPart({{"public.utf8-plain-text", toBytes("a")}}),
                                             ClipboardPart({{"public.utf8-plain-text", toBytes("b")}})}),
         kTooShort},
        {"no plain text", version_, partOf({{"public.rtf", toBytes("{\\rtf1 x}")}}), kTooShort},
        {"a third type", version_, partOf({{"public.utf8-plain-text", toBytes("x")}, {"public.url", toBytes("x")}}),
         kTooShort},
        {"declares rich text it does not hold", version_,
         ClipPayload({[] {
             // The part lists an RTF type without holding its bytes, refused with the same message
             // as the other shape errors.
             ClipboardPart part({{"public.utf8-plain-text", toBytes("x")}});
             part.types.push_back("public.rtf");
             return part;
         }()}),
         kTooShort},
        {"one byte over 2 MiB", version_, ClipPayload::fromText(limit + "a"), kTooShort},
        {"rich text over 8 MiB of JSON", version_,
         partOf({{"public.utf8-plain-text", toBytes("x")}, {"public.rtf", Bytes(6'400'000, 'r')}}),
         "書式を含む本文が大きすぎます。"},
        {"a credential", version_, ClipPayload::fromText("token ghp_" + std::string(36, 'c')),
         "APIキーなどの機密情報を検出しました。通常の本文としては保存できません。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = state();
        // Each case takes its own snapshot, so one refused edit cannot mask the writes of another.
        EXPECT_TRUE(thrownPasteError([&] { store().editText(clip_.id, c.version, c.payload); }).isStorage(c.error));
        EXPECT_EQ(state(), before);
    }
    // Exactly 2 MiB of text passes.
    EXPECT_EQ(store().editText(clip_.id, version_, ClipPayload::fromText(limit)).metadata.text.size(), limit.size());
}

TEST_F(ClipStoreEditTest, OnlyLiveOrdinaryTextClipsWithABodyCanBeEdited) {
    const std::string gone = "編集対象が削除されたか、本文が見つかりません。";
    const std::string notEditable = "この編集画面では通常のテキストを編集できます。保護項目は対象外です。";
    // An image kind with a PNG-only body is refused as not editable, not as gone.
    auto image = textClip("image", "");
    image.kind = "image";
    ASSERT_TRUE(store().insert(image, ClipPayload({ClipboardPart({{"public.png", Bytes{1, 2}}})})));
    auto secret = textClip("s", "ghp_" + std::string(36, 'd'));
    ASSERT_TRUE(store().insert(secret, ClipPayload::fromText(secret.text)));
    auto missing = textClip("m", "m");
    // Flagged missingPayload and stored without a body, it gets the same message as an unknown or
    // trashed id.
    missing.missingPayload = true;
    ASSERT_TRUE(store().insert(missing, std::nullopt));
    auto trashed = textClip("t", "t");
    ASSERT_TRUE(store().insert(trashed, ClipPayload::fromText("t")));
    store().setDeleted(trashed.id, true);
    auto bodiless = textClip("b", "b");
    // No flag and no body: it passes the editability checks and fails later, at the body read.
    ASSERT_TRUE(store().insert(bodiless, std::nullopt));

    struct Case {
        std::string id;
        std::string error;
    };
    for (const auto& c : {Case{"NO-SUCH-ID", gone}, Case{trashed.id, gone}, Case{missing.id, gone},
                          Case{image.id, notEditable}, Case{secret.id, notEditable}}) {
        SCOPED_TRACE(c.id);
        const auto record = store().syncRecord(c.id);
        // An unknown id has no record, so a default version is sent; getting the "gone" message
        // rather than the stale one shows that the existence check runs before the version
        // comparison.
        const auto version = record ? record->version : SyncVersion{};
        EXPECT_TRUE(thrownPasteError([&] { store().editText(c.id, version, ClipPayload::fromText("x")); }).isStorage(c.error));
    }
    // A clip whose body is not held fails at the body read, with nothing written.
    const auto changes = changeCount();
    // Unlike the cases above, this failure is a missingPayload kind, not a storage message.
    EXPECT_EQ(thrownPasteError([&] {
                  store().editText(bodiless.id, store().syncRecord(bodiless.id)->version, ClipPayload::fromText("x"));
              }).kind(),
              PasteError::Kind::missingPayload);
    EXPECT_EQ(changeCount(), changes);
}

}  // namespace
}  // namespace quorvel
