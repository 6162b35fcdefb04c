// Boards: sealed rows of their own; clips name their board in their metadata.
#include <algorithm>
#include <mutex>

#include "core/crypto/contexts.h"
#include "core/store/clip_store.h"

namespace quorvel {
namespace {

constexpr std::int64_t kPaletteSize = 5;

}  // namespace

// Each board row is unsealed with its own id as context. The stable sort by order keeps boards
// that share an order in the order SQLite returned them.
std::vector<Pinboard> ClipStore::boards() {
    std::lock_guard guard(lock_);
    std::vector<Pinboard> result;
    auto rows = db_->prepare("SELECT id,envelope FROM boards");
    while (rows.next()) {
        const std::string id = rows.text(0);
        result.push_back(Pinboard::fromJson(Json::parse(open(rows.blob(1), CipherContext::kBoardPrefix, id))));
    }
    std::stable_sort(result.begin(), result.end(), [](const Pinboard& a, const Pinboard& b) { return a.order < b.order; });
    return result;
}

// Every board is read and unsealed on each call, and the match is found by linear search.
std::optional<Pinboard> ClipStore::board(const std::string& id) {
    for (auto& candidate : boards()) {
        if (candidate.id == id) return std::move(candidate);
    }
    return std::nullopt;
}

void ClipStore::saveBoard(const Pinboard& board) {
    std::lock_guard guard(lock_);
    // Upsert by id: a board already stored has its sealed envelope replaced whole.
    db_->prepare("INSERT INTO boards(id,envelope) VALUES(?,?) ON CONFLICT(id) DO UPDATE SET envelope=excluded.envelope")
        .bind(1, board.id)
        .bindBlob(2, seal(Json::dumpBytes(board.toJson()), CipherContext::kBoardPrefix, board.id))
        .run();
}

Pinboard ClipStore::createBoard(std::string_view name, std::string_view node) {
    std::lock_guard guard(lock_);
    Pinboard board;
    board.id = Uuid::random();
    board.name = Pinboard::validatedName(name);
    // The new board's order equals the current board count, and its colour cycles through five
    // entries. For example, with 3 boards the order is 3 and the colour 3; with 5 boards the order
    // is 5 and the colour 0.
    board.order = static_cast<std::int64_t>(boards().size());
    board.color = board.order % kPaletteSize;
    // The first version is the zero version advanced for the given node at the current time.
    board.setVersion(SyncVersion{0, 0, ""}.next(node, nowMillis()));
    saveBoard(board);
    return board;
}

Pinboard ClipStore::renameBoard(const std::string& id, std::string_view name, std::string_view node) {
    std::lock_guard guard(lock_);
    auto board = this->board(id);
    if (!board) throw PasteError::storage("missing_board");
    // Protected boards keep their names; renaming one fails.
    if (board->isProtected()) throw PasteError::storage("protected_board");
    board->name = Pinboard::validatedName(name);
    // The rename is stamped with a version advanced from the stored one, so it wins over the
    // previous state when merged.
    board->setVersion(board->version().next(node, nowMillis()));
    saveBoard(*board);
    return *board;
}

}  // namespace quorvel
