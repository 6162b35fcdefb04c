/*
 * A focusable widget that swallows keyboard input while a hot key is recorded: it accepts every
 * shortcut override and key press, and hands each press of a non-modifier key to the received
 * callback when one is set. Input methods are off, so keys arrive as pressed, and each showing
 * asks for focus on the next turn of the event loop.
 */
#include "app/settings/shortcut_recorder.h"

#include <QKeyEvent>
#include <QPointer>
#include <QTimer>

namespace quorvel {

ShortcutRecorder::ShortcutRecorder(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("shortcutRecorder"));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
}

// Modifier and lock keys alone make no combination: pressing Ctrl and then K gives one callback,
// for K.
bool ShortcutRecorder::isModifierKey(int key) {
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
        return true;
    default:
        return false;
    }
}

bool ShortcutRecorder::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        // Claimed here, so that the combination arrives once, as a key press, and runs no shortcut.
        event->accept();
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (!isModifierKey(key->key()) && received) received(*key);
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

// Answers false, so no focus-chain move starts from the recorder.
bool ShortcutRecorder::focusNextPrevChild(bool) { return false; }

void ShortcutRecorder::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    QPointer<ShortcutRecorder> self(this);
    // Deferred to the next event-loop turn; the check skips it if the recorder is gone or hidden
    // by then.
    QTimer::singleShot(0, this, [self] {
        if (self && self->isVisible()) self->setFocus(Qt::OtherFocusReason);
    });
}

}  // namespace quorvel
