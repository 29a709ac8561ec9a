// The graphics screen on the terminal: as character cells drawn through
// curses, or as an image (sixel, kitty, iTerm2) of rows 1 to 29 sent over
// blank cells, the labels drawn over it as text, row 30 as cells.
#include "terminal/graphics_output.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "drawing/character_picture.hpp"
#include "platform/cp437.hpp"
#include "platform/png.hpp"
#include "terminal/terminal_io.hpp"

namespace koru {

namespace {

// The graphics screen as character cells: drawn in box-drawing lines and
// part symbols from the description of what it shows where there is one,
// otherwise its pixels matched to block and line symbols.
CharPicture graphics_cells(const Console& c, SymbolSet symbols) {
    if (auto picture = shown_character_picture(c, symbols == SymbolSet::unicode ? CharSet::unicode : CharSet::cp437))
        return *picture;
    return cells_of_graphics(c, symbols);
}

}  // namespace

// Sends the cells of the frame from index `first` on that differ from what
// the terminal shows (all of them when the shadow is not valid).
void GraphicsOutput::put_cells(const CharPicture& frame, std::size_t first, const TerminalColours& colours,
                               bool shadow_valid) {
    for (std::size_t i = first; i < frame.size(); ++i) {
        const CharCell& cell = frame[i];
        if (shadow_valid && graphics_shadow_[i] == cell) continue;
        graphics_shadow_[i] = cell;
        short pair = 0;
        attr_t a = colours.colours_of(cell.fg, cell.bg, false, pair);
        wchar_t w[2] = {static_cast<wchar_t>(cell.ch), L'\0'};
        cchar_t cc;
        setcchar(&cc, w, a, pair, nullptr);
        mvwadd_wch(stdscr, static_cast<int>(i) / text_columns, static_cast<int>(i) % text_columns, &cc);
    }
}

// The graphics screen as character cells, the written characters as
// themselves; only the cells that changed are sent.
void GraphicsOutput::present_cells(const Console& c, const TerminalColours& colours, bool& shadow_valid,
                                   std::uint64_t shown_revision) {
    if (shadow_valid && c.revision == shown_revision) return;
    put_cells(graphics_cells(c, symbols_), 0, colours, shadow_valid);
    shadow_valid = true;
}

// Where the terminal shows images, curses keeps the cells of rows 1 to 29
// blank and black and the picture goes on top of them, sent again whenever
// the screen changed; row 30 is drawn as cells, so that the image never
// reaches the terminal's last row (a sixel image that does scrolls it).
void GraphicsOutput::present(const Console& c, const TerminalColours& colours, bool& shadow_valid,
                             std::uint64_t shown_revision) {
    if (!shows_pixels()) {
        present_cells(c, colours, shadow_valid, shown_revision);
        return;
    }
    if (shadow_valid && c.revision == shown_revision) return;
    if (!shadow_valid) {
        short pair = 0;
        attr_t a = colours.colours_of(0, 0, false, pair);
        wattr_set(stdscr, a, pair, nullptr);
        for (int row = 0; row < image_rows; ++row) {
            wmove(stdscr, row, 0);
            for (int col = 0; col < text_columns; ++col) waddch(stdscr, ' ');
        }
        wattrset(stdscr, A_NORMAL);
    }
    put_cells(graphics_cells(c, symbols_), static_cast<std::size_t>(image_rows) * text_columns, colours, shadow_valid);
    shadow_valid = true;
    image_due_ = true;
}

namespace {

std::string with_parameter(const char* name, int value) {
    auto cap = capability(name);
    if (!cap) return {};
    const char* s = tparm(cap->c_str(), value);
    return s == nullptr ? std::string{} : std::string(s);
}

// The characters drawn over the image as terminal text, in the colours
// curses would give them.  They go out straight after the image, which
// would cover them otherwise; curses knows nothing of them.
std::string text_over_image(const std::vector<OverlayChar>& text, const TerminalColours& colours) {
    std::string out;
    if (text.empty()) return out;
    std::string plain = capability("sgr0").value_or("\x1b[m");
    int last_fg = -1;
    for (const OverlayChar& t : text) {
        out += "\x1b[" + std::to_string(t.row) + ";" + std::to_string(t.column) + "H";
        if (t.fg != last_fg) {
            last_fg = t.fg;
            out += plain;
            short pair = 0;
            attr_t a = colours.colours_of(t.fg, 0, false, pair);
            if (a & A_BOLD) out += capability("bold").value_or("");
            if (a & A_REVERSE) out += capability("rev").value_or("");
            short fg = -1, bg = -1;
            if (pair > 0 && pair_content(pair, &fg, &bg) == OK) {
                if (fg >= 0) out += with_parameter("setaf", fg);
                if (bg >= 0) out += with_parameter("setab", bg);
            }
        }
        out += utf8_encode(t.ch);
    }
    return out + plain;
}

}  // namespace

void GraphicsOutput::send_image(const Console& c, const TerminalColours& colours) {
    if (!image_due_) return;
    image_due_ = false;
    struct winsize ws {};
    std::optional<CellSize> cell;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0) cell = cell_size_of(ws.ws_col, ws.ws_row, ws.ws_xpixel, ws.ws_ypixel);
    ImageFrame frame;
    std::string image;
    switch (graphics_) {
        case GraphicsMode::sixel: {
            // A terminal that does not say how large its cells are is
            // taken to have the screen's own 8x16.
            CellSize size = cell.value_or(CellSize{});
            frame = image_frame(c, size);
            image = sixel_tiles(frame.picture, size.width, size.height);
            break;
        }
        case GraphicsMode::kitty:
        case GraphicsMode::iterm: {
            // These scale the picture onto the cells themselves: sent
            // already scaled where the cell size is known, so that their
            // scaling changes nothing.
            frame = cell ? image_frame(c, *cell) : image_frame_for_scaling(c);
            std::string png = png_data(frame.picture);
            if (png.empty()) return;
            image = graphics_ == GraphicsMode::kitty ? kitty_image(png, image_rows) : iterm_image(png, image_rows);
            break;
        }
        default: return;
    }
    if (image.empty()) return;
    std::fflush(stdout);
    // Saved cursor and colours, the image at the top left, the text over
    // it, the cursor and colours put back.
    write_all("\x1b" "7\x1b[H" + image + text_over_image(frame.text, colours) + "\x1b" "8");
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
