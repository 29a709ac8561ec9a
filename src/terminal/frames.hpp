// The graphics screen turned into what a terminal can show: character cells
// in the 16 PC colours, a sixel image, or a PNG sent by the kitty or the
// iTerm2 image protocols; and the choice among them from what the terminal
// answers to a few queries.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/options.hpp"
#include "platform/png.hpp"
#include "screen/console.hpp"

namespace koru {

// ------------------------------------------------------------ cells

struct FrameCell {
    char32_t ch = U' ';
    std::uint8_t fg = 15;  // PC colours 0..15
    std::uint8_t bg = 0;
    friend constexpr bool operator==(const FrameCell&, const FrameCell&) = default;
};
using CellFrame = std::array<FrameCell, text_columns * graphics_rows>;

// Which symbols the cells may use: the block, half-block, quadrant and
// line-drawing symbols of a Unicode terminal font, or only the full and
// half blocks that every console font has.
enum class SymbolSet { unicode, console };

// The 640x480 pixels as 80x30 cells of block and line symbols, with every
// cell of the text grid that holds a written character drawn as that
// character in the colour of its pixels, so that labels and values read as
// text.  The line-input cursor mark is left out: the terminal's own cursor
// shows where typing goes.
CellFrame cells_of_graphics(const Console& console, SymbolSet symbols);

// ------------------------------------------------------------ images

// The picture scaled down to fit a width and height in pixels, the
// drawing's thin lines kept; unchanged when it fits already.
ScreenPicture fitted(const ScreenPicture& picture, int max_width, int max_height);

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

// ------------------------------------------------------------ the choice

// The queries sent before the screen is taken over: the kitty graphics
// query, the terminal's name and version, and the device attributes last,
// which every terminal answers, so that its reply ends the wait.
extern const std::string_view graphics_queries;

// True once the replies hold the answer to the device-attributes query.
bool replies_complete(std::string_view replies);

struct TerminalFacts {
    std::string_view term;          // $TERM
    std::string_view term_program;  // $TERM_PROGRAM
    bool kitty_window = false;      // $KITTY_WINDOW_ID set
    bool inside_tmux = false;       // $TMUX set
};

// The way to show the graphics screen: what the terminal said it can do,
// then what its environment says; character cells when nothing shows
// images.
GraphicsMode graphics_mode_for(const TerminalFacts& facts, std::string_view replies);

}  // namespace koru
