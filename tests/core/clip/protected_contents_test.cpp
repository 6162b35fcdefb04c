#include <gtest/gtest.h>

#include "core/clip/protected_cache.h"
#include "core/clip/vaulted_clip.h"

namespace quorvel {
namespace {

SyncRecord protectedRecord() {
    return SyncRecord{.metadata = ClipMetadata{.id = "ID-1", .kind = "secret", .boardID = {}, .isSecret = true},
                      .version = {1000, 0, "mac"},
                      .payload = std::nullopt};
}

TEST(ProtectedCacheTest, CurrentOnlyForTheSameLiveProtectedVersion) {
    const auto before = protectedRecord();
    EXPECT_TRUE(ProtectedCache::current(before, before));
    EXPECT_FALSE(ProtectedCache::current(before, std::nullopt));

    struct Change {
        const char* name;
        std::function<void(SyncRecord&)> apply;
    };
    const Change changes[] = {
        {"counter moved", [](SyncRecord& r) { r.version.counter = 1; }},
        {"wall moved", [](SyncRecord& r) { r.version.wall = 1001; }},
        {"node changed", [](SyncRecord& r) { r.version.node = "peer"; }},
        {"deleted", [](SyncRecord& r) { r.deleted = true; }},
        {"no longer protected", [](SyncRecord& r) { r.metadata.isSecret = false; }},
        {"another clip", [](SyncRecord& r) { r.metadata.id = "ID-2"; }},
    };
    for (const auto& change : changes) {
        auto after = before;
        change.apply(after);
        EXPECT_FALSE(ProtectedCache::current(before, after)) << change.name;
        EXPECT_FALSE(ProtectedCache::current(after, before)) << change.name;
    }
    // What the body does not touch does not matter.
    auto retitled = before;
    retitled.metadata.title = "renamed";
    retitled.sequence = 9;
    EXPECT_TRUE(ProtectedCache::current(before, retitled));
}

TEST(ProtectedCacheTest, ReferenceHashesTheSixTexts) {
    // SHA-256 of ["local","","ID-1","1000","0","mac"] and of ["remote","lib/a","ID-1","-5","2","peer"].
    const auto record = protectedRecord();
    EXPECT_EQ(ProtectedCache::reference(record, "ignored", true),
              "vault-v2-bd1277cfcfda4a1dcae0406468a54d789cf4344415d0b1e42e95dbb9252f1b65");
    EXPECT_EQ(ProtectedCache::reference(record, "", true), ProtectedCache::reference(record, "other", true));
    auto remote = record;
    remote.version = {-5, 2, "peer"};
    EXPECT_EQ(ProtectedCache::reference(remote, "lib/a", false),
              "vault-v2-d44bc6d84b660420115f3858fd2d55bf83326ad58d92aa43cd478fe7a5299bc4");

    EXPECT_NE(ProtectedCache::reference(record, "", true), ProtectedCache::reference(record, "", false));
    EXPECT_NE(ProtectedCache::reference(record, "a", false), ProtectedCache::reference(record, "b", false));
    auto otherNode = record;
    otherNode.version.node = "mad";
    EXPECT_NE(ProtectedCache::reference(record, "", true), ProtectedCache::reference(otherNode, "", true));
}

TEST(VaultedClipTest, JsonRoundTripsAndNeedsAllThreeKeys) {
    const VaultedClip clip{.payload = ClipPayload::fromText("secret body"), .originalTitle = "t", .originalText = "x"};
    const auto json = clip.toJson();
    EXPECT_EQ(VaultedClip::fromJson(Json::parse(Json::dump(json))), clip);
    for (const char* key : {"payload", "originalTitle", "originalText"}) {
        auto missing = json;
        missing.erase(key);
        EXPECT_THROW(VaultedClip::fromJson(missing), Json::Error) << key;
        auto mistyped = json;
        mistyped[key] = 1;
        EXPECT_THROW(VaultedClip::fromJson(mistyped), Json::Error) << key;
    }
}

}  // namespace
}  // namespace quorvel
