/*
 * Holds the shelf's content in a frameless, always-on-top tool window whose layout has no margins.
 * Its size comes only from frames that callers pass to layoutIn or present.
 */
#include "app/shell/shelf_panel.h"

#include <QVBoxLayout>

namespace quorvel {

ShelfPanel::ShelfPanel(bool translucent, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName("shelfPanel");
    setWindowTitle(QStringLiteral("Quorvel"));
    // Translucency is the caller's choice, made once at construction.
    setAttribute(Qt::WA_TranslucentBackground, translucent);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The frame comes from the screen alone: the content's minimum size must never stretch the window.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    // A starting size used until the first frame is given; 382 is the same cap shelfFrame applies.
    resize(1280, 382);
}

void ShelfPanel::setContent(QWidget* content) {
    content->setParent(this);
    layout()->addWidget(content);
}

void ShelfPanel::layoutIn(const QRect& frame) { setGeometry(frame); }

bool ShelfPanel::present(const QRect& frame) {
    // shelfFrame yields a height of 0 when the free area is 16 px tall or less; such a frame
    // leaves the panel as it was and returns false.
    if (frame.height() <= 0) return false;
    layoutIn(frame);
    show();
    raise();
    activateWindow();
    return true;
}

}  // namespace quorvel
