#pragma once
#include <QWidget>

namespace quorvel {

// The frameless window along the bottom of the screen that holds the shelf. It stays above other
// windows and is translucent only where a compositor blends it.
class ShelfPanel final : public QWidget {
    Q_OBJECT
public:
    explicit ShelfPanel(bool translucent, QWidget* parent = nullptr);

    // Hosts the shelf's content.
    void setContent(QWidget* content);
    // Shows the panel in the frame, in front and focused; a frame of no height shows nothing.
    bool present(const QRect& frame);
    void layoutIn(const QRect& frame);
};

}  // namespace quorvel
