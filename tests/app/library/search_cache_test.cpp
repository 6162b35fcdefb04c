#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "app/library/search_cache.h"

namespace quorvel {
namespace {

SharedClip clip(const std::string& id, const std::string& title, const std::string& text = "body",
                const std::string& source = "Terminal") {
    ClipMetadata value;
    value.id = id;
    value.title = title;
    value.text = text;
    value.source = source;
    return PackedClip::make(value);
}

TEST(SearchCacheTest, PutFoldsNewAndChangedClipsOnlyAndKeepsTheirSlot) {
    SearchCache cache;
    const auto first = clip("a", "ＡＢＣ Café");
    const SearchCache::Slot slot = cache.put(first);
    EXPECT_EQ(cache.text(slot), "abc cafe body terminal");
    EXPECT_EQ(cache.slotOf("a"), slot);

    // Another record with the same texts (a board move): nothing folded, nothing appended.
    const std::size_t size = cache.bufferSize();
    ClipMetadata moved = first->metadata();
    moved.boardID = "board";
    EXPECT_EQ(cache.put(PackedClip::make(moved)), slot);
    EXPECT_EQ(cache.bufferSize(), size);
    EXPECT_EQ(cache.garbage(), 0u);

    // A changed title: the same slot, the new text; the old bytes are garbage.
    EXPECT_EQ(cache.put(clip("a", "renamed")), slot);
    EXPECT_EQ(cache.text(slot), "renamed body terminal");
    EXPECT_EQ(cache.garbage(), std::string("abc cafe body terminal").size());

    const SearchCache::Slot other = cache.put(clip("b", "other"));
    cache.remove("a");
    EXPECT_EQ(cache.slotOf("a"), SearchCache::none);
    EXPECT_EQ(cache.text(SearchCache::none), "");
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.text(other), "other body terminal");
    // A freed slot is handed out again.
    EXPECT_EQ(cache.put(clip("c", "third")), slot);
    EXPECT_EQ(cache.text(slot), "third body terminal");
}

TEST(SearchCacheTest, CompactionDropsGarbageAndKeepsEverySlotsText) {
    SearchCache cache;
    std::vector<SearchCache::Slot> slots;
    for (int i = 0; i < 10; ++i) slots.push_back(cache.put(clip("id" + std::to_string(i), "title " + std::to_string(i))));
    // Rewriting one large clip over and over piles up garbage until it outweighs the live texts.
    const std::string large(100'000, 'x');
    for (int round = 0; round < 40; ++round) cache.put(clip("id0", "round " + std::to_string(round), large));
    // Without compaction the buffer would hold all forty texts.
    EXPECT_LT(cache.bufferSize(), 15 * large.size());
    EXPECT_EQ(cache.text(slots[0]), "round 39 " + large + " terminal");
    for (int i = 1; i < 10; ++i) EXPECT_EQ(cache.text(slots[i]), "title " + std::to_string(i) + " body terminal");
}

TEST(SearchCacheTest, AssignDescribesExactlyTheListedClips) {
    SearchCache cache;
    const auto a = clip("a", "alpha");
    const auto b = clip("b", "beta");
    const auto c = clip("c", "gamma");
    const auto slots = cache.assign({a, b, c});
    ASSERT_EQ(slots.size(), 3u);
    EXPECT_EQ(cache.text(slots[1]), "beta body terminal");

    // b unchanged (another record, same texts), c renamed, a gone, d new.
    const auto again = cache.assign({clip("d", "delta"), clip("c", "gamma 2"), clip("b", "beta")});
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_EQ(cache.slotOf("a"), SearchCache::none);
    EXPECT_EQ(again[2], slots[1]);
    EXPECT_EQ(again[1], slots[2]);
    EXPECT_EQ(cache.text(again[0]), "delta body terminal");
    EXPECT_EQ(cache.text(again[1]), "gamma 2 body terminal");
    EXPECT_EQ(cache.text(again[2]), "beta body terminal");

    // Many new clips at once are folded on the pool, each as alone.
    std::vector<SharedClip> many;
    for (int i = 0; i < 9000; ++i) many.push_back(clip("m" + std::to_string(i), "Ｔｉｔｌｅ " + std::to_string(i)));
    const auto manySlots = cache.assign(many);
    EXPECT_EQ(cache.size(), many.size());
    for (std::size_t i = 0; i < many.size(); i += 997) EXPECT_EQ(cache.text(manySlots[i]), SearchCache::fold(*many[i]));
}

// The fold, except for a clip titled "poison", whose fold fails as an allocation would.
std::string foldOrFail(const PackedClip& clip) {
    if (clip.title == "poison") throw std::bad_alloc();
    return SearchCache::fold(clip);
}

TEST(SearchCacheTest, AnAssignWhoseFoldThrowsLeavesTheCacheAsItWas) {
    // Few texts are folded on this thread, many on the pool.
    for (const int size : {100, 10'000}) {
        SCOPED_TRACE(size);
        SearchCache cache(&foldOrFail);
        std::vector<SharedClip> before;
        for (int i = 0; i < size; ++i) before.push_back(clip("id" + std::to_string(i), "title " + std::to_string(i)));
        const auto slots = cache.assign(before);

        // A tenth kept, the rest renamed, as many new, and one new clip that cannot be folded.
        std::vector<SharedClip> after{clip("new-poison", "poison")};
        for (int i = 0; i < size; ++i) {
            after.push_back(i % 10 == 0 ? before[i] : clip("id" + std::to_string(i), "renamed " + std::to_string(i)));
            after.push_back(clip("new" + std::to_string(i), "new " + std::to_string(i)));
        }
        EXPECT_THROW(cache.assign(after), std::bad_alloc);
        EXPECT_EQ(cache.size(), before.size());
        EXPECT_EQ(cache.slotOf("new-poison"), SearchCache::none);
        EXPECT_EQ(cache.slotOf("new0"), SearchCache::none);
        for (int i = 0; i < size; ++i) {
            ASSERT_EQ(cache.slotOf(before[i]->id), slots[i]);
            ASSERT_EQ(cache.text(slots[i]), SearchCache::fold(*before[i]));
        }

        // Nothing of the failed assign is left half done: the next one folds every changed text.
        after.erase(after.begin());
        const auto again = cache.assign(after);
        EXPECT_EQ(cache.size(), after.size());
        for (std::size_t i = 0; i < after.size(); ++i) ASSERT_EQ(cache.text(again[i]), SearchCache::fold(*after[i])) << i;
    }
}

}  // namespace
}  // namespace quorvel
