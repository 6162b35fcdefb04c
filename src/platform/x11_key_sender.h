#pragma once
#include <memory>

#include "core/platform/hot_key.h"
#include "platform/x11_connection.h"

namespace quorvel {

// Posts Ctrl+V through the XTEST extension. Modifier keys the user still holds (Shift from
// Shift-Return, say) are released first, so the target sees Ctrl+V and nothing else.
class X11KeySender final : public KeySender {
public:
    explicit X11KeySender(std::shared_ptr<X11Connection> connection);
    bool isAllowed() override;
    bool postPaste() override;

private:
    std::shared_ptr<X11Connection> connection_;
};

}  // namespace quorvel
