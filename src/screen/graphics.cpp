// The 640x480 graphics screen: its text grid and its drawing primitives.
#include <algorithm>

#include "screen/console.hpp"
#include "screen/graphics_text.hpp"

namespace koru {

void graphics_reset() {
    Console& c = console();
    c.pixels.fill(0);
    c.grid_chars.fill(0);
    ++c.revision;
}

void graphics_put_char(int row, int column, std::uint8_t ch, int colour) {
    (void)colour;
    Console& c = console();
    c.grid_chars[(row - 1) * text_columns + (column - 1)] = ch;
    ++c.revision;
}

void graphics_scroll_window() {
    Console& c = console();
    auto& p = c.pixels;
    std::copy(p.begin() + 16 * graphics_width, p.begin() + 464 * graphics_width, p.begin());
    std::fill(p.begin() + 448 * graphics_width, p.begin() + 464 * graphics_width, std::uint8_t{0});
    auto& g = c.grid_chars;
    std::copy(g.begin() + text_columns, g.begin() + 29 * text_columns, g.begin());
    std::fill(g.begin() + 28 * text_columns, g.begin() + 29 * text_columns, std::uint8_t{0});
    ++c.revision;
}

void graphics_clear_window() {
    Console& c = console();
    std::fill(c.pixels.begin(), c.pixels.begin() + 464 * graphics_width, std::uint8_t{0});
    std::fill(c.grid_chars.begin(), c.grid_chars.begin() + 29 * text_columns, std::uint8_t{0});
    ++c.revision;
}

void graphics_toggle_cursor_mark(int, int, int) {}

void draw_line(int, int, int, int) {}
void draw_box(int, int, int, int) {}
void draw_circle(int, int, double) {}
void flood_fill(int, int, int, int) {}
void plot_point(int, int) {}
void run_draw_string(std::string_view) {}

}  // namespace koru
