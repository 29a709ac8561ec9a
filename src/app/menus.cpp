// The title screen, the main menu and the invalid-selection screen.
#include <string>

#include "app/main_loop.hpp"
#include "screen/screen_text.hpp"
#include "screen/console.hpp"

namespace koru {
namespace {

constexpr std::uint8_t frame_top_left = 201;
constexpr std::uint8_t frame_top_right = 187;
constexpr std::uint8_t frame_bottom_left = 200;
constexpr std::uint8_t frame_bottom_right = 188;
constexpr std::uint8_t frame_horizontal = 205;
constexpr std::uint8_t frame_vertical = 186;

const char* const program_header = "                   KORU - CAPACITOR-COUPLED INVERTING OP-AMP";

// A frame row of the given inner width: corner, double line, corner.
void write_frame_edge(int row, int column, int inner, std::uint8_t left, std::uint8_t right) {
    write_line_at(row, column, repeat_char(1, left));
    write_line_at(row, column + 1, repeat_char(inner, frame_horizontal));
    write_line_at(row, column + inner + 1, repeat_char(1, right));
}

void write_frame_sides(int row, int column, int inner) {
    write_line_at(row, column, repeat_char(1, frame_vertical));
    write_line_at(row, column + inner + 1, repeat_char(1, frame_vertical));
}

}  // namespace

void show_title_screen() {
    set_colours(1, 3);
    clear_screen();

    set_colours(15, 1);
    write_line_at(2, 1, padded(std::string(36, ' ') + "TARNWELL", 80));
    write_line_at(6, 21, padded("   CAPACITOR-COUPLED INVERTING OP-AMP", 41));
    write_line_at(7, 21, padded("    Copyright (c) 2026 the koru authors", 41));

    set_colours(14, 9);
    write_frame_edge(5, 20, 41, frame_top_left, frame_top_right);
    for (int row = 6; row <= 7; ++row) write_frame_sides(row, 20, 41);
    write_frame_edge(8, 20, 41, frame_bottom_left, frame_bottom_right);
    write_frame_edge(11, 20, 41, frame_top_left, frame_top_right);
    for (int row = 12; row <= 17; ++row) write_frame_sides(row, 20, 41);
    write_frame_edge(18, 20, 41, frame_bottom_left, frame_bottom_right);

    set_colours(0, 0);
    for (int row = 6; row <= 8; ++row) write_line_at(row, 63, "  ");
    write_line_at(9, 22, std::string(43, ' '));
    for (int row = 12; row <= 19; ++row) write_line_at(row, 63, "  ");
    write_line_at(19, 22, std::string(43, ' '));

    set_colours(15, 1);
    static const char* const description[] = {
        "     This program computes the values of", " of the components required to build a",
        " capacitor-coupled inverting bipolar",     " op-amp with a single, or dual supply",
        " rail. This design is intended for use as", " an AC amplifier.",
    };
    for (int i = 0; i < 6; ++i) write_line_at(12 + i, 21, padded(description[i], 41));

    write_line_at(25, 1, padded("                            Press <ENTER> to continue.", 80));
    move_cursor(25, 55);
    read_line("");
}

void show_main_menu(DesignRecord& design) {
    select_text_screen();
    set_colours(0, 3);
    clear_screen();

    set_colours(15, 1);
    write_line_at(2, 1, padded(program_header, 80));
    write_line_at(25, 1, padded("                 Make a selection from the MAIN MENU then <ENTER>.", 80));

    set_colours(14, 9);
    write_frame_edge(5, 20, 38, frame_top_left, frame_top_right);
    write_frame_sides(6, 20, 38);
    write_line_at(6, 21, padded("               MAIN MENU", 38));
    write_frame_edge(7, 20, 38, frame_bottom_left, frame_bottom_right);

    set_colours(0, 7);
    for (int row = 8; row <= 16; row += 2) write_line_at(row, 20, std::string(40, ' '));

    set_colours(0, 0);
    for (int row = 6; row <= 17; ++row) write_line_at(row, 60, "  ");
    write_line_at(17, 22, std::string(40, ' '));

    set_colours(0, 7);
    write_line_at(9, 20, padded("      (1) Use a dual supply rail.", 40));
    write_line_at(11, 20, padded("      (2) Use a single supply rail.", 40));
    write_line_at(13, 20, padded("      (3) Quit this program.", 40));
    write_line_at(15, 20, padded("          Selection is", 40));

    set_colours(15, 1);
    write_line_at(15, 43, "   ");
    move_cursor(15, 44);
    design.menu_text = read_line("");
}

void show_invalid_selection() {
    set_colours(15, 1);
    clear_screen();
    beep();
    write_line_at(12, 18, "You must select 1, 2, or 3 from the MAIN MENU.");
    move_cursor(14, 20);
    read_line("Press <ENTER> to return to the MAIN MENU.");
}

}  // namespace koru
