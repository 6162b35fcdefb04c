/*
 * Puts ClipStore under faults and checks that each one stays contained. The faults are a file that
 * is not a database, a sealed body moved into the wrong row, metadata whose sealed JSON is
 * malformed, plaintext that might leak into the database, WAL or shared-memory files, a process
 * killed inside a large transaction, and two processes writing one library at once. Damage is
 * planted through raw(), the fixture's direct SQL handle, and allRows() serves as the
 * before-and-after snapshot. The forked tests run their own ClipStore in the child through
 * openInChild() and report back through pipes and exit statuses; the parent then reopens and
 * checks integrity, row counts and each committed clip.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "core/crypto/cipher.h"
#include "core/crypto/contexts.h"
#include "core/store/store_fixture.h"
#include "core/util/base64.h"
#include "core/util/files.h"

namespace quorvel {
namespace {

using testing::StoreTest;
using testing::thrownPasteError;

// A failure that must come through as the cipher's or JSON reader's own error, not as a PasteError.
template <typename F>
void expectForeignError(F&& f) {
    // Passes only on a std::exception that is not a PasteError; returning normally or throwing a
    // PasteError each fail the test.
    try {
        f();
        ADD_FAILURE() << "no error";
    } catch (const PasteError& error) {
        ADD_FAILURE() << "PasteError " << error.what();
    } catch (const std::exception&) {
    }
}

// Builds deterministic metadata, so the child that writes a clip and the parent that checks it
// agree on it without sharing memory.
ClipMetadata numberedClip(int n) {
    char id[40];
    // Zero-pads n to twelve digits inside a fixed UUID shape, so n = 7 gives
    // 00000000-0000-4000-8000-000000000007; the 36 characters and the terminator fit in 40.
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
    ClipMetadata metadata;
    metadata.id = id;
    metadata.title = "clip " + std::to_string(n);
    metadata.text = "body of clip " + std::to_string(n) + " " + std::string(200, 'b');
    metadata.timestamp = 1'700'000'000 + n;
    return metadata;
}

class ClipStoreFaultsTest : public StoreTest {
protected:
    // One string made of every row's id, sealed metadata, sealed body and digest, so any write to
    // items shows up as a difference.
    std::string allRows() { return raw().text("SELECT group_concat(hex(id)||hex(meta)||hex(payload)||digest,'|') FROM items"); }

    // Opens a separate ClipStore on the fixture's file and key, with its own in-memory keychain
    // vault; the forked child uses it instead of the parent's store so that each process has its
    // own connection.
    std::unique_ptr<ClipStore> openInChild() {
        auto authenticator = std::make_shared<testing::ScriptedAuthenticator>();
        auto vault = std::make_shared<KeychainVault>(std::make_shared<testing::MemoryKeychain>(authenticator));
        return std::make_unique<ClipStore>(file(), key_, vault);
    }
};

TEST_F(ClipStoreFaultsTest, AFileThatIsNotADatabaseIsRefusedAndLeftAlone) {
    // A subdirectory keeps the junk file apart from the fixture's own library.
    const auto junk = dir_ / "junk" / "library.sqlite";
    Files::createDirectories(junk.parent_path());
    const std::string content = "this is a text file, not a library\n";
    std::ofstream(junk) << content;
    EXPECT_TRUE(thrownPasteError([&] { ClipStore store(junk, key_, vault_); }).isStorage("DB処理に失敗しました"));
    // The refused open must not have rewritten or truncated the file.
    EXPECT_EQ(Files::read(junk), toBytes(content));
}

TEST_F(ClipStoreFaultsTest, BlobsThatDoNotOpenFailTheirOwnReadsOnly) {
    const auto a = textClip("a", "a", 1);
    const auto b = textClip("b", "b", 2);
    ASSERT_TRUE(store().insert(a, ClipPayload::fromText("a")));
    ASSERT_TRUE(store().insert(b, ClipPayload::fromText("b")));
    // b's body moved into a's row: sealed for b, it does not open as a's.
    raw().exec("UPDATE items SET payload=(SELECT payload FROM items WHERE id='" + b.id + "') WHERE id='" + a.id + "'");
    // Taken after the planting, so the comparison covers only what the failing calls might write.
    const auto before = allRows();
    expectForeignError([&] { store().payload(a.id, false); });
    expectForeignError([&] { store().desktopSnapshot(a.id); });
    expectForeignError([&] { store().setDeleted(a.id, true); });  // the archive step reads the body
    // Even setDeleted, which writes, must leave no trace once its archive step fails.
    EXPECT_EQ(allRows(), before);
    EXPECT_EQ(store().payload(b.id, false), ClipPayload::fromText("b"));
    // Listing reads only metadata, so a's bad body does not stop it, and new inserts still go
    // through.
    EXPECT_EQ(store().list(false).size(), 2u);
    EXPECT_TRUE(store().insert(textClip("c", "c"), ClipPayload::fromText("c")));
}

TEST_F(ClipStoreFaultsTest, RowsWhoseJsonIsBrokenFailWithTheReadersError) {
    const auto good = textClip("good", "good", 1);
    ASSERT_TRUE(store().insert(good, ClipPayload::fromText("good")));
    struct Case {
        const char* name;
        std::string plaintext;
    };
    // Serializes a valid clip and drops one required key, so the JSON parses but does not fit the
    // metadata shape.
    auto withoutIsSecret = good.toJson();
    withoutIsSecret.erase("isSecret");
    const Case cases[] = {
        {"not JSON", "{\"id\":"},
        {"JSON of another shape", "[1,2,3]"},
        {"a required key missing", Json::dump(withoutIsSecret)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bad = textClip("bad", "bad", 2);
        ASSERT_TRUE(store().insert(bad, ClipPayload::fromText("bad")));
        // Sealed with the store's key and the same metadata context, so decryption succeeds and
        // only the JSON reader can fail.
        raw().setBlob("UPDATE items SET meta=? WHERE id=?",
                      Cipher::seal(toBytes(c.plaintext), key_, std::string(CipherContext::kItemMetadataPrefix) + bad.id), bad.id);
        const auto before = allRows();
        expectForeignError([&] { store().list(false); });
        expectForeignError([&] { store().syncRecord(bad.id); });
        // update has to read the existing row before it writes, so a rename fails the same way.
        expectForeignError([&] {
            auto renamed = bad;
            renamed.title = "renamed";
            store().update(renamed);
        });
        EXPECT_EQ(allRows(), before);
        EXPECT_EQ(store().syncRecord(good.id)->metadata, good);
        // Only meta was replaced, so the body still opens.
        EXPECT_EQ(store().payload(bad.id, false), ClipPayload::fromText("bad"));  // the body is intact
        // Removing the bad row keeps later iterations, and the final count, down to the good clip.
        raw().exec("DELETE FROM items WHERE id='" + bad.id + "'");
    }
    EXPECT_EQ(store().list(true).size(), 1u);
}

TEST_F(ClipStoreFaultsTest, NeitherTitleNorBodyAppearsInAnyFileOfTheLibrary) {
    const std::string title = "QuorvelMarkerTitle-5d1c8e";
    const std::string body = "QuorvelMarkerBody-a7f02b " + std::string(64, 'z');
    // Title and body carry fixed markers, so their plaintext can be searched for in the raw files.
    auto clip = textClip(title, body);
    ASSERT_TRUE(store().insert(clip, ClipPayload::fromText(body)));
    // A board named with the title, a board move that archives to history, and an edit spread the
    // plaintext over more tables.
    const auto board = store().createBoard(title);
    clip.boardID = board.id;
    store().update(clip);  // archives the state with its body
    store().editText(clip.id, store().syncRecord(clip.id)->version, ClipPayload::fromText(body + " edited"));
    ASSERT_EQ(store().list(false).front().title, title);

    // The third marker is the first 24 Base64 characters of the body, exactly 18 source bytes, so
    // a Base64 copy of the body would be caught too.
    const std::vector<std::string> markers = {"QuorvelMarkerTitle", "QuorvelMarkerBody",
                                              Base64::encode(toBytes(body)).substr(0, 24)};
    auto scan = [&](const char* when) {
        for (const char* suffix : {"", "-wal", "-shm"}) {
            const auto bytes = Files::read(file().string() + suffix);
            // A companion file that does not exist is skipped.
            if (!bytes) continue;
            const std::string content = toString(*bytes);
            for (const auto& marker : markers)
                EXPECT_EQ(content.find(marker), std::string::npos) << when << ": " << marker << " in " << suffix;
        }
    };
    // The log must exist here, so the "open" scan covers data that has not yet been checkpointed.
    ASSERT_TRUE(std::filesystem::exists(file().string() + "-wal"));
    scan("open");
    store_.reset();  // the last connection checkpoints the log into the file
    scan("closed");
}

TEST_F(ClipStoreFaultsTest, KillingAnImportLosesNothingThatWasCommitted) {
    constexpr int kCommittedOneByOne = 50;
    constexpr int kImportedBeforeKill = 3'000;
    // The child writes two ints on this pipe: the count it committed one by one, then the count it
    // inserted inside the open transaction.
    int progressFds[2];
    int holdFds[2];  // the child waits on this for its kill; it reads end-of-file only if the parent dies
    ASSERT_EQ(::pipe(progressFds), 0);
    ASSERT_EQ(::pipe(holdFds), 0);
    // Child exit codes: 2 for an exception, 3 for a short pipe write, 6 if the hold pipe delivers
    // data, 5 if it ever returns normally; any of them makes WIFSIGNALED false in the parent.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(progressFds[0]);
        ::close(holdFds[1]);
        try {
            auto store = openInChild();
            // Captures, each in its own transaction, then an import of many clips in one, cut off midway.
            for (int n = 0; n < kCommittedOneByOne; ++n) {
                const auto clip = numberedClip(n);
                store->insert(clip, ClipPayload::fromText(clip.text));
            }
            const int committed = kCommittedOneByOne;
            if (::write(progressFds[1], &committed, sizeof committed) != sizeof committed) ::_exit(3);
            // One explicit transaction around the 3,000 inserts, so none of them is committed
            // before the kill.
            store->execute("BEGIN IMMEDIATE");
            for (int n = 0; n < kImportedBeforeKill; ++n) {
                const auto clip = numberedClip(kCommittedOneByOne + n);
                store->insert(clip, ClipPayload::fromText(clip.text));
            }
            const int imported = kImportedBeforeKill;
            // This second report is sent only after every import insert has run, so the kill lands
            // while the transaction is still open.
            if (::write(progressFds[1], &imported, sizeof imported) != sizeof imported) ::_exit(3);
            char never = 0;
            // Any byte read exits with 6; otherwise the call blocks until the kill arrives.
            if (::read(holdFds[0], &never, 1) != 0) ::_exit(6);
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(5);
    }
    ::close(progressFds[1]);
    ::close(holdFds[0]);
    int committed = 0;
    int imported = 0;
    ASSERT_EQ(::read(progressFds[0], &committed, sizeof committed), static_cast<ssize_t>(sizeof committed));
    ASSERT_EQ(::read(progressFds[0], &imported, sizeof imported), static_cast<ssize_t>(sizeof imported));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(progressFds[0]);
    ::close(holdFds[1]);
    // A normal exit would mean the child failed before the kill, with one of the codes above.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child failed before it was killed: " << status;
    ASSERT_EQ(committed, kCommittedOneByOne);
    ASSERT_EQ(imported, kImportedBeforeKill);

    // Reopening goes through recovery, so the checks below see what a restarted process would.
    reopen();
    EXPECT_EQ(raw().text("PRAGMA integrity_check"), "ok");
    // Only the 50 clips committed one by one verify; none of the 3,000 from the cut transaction
    // may be counted.
    EXPECT_EQ(store().verify().at("normalPayloadsVerified"), kCommittedOneByOne);
    // Exactly the committed clips, each whole with its log entry; nothing of the cut import.
    EXPECT_EQ(rowCount("items"), kCommittedOneByOne);
    // Each committed insert left one change-log row, and the import left none.
    EXPECT_EQ(rowCount("changes"), kCommittedOneByOne);
    for (int n = 0; n < kCommittedOneByOne; ++n) {
        const auto clip = numberedClip(n);
        EXPECT_EQ(store().syncRecord(clip.id)->metadata, clip);
        EXPECT_EQ(store().payload(clip.id, false), ClipPayload::fromText(clip.text));
    }
    // numberedClip(50) is the first id of the cut import, so a successful insert shows that no
    // trace of it survived.
    EXPECT_TRUE(store().insert(numberedClip(kCommittedOneByOne), ClipPayload::fromText("after")));
}

TEST_F(ClipStoreFaultsTest, TwoProcessesInsertIntoOneLibraryAtOnce) {
    // Each process inserts 60 clips with disjoint ids: the child takes 0 to 59 and the parent 60
    // to 119.
    constexpr int kEach = 60;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            auto store = openInChild();
            for (int n = 0; n < kEach; ++n) {
                const auto clip = numberedClip(n);
                // A refused insert exits with 4 and an exception with 2, so the parent can tell
                // which failed.
                if (!store->insert(clip, ClipPayload::fromText(clip.text))) ::_exit(4);
            }
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(0);
    }
    for (int n = kEach; n < 2 * kEach; ++n) {
        const auto clip = numberedClip(n);
        EXPECT_TRUE(store().insert(clip, ClipPayload::fromText(clip.text)));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child must have exited normally with 0, having inserted every one of its clips.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // All 120 clips are listed, with one change row each, so neither writer lost work to the
    // other.
    EXPECT_EQ(store().list(false).size(), static_cast<std::size_t>(2 * kEach));
    EXPECT_EQ(rowCount("changes"), 2 * kEach);
}

}  // namespace
}  // namespace quorvel
