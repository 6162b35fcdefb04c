#pragma once
#include <QString>

#include <functional>

#include "core/clip/clip_metadata.h"

class QMenu;

namespace quorvel {

class LibraryModel;

// Fills the context menu of one card. `select` makes the card the selected one; `editLabel` opens
// the label dialog. Board names are outside text: shown as they stand, '&' never a mnemonic.
void fillCardMenu(QMenu& menu, LibraryModel& model, const ClipMetadata& item, const std::function<void()>& select,
                  const std::function<void()>& editLabel);

// A text for a menu entry or button: '&' shown as itself.
QString plainActionText(QString text);

}  // namespace quorvel
