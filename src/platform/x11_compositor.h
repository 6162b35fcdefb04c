#pragma once

namespace quorvel {

// Whether a compositing manager runs on the default screen of $DISPLAY, so that translucent
// windows blend with what lies below; false without X.
bool compositorRunning();

}  // namespace quorvel
