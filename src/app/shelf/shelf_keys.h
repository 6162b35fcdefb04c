#pragma once
#include <QObject>

#include <functional>

namespace quorvel {

class LibraryModel;

// The shelf's keys, as an event filter on the shelf and its children: Escape closes it; while the
// history is shown the arrows move the selection (with Ctrl the board), Return copies the selected
// clip (Shift-Return pastes it), Ctrl+C copies the field's selected text or else the selected clip,
// Ctrl+E edits it. Ctrl stands where the system says Command; Meta counts as control.
class ShelfKeyFilter final : public QObject {
    Q_OBJECT
public:
    explicit ShelfKeyFilter(LibraryModel& model, QObject* parent = nullptr);

    // Hides the shelf; the model's closeAction when not set.
    std::function<void()> close;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    LibraryModel& model_;
};

}  // namespace quorvel
