// Scaling: the screen's picture made smaller for a terminal's pixels
// without losing the drawing's one-pixel lines.
#pragma once

#include "platform/png.hpp"

namespace koru {

// The picture scaled down to fit a width and height in pixels, the
// drawing's thin lines kept; unchanged when it fits already.
ScreenPicture fitted(const ScreenPicture& picture, int max_width, int max_height);

}  // namespace koru
