/*
 * Turns key events on the shelf into model actions. Each handled key is answered twice. The
 * ShortcutOverride is accepted so that no window shortcut claims the key, and the following
 * KeyPress runs the action; both return true. Unhandled keys return false and go on to their
 * widget.
 */
#include "app/shelf/shelf_keys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include "app/library/library_model.h"
#include "app/settings/desktop_settings.h"

namespace quorvel {

ShelfKeyFilter::ShelfKeyFilter(LibraryModel& model, QObject* parent) : QObject(parent), model_(model) {}

bool ShelfKeyFilter::eventFilter(QObject* watched, QEvent* event) {
    // A shortcut override is answered like the key press, so that no action of the window takes it.
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) {
        return QObject::eventFilter(watched, event);
    }
    auto* key = static_cast<QKeyEvent*>(event);
    const bool press = event->type() == QEvent::KeyPress;
    // On a KeyPress the effect runs. On a ShortcutOverride the event is only accepted, which makes
    // Qt deliver the key as a KeyPress instead of a shortcut, so each effect runs once.
    auto consume = [&](const std::function<void()>& effect) {
        if (press) {
            effect();
        } else {
            event->accept();
        }
        return true;
    };

    // Escape is checked before the privacy setting, so it closes the shelf even while the privacy
    // notice is shown. The filter's own close callback takes precedence over the model's
    // closeAction.
    if (key->key() == Qt::Key_Escape) {
        return consume([this] {
            if (close) {
                close();
            } else if (model_.closeAction) {
                model_.closeAction();
            }
        });
    }
    // While history is hidden during sharing, every other key passes through untouched.
    if (!model_.preferences().showHistoryDuringSharing()) return false;

    // Only these four modifiers count, so keypad flags don't stop a match. Shift alone still
    // counts as plain: Shift+Left moves like Left.
    const auto modifiers = key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const bool commandOnly = modifiers == Qt::ControlModifier;
    const bool plain = (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) == 0;

    if (commandOnly) {
        switch (key->key()) {
        case Qt::Key_C: {
            auto* field = qobject_cast<QLineEdit*>(watched);
            // Falls back to the focus widget when the event reached an object that is not a line
            // edit.
            if (!field) field = qobject_cast<QLineEdit*>(QApplication::focusWidget());
            if (field && field->hasSelectedText()) return false;  // the field copies its own text
            // The selected clip is read only when the press runs. A clip whose payload is missing
            // is not copied.
            return consume([this] {
                const SharedClip item = model_.selected();
                if (!item || item->missingPayload) return;
                if (model_.copyAction) model_.copyAction(item->metadata(), false, false);
            });
        }
        case Qt::Key_E: {
            const SharedClip item = model_.selected();
            // Without a selected clip, Ctrl+E is left to the widget. The clip is captured when
            // this event is filtered.
            if (!item) return false;
            return consume([this, item] {
                if (model_.editAction) model_.editAction(item->metadata());
            });
        }
        case Qt::Key_Left:
            return consume([this] { model_.moveBoard(-1); });
        case Qt::Key_Right:
            return consume([this] { model_.moveBoard(1); });
        default:
            return false;
        }
    }
    if (plain) {
        switch (key->key()) {
        case Qt::Key_Left:
            return consume([this] { model_.move(-1); });
        case Qt::Key_Right:
            return consume([this] { model_.move(1); });
        case Qt::Key_Return:
        case Qt::Key_Enter: {
            const SharedClip item = model_.selected();
            if (!item) return false;
            // Shift is the only modifier a plain key may carry, so Shift+Return pastes and Return
            // alone only copies.
            const bool paste = (modifiers & Qt::ShiftModifier) != 0;
            return consume([this, item, paste] {
                if (model_.copyAction) model_.copyAction(item->metadata(), false, paste);
            });
        }
        default:
            return false;
        }
    }
    return false;
}

}  // namespace quorvel
