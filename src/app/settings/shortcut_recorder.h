#pragma once
#include <QWidget>

#include <functional>

class QKeyEvent;

namespace quorvel {

// Takes the keyboard focus and hands every key press to `received`: Tab and key combinations that
// would otherwise be shortcuts of the window included, each once. Modifier keys pressed alone are
// not key presses of a combination and are dropped. Draws nothing of its own.
class ShortcutRecorder final : public QWidget {
    Q_OBJECT
public:
    explicit ShortcutRecorder(QWidget* parent = nullptr);

    std::function<void(const QKeyEvent&)> received;

    static bool isModifierKey(int key);

protected:
    bool event(QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void showEvent(QShowEvent* event) override;
};

}  // namespace quorvel
