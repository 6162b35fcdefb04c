#pragma once
#include <string>

#include "core/store/store_fixture.h"

namespace quorvel::testing {

// A library with helpers for the sync side: clips added at a chosen time, on a chosen board, in
// bulk, and the records a peer would send.
class SyncStoreTest : public StoreTest {
protected:
    static constexpr double kNowSeconds = 1'700'000'000;

    // An ordinary text clip with its body; returns its id.
    std::string addText(const std::string& title, const std::string& text, double timestamp = kNowSeconds,
                        std::optional<std::string> boardID = std::nullopt) {
        ClipMetadata metadata = textClip(title, text, timestamp);
        metadata.boardID = std::move(boardID);
        store().insert(metadata, ClipPayload::fromText(text), false);
        return metadata.id;
    }
    // A protected clip whose body goes to the vault; returns its id.
    std::string addSecret(const std::string& title, const std::string& text, double timestamp = kNowSeconds) {
        ClipMetadata metadata = textClip(title, text, timestamp);
        store().insert(metadata, ClipPayload::fromText(text), true);
        return metadata.id;
    }
    // Runs f inside one transaction of the file, so many inserts share one sync to disk.
    template <typename F>
    void inBulk(F&& f) {
        store().execute("BEGIN IMMEDIATE");
        f();
        store().execute("COMMIT");
    }

    std::int64_t lastSequence() { return store().changeSequence(); }
};

}  // namespace quorvel::testing
