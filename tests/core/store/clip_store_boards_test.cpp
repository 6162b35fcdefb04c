/*
 * Tests board handling in ClipStore on the StoreTest fixture. It covers creation with a trimmed
 * name, the next order, a cycling colour and a first sync version. It also covers name checks
 * shared by create and rename, renaming and the protected vault board, saving by id, and failure
 * when a board's sealed envelope does not open. The fixture supplies the store, its clock, raw SQL
 * access and row counts.
 */
#include "core/store/store_fixture.h"

namespace quorvel {
namespace {

using testing::StoreTest;
using testing::thrownPasteError;

class ClipStoreBoardsTest : public StoreTest {};

TEST_F(ClipStoreBoardsTest, NewBoardsTakeTheNextOrderAColourAndAFirstVersion) {
    EXPECT_TRUE(store().boards().empty());
    std::vector<Pinboard> made;
    // Names are trimmed, orders count up from 0, and colours cycle through five values, so the
    // sixth board (index 5) gets colour 0 again.
    for (int i = 0; i < 6; ++i) made.push_back(store().createBoard("  Board " + std::to_string(i) + " "));
    EXPECT_EQ(made[0].name, "Board 0");
    EXPECT_EQ(made[0].order, 0);
    EXPECT_EQ(made[0].color, 0);
    EXPECT_EQ(made[4].color, 4);
    EXPECT_EQ(made[5].order, 5);
    EXPECT_EQ(made[5].color, 0);
    EXPECT_TRUE(Uuid::isCanonical(made[0].id));
    // A new board's version is the clock's current milliseconds, counter 0 and node "mac" when no
    // node is given; a given node replaces it.
    EXPECT_EQ(made[0].version(), (SyncVersion{clock_.nowMillis(), 0, "mac"}));
    EXPECT_EQ(store().createBoard("Other", "peer-1").node, "peer-1");
    EXPECT_EQ(store().boards().size(), 7u);
    EXPECT_EQ(store().board(made[3].id), made[3]);
    EXPECT_EQ(store().board("NO-SUCH-BOARD"), std::nullopt);
    EXPECT_EQ(rowCount("changes"), 0);  // boards are not logged
}

TEST_F(ClipStoreBoardsTest, InvalidNamesAreRefusedAndWriteNothing) {
    const auto existing = store().createBoard("Work");
    // A board saved as "API" acts as the vault board: "  api " is refused with protected_board, so
    // names are compared after trimming and without regard to case.
    Pinboard vaultBoard;
    vaultBoard.name = "API";
    store().saveBoard(vaultBoard);
    struct Case {
        const char* name;
        std::string boardName;
        const char* code;
    };
    std::string tooLong(101, 'n');
    // Each bad name must fail the same way for create and rename: a protected name, 101 characters
    // (100 is accepted) and blanks only each have their own code.
    const Case cases[] = {
        {"vault name with blanks", "  api ", "protected_board"},
        {"101 characters", tooLong, "invalid_import"},
        {"blanks only", "   ", "blank_board_name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(thrownPasteError([&] { store().createBoard(c.boardName); }).isStorage(c.code));
        EXPECT_TRUE(thrownPasteError([&] { store().renameBoard(existing.id, c.boardName); }).isStorage(c.code));
    }
    // Only the two boards made before the cases exist, and the existing one is unchanged, so no
    // refused call wrote anything.
    EXPECT_EQ(rowCount("boards"), 2);
    EXPECT_EQ(store().board(existing.id), existing);
    EXPECT_TRUE(store().createBoard(std::string(100, 'n')).name.size() == 100);
}

TEST_F(ClipStoreBoardsTest, RenamingAdvancesTheVersionAndSparesTheVaultBoard) {
    auto board = store().createBoard("Work");
    clock_.advance(10);
    // Renaming to the same name still writes a new version at the current time.
    auto renamed = store().renameBoard(board.id, "Work");  // same name still moves the version
    EXPECT_EQ(renamed.version(), (SyncVersion{clock_.nowMillis(), 0, "mac"}));
    renamed = store().renameBoard(board.id, " Home ", "peer-2");
    EXPECT_EQ(renamed.name, "Home");
    // The clock did not move between the two renames, so the counter rises to 1 within the same
    // millisecond, and the given node replaces "mac".
    EXPECT_EQ(renamed.version(), (SyncVersion{clock_.nowMillis(), 1, "peer-2"}));
    EXPECT_EQ(store().board(board.id), renamed);

    Pinboard vaultBoard;
    vaultBoard.name = "Api";
    store().saveBoard(vaultBoard);
    // The vault board cannot be renamed at all, not even to its own name; an unknown id gives
    // missing_board.
    for (const char* name : {"Api", "Keys"})
        EXPECT_TRUE(thrownPasteError([&] { store().renameBoard(vaultBoard.id, name); }).isStorage("protected_board"));
    EXPECT_TRUE(thrownPasteError([&] { store().renameBoard("NO-SUCH-BOARD", "x"); }).isStorage("missing_board"));
}

// Boards list by order, and equal orders keep table order; zero has the default order and comes
// first.
TEST_F(ClipStoreBoardsTest, SavingReplacesByIdAndTiesKeepTableOrder) {
    Pinboard first;
    first.name = "first";
    first.order = 3;
    Pinboard second;
    second.name = "second";
    second.order = 3;
    Pinboard zero;
    zero.name = "zero";
    store().saveBoard(first);
    store().saveBoard(second);
    store().saveBoard(zero);
    first.name = "first again";
    // Saving an existing id replaces its row in place, so "first again" keeps its place ahead of
    // "second" and no third row is added.
    store().saveBoard(first);  // replaced in place, version left as given
    std::vector<std::string> names;
    for (const auto& board : store().boards()) names.push_back(board.name);
    EXPECT_EQ(names, (std::vector<std::string>{"zero", "first again", "second"}));
    EXPECT_EQ(rowCount("boards"), 3);
    EXPECT_EQ(store().board(first.id)->version(), first.version());
}

TEST_F(ClipStoreBoardsTest, AnEnvelopeThatDoesNotOpenFailsTheListing) {
    const auto a = store().createBoard("A");
    const auto b = store().createBoard("B");
    // b's envelope moved into a's row: sealed for another id, it does not open there.
    raw().exec("UPDATE boards SET envelope=(SELECT envelope FROM boards WHERE id='" + b.id + "') WHERE id='" + a.id + "'");
    EXPECT_ANY_THROW(store().boards());
    EXPECT_ANY_THROW(store().createBoard("C"));
    EXPECT_EQ(rowCount("boards"), 2);
}

}  // namespace
}  // namespace quorvel
