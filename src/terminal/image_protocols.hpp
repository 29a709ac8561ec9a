// Image protocols: the screen's picture as a sixel image, or a PNG wrapped
// in the kitty graphics protocol or the iTerm2 inline-image sequence.
#pragma once

#include <string>
#include <string_view>

#include "platform/png.hpp"

namespace koru {

// A sixel image of the picture in the fixed 16-colour palette, without any
// cursor positioning around it; empty if the encoder fails.
std::string sixel_image(const ScreenPicture& picture);

// Escape sequences that show a PNG over the top-left 80x30 cells of the
// screen, scaled to them, replacing the image shown before.
std::string kitty_image(const std::string& png);
std::string iterm_image(const std::string& png);
// Removes the kitty image again.
std::string kitty_delete();

std::string base64(std::string_view bytes);

}  // namespace koru
