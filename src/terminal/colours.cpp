// The 16 PC colours in the terminal's palette.
//
// Where the terminal lets its colours be redefined, its 16 base colours
// take the PC's exact RGB values while koru runs (curses puts them back when
// it ends) and are set with the short 16-colour sequences; otherwise the
// nearest colours of the 256-colour palette; on older terminals the 16 or 8
// ANSI colours, bold standing in for bright.
#include "terminal/colours.hpp"

#include "terminal/terminal.hpp"

namespace koru {

const std::array<int, 16> pc_colours_in_256 = {16, 19, 34, 37, 124, 127, 130, 248,
                                               240, 63, 83, 87, 203, 207, 227, 231};
const std::array<int, 8> pc_hue_in_ansi = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                           COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

void TerminalColours::set_up() {
    if (!has_colors() || start_color() == ERR || COLORS < 8) {
        palette_ = Palette::none;
        return;
    }
    use_default_colors();
    if (COLORS >= 256 && can_change_color() && COLOR_PAIRS > 128) {
        palette_ = Palette::exact;
        for (int i = 0; i < 16; ++i) {
            static constexpr short rgb[16][3] = {
                {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
                {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
                {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
                {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF}};
            // Rounded up, so that curses' own scaling back to 0..255 gives
            // the exact values.
            auto scale = [](short v) { return static_cast<short>((v * 1000 + 254) / 255); };
            init_color(static_cast<short>(i), scale(rgb[i][0]), scale(rgb[i][1]), scale(rgb[i][2]));
        }
    } else if (COLORS >= 256 && COLOR_PAIRS > 128) {
        palette_ = Palette::cube;
    } else if (COLORS >= 16 && COLOR_PAIRS > 128) {
        palette_ = Palette::ansi16;
    } else if (COLOR_PAIRS >= 64) {
        // The 8-colour xterm has exactly 64 pairs, pair 0 fixed: black on
        // black takes no pair of its own (see colours_of).
        palette_ = Palette::ansi8;
    } else {
        palette_ = Palette::none;
        return;
    }
    auto terminal_colour = [this](int pc) -> short {
        switch (palette_) {
            case Palette::exact: return static_cast<short>(pc);
            case Palette::cube: return static_cast<short>(pc_colours_in_256[pc]);
            case Palette::ansi16: return static_cast<short>(pc_hue_in_ansi[pc & 7] + (pc & 8));
            default: return static_cast<short>(pc_hue_in_ansi[pc & 7]);
        }
    };
    int foregrounds = palette_ == Palette::ansi8 ? 8 : 16;
    // Bright backgrounds too where there are pairs enough: the graphics
    // screen's cells may have any of the 16 colours behind them.
    backgrounds_ = foregrounds == 16 && COLOR_PAIRS > 256 ? 16 : 8;
    for (int bg = 0; bg < backgrounds_; ++bg)
        for (int fg = 0; fg < foregrounds; ++fg) {
            int n = foregrounds == 8 ? bg * 8 + fg : 1 + bg * 16 + fg;
            if (n > 0) init_pair(static_cast<short>(n), terminal_colour(fg), terminal_colour(bg));
        }
}

attr_t TerminalColours::attributes_of(std::uint8_t attr, short& pair) const {
    return colours_of(attr & 15, (attr >> 4) & 7, (attr & 128) != 0, pair);
}

attr_t TerminalColours::colours_of(int fg, int bg, bool blink, short& pair) const {
    if (bg >= backgrounds_) bg &= 7;
    attr_t a = blink ? A_BLINK : A_NORMAL;
    switch (palette_) {
        case Palette::exact:
        case Palette::cube:
        case Palette::ansi16: pair = static_cast<short>(1 + bg * 16 + fg); break;
        case Palette::ansi8:
            pair = static_cast<short>(bg * 8 + (fg & 7));
            if (fg >= 8) a |= A_BOLD;
            if (pair == 0) {
                // Black on black shows nothing but the black: grey on black
                // with the character hidden.
                pair = 7;
                a |= A_INVIS;
            }
            break;
        case Palette::none:
            pair = 0;
            if (bg != 0) a |= A_REVERSE;
            if (fg >= 8) a |= A_BOLD;
            break;
    }
    return a;
}

}  // namespace koru
