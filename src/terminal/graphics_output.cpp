// The graphics screen on the terminal: as character cells drawn through
// curses, or as an image (sixel, kitty, iTerm2) sent over blank cells.
#include "terminal/graphics_output.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/png.hpp"
#include "terminal/terminal_io.hpp"

namespace koru {

// The graphics screen as character cells: block and line symbols for the
// drawing, the written characters as themselves; only the cells that
// changed are sent.
void GraphicsOutput::present_cells(const Console& c, const TerminalColours& colours, bool& shadow_valid,
                                   std::uint64_t shown_revision) {
    if (shadow_valid && c.revision == shown_revision) return;
    CellFrame frame = cells_of_graphics(c, symbols_);
    for (std::size_t i = 0; i < frame.size(); ++i) {
        const FrameCell& cell = frame[i];
        if (shadow_valid && graphics_shadow_[i] == cell) continue;
        graphics_shadow_[i] = cell;
        short pair = 0;
        attr_t a = colours.colours_of(cell.fg, cell.bg, false, pair);
        wchar_t w[2] = {static_cast<wchar_t>(cell.ch), L'\0'};
        cchar_t cc;
        setcchar(&cc, w, a, pair, nullptr);
        mvwadd_wch(stdscr, static_cast<int>(i) / text_columns, static_cast<int>(i) % text_columns, &cc);
    }
    shadow_valid = true;
}

// Where the terminal shows images, curses keeps the 80x30 cells blank and
// black and the picture goes on top of them, sent again whenever the screen
// changed.
void GraphicsOutput::present(const Console& c, const TerminalColours& colours, bool& shadow_valid,
                             std::uint64_t shown_revision) {
    if (!shows_pixels()) {
        present_cells(c, colours, shadow_valid, shown_revision);
        return;
    }
    if (!shadow_valid) {
        short pair = 0;
        attr_t a = colours.colours_of(0, 0, false, pair);
        wattr_set(stdscr, a, pair, nullptr);
        for (int row = 0; row < graphics_rows; ++row) {
            wmove(stdscr, row, 0);
            for (int col = 0; col < text_columns; ++col) waddch(stdscr, ' ');
        }
        wattrset(stdscr, A_NORMAL);
        shadow_valid = true;
        image_due_ = true;
    }
    if (c.revision != shown_revision) image_due_ = true;
}

void GraphicsOutput::send_image(const Console& c) {
    if (!image_due_) return;
    image_due_ = false;
    ScreenPicture picture = picture_of(c);
    std::string image;
    switch (graphics_) {
        case GraphicsMode::sixel: {
            // Pixel-exact where the terminal's cells are 8x16 or larger;
            // scaled down to fit 80x30 smaller cells.
            struct winsize ws {};
            if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_xpixel > 0 && ws.ws_ypixel > 0 && ws.ws_col > 0 &&
                ws.ws_row > 0)
                picture = fitted(picture, ws.ws_xpixel / ws.ws_col * text_columns,
                                 ws.ws_ypixel / ws.ws_row * graphics_rows);
            image = sixel_image(picture);
            // The cursor stays beside the image rather than below it, so
            // that an image reaching the bottom row does not scroll.
            if (!image.empty()) image = "\x1b[?8452h" + image + "\x1b[?8452l";
            break;
        }
        case GraphicsMode::kitty: image = kitty_image(png_data(picture)); break;
        case GraphicsMode::iterm: image = iterm_image(png_data(picture)); break;
        default: return;
    }
    if (image.empty()) return;
    std::fflush(stdout);
    // Saved cursor, the image at the top left, the cursor put back.
    write_all("\x1b" "7\x1b[H" + image + "\x1b" "8");
    image_shown_ = true;
}

void GraphicsOutput::forget_image() {
    if (!image_shown_) return;
    image_shown_ = false;
    std::fflush(stdout);
    if (graphics_ == GraphicsMode::kitty) write_all(kitty_delete());
    // Curses clears the whole terminal with its next update.
    clearok(curscr, TRUE);
}

}  // namespace koru
