// The schematics of the two amplifiers on the graphics screen: a blue frame,
// the circuit in white lines, circles and labels, and an empty black panel
// box at the lower left for the results.  The drawings are fixed; no value
// of the design changes them.
#include <initializer_list>

#include "present/presentation.hpp"
#include "screen/console.hpp"

namespace koru {
namespace {

struct Point {
    int x, y;
};

struct Wire {
    Point from, to;
};

struct Circle {
    Point centre;
    double radius;
};

struct Label {
    int row, column;
    const char* text;
};

// A zig-zag resistor: straight lines joining its eight points in order.
void draw_polyline(std::initializer_list<Point> points) {
    const Point* previous = nullptr;
    for (const Point& p : points) {
        if (previous != nullptr) draw_line(previous->x, previous->y, p.x, p.y);
        previous = &p;
    }
}

void draw_wires(std::initializer_list<Wire> wires) {
    for (const Wire& w : wires) draw_line(w.from.x, w.from.y, w.to.x, w.to.y);
}

void draw_circles(std::initializer_list<Circle> circles) {
    for (const Circle& c : circles) draw_circle(c.centre.x, c.centre.y, c.radius);
}

void write_labels(std::initializer_list<Label> labels) {
    for (const Label& l : labels) {
        move_cursor(l.row, l.column);
        write_text(l.text, line_end);
    }
}

// The frame filling the screen between the header and prompt rows, blue
// inside, and the black panel box with its divider at x = 70.
void draw_frame_and_panel(int panel_top, int panel_bottom, const char* divider) {
    draw_box(1, 17, 638, 463);
    flood_fill(2, 18, 1, 15);
    draw_box(8, panel_top, 190, panel_bottom);
    flood_fill(9, panel_top + 1, 0, 15);
    plot_point(70, panel_top);
    run_draw_string(divider);
}

// The wires both circuits share, by their place in the dual-supply drawing.
const Wire output_to_c2 = {{390, 147}, {460, 147}};
const Wire c2_to_vout = {{465, 147}, {512, 147}};
const Wire inverting_input = {{248, 115}, {319, 115}};
const Wire feedback_to_r2 = {{273, 50}, {322, 50}};
const Wire r2_to_output_corner = {{383, 50}, {425, 50}};
const Wire r1_to_c1 = {{188, 115}, {148, 115}};
const Wire c1_to_vin = {{143, 115}, {103, 115}};
const Wire triangle_input_side = {{319, 95}, {319, 190}};
const Wire c2_left_plate = {{460, 137}, {460, 157}};
const Wire c2_right_plate = {{465, 137}, {465, 157}};
const Wire pin4_wire = {{360, 166}, {360, 200}};

// Pin 7 wire, feedback verticals, C1 plates, triangle edges, R2 and R1.
void draw_common_upper_circuit() {
    draw_wires({
        {{360, 85}, {360, 124}},   // pin 7 wire up to the +Vcc terminal
        {{273, 50}, {273, 115}},   // feedback, down to the inverting-input junction
        {{425, 147}, {425, 50}},   // feedback, up from the output junction
        {{148, 105}, {148, 125}},  // C1, right plate
        {{143, 105}, {143, 125}},  // C1, left plate
        {{319, 95}, {390, 147}},   // triangle, upper edge
        {{319, 190}, {390, 147}},  // triangle, lower edge
    });
    draw_polyline({{323, 50}, {328, 45}, {338, 55}, {348, 45}, {358, 55}, {368, 45}, {378, 55}, {383, 50}});  // R2
    draw_polyline({{248, 115}, {243, 120}, {233, 110}, {223, 120}, {213, 110}, {203, 120}, {193, 110}, {188, 115}});  // R1
}

}  // namespace

void draw_dual_supply_schematic(DesignRecord& design) {
    if (wants_main_menu(design)) return;
    select_graphics_screen();
    set_pen_colour(15);
    draw_frame_and_panel(280, 435, "D155");

    draw_wires({
        output_to_c2,
        c2_to_vout,
        {{273, 170}, {319, 170}},  // non-inverting input, from the ground corner
        inverting_input,
        feedback_to_r2,
        r2_to_output_corner,
        r1_to_c1,
        c1_to_vin,
        {{263, 226}, {283, 226}},  // ground symbol
        {{266, 231}, {280, 231}},
        {{269, 236}, {277, 236}},
        triangle_input_side,
        c2_left_plate,
        c2_right_plate,
        {{273, 170}, {273, 225}},  // down to the ground symbol
        pin4_wire,
    });
    draw_common_upper_circuit();

    draw_circles({
        {{515, 147}, 3},  // Vout terminal
        {{100, 115}, 3},  // Vin terminal
        {{273, 115}, 2},  // junction: inverting input, R1, feedback
        {{425, 147}, 2},  // junction: output, C2, feedback
        {{360, 203}, 3},  // -Vee terminal
        {{360, 83}, 3},   // +Vcc terminal
    });

    // Pin 2 is the inverting input and pin 3 the non-inverting input of the
    // 8-pin single op-amp package.
    write_labels({
        {2, 44, "R2"},
        {5, 44, "+Vcc"},
        {14, 44, "-Vee"},
        {8, 58, "C2"},
        {10, 66, "Vout"},
        {8, 42, "-"},
        {11, 42, "+"},
        {6, 28, "R1"},
        {6, 18, "C1"},
        {8, 10, "Vin"},
        {10, 43, "IC1"},
        {7, 39, "2"},
        {12, 39, "3"},
        {9, 50, "6"},
        {8, 47, "7"},
        {11, 47, "4"},
    });
}

void draw_single_supply_schematic(DesignRecord& design) {
    if (wants_main_menu(design)) return;
    select_graphics_screen();
    set_pen_colour(15);
    draw_frame_and_panel(270, 450, "D180");

    draw_wires({
        output_to_c2,
        c2_to_vout,
        {{248, 170}, {319, 170}},  // non-inverting input, from R3 through the divider junction
        inverting_input,
        feedback_to_r2,
        r2_to_output_corner,
        r1_to_c1,
        c1_to_vin,
        {{188, 170}, {150, 170}},  // R3 to the divider's +Vcc terminal
        {{263, 280}, {283, 280}},  // ground symbol under R4
        {{266, 285}, {280, 285}},
        {{269, 290}, {277, 290}},
        {{350, 200}, {370, 200}},  // ground symbol under pin 4
        {{353, 205}, {367, 205}},
        {{356, 210}, {364, 210}},
        triangle_input_side,
        c2_left_plate,
        c2_right_plate,
        {{273, 170}, {273, 200}},  // divider junction down to R4
    });
    // R4, upright, from where the last wire ended down to its ground symbol.
    for (const char* stroke : {"F5", "G10", "F10", "G10", "F10", "G10", "F5", "D20"}) run_draw_string(stroke);
    draw_wires({pin4_wire});
    draw_common_upper_circuit();
    draw_polyline({{248, 170}, {243, 175}, {233, 165}, {223, 175}, {213, 165}, {203, 175}, {193, 165}, {188, 170}});  // R3

    draw_circles({
        {{515, 147}, 3},  // Vout terminal
        {{100, 115}, 3},  // Vin terminal
        {{273, 115}, 2},  // junction: inverting input, R1, feedback
        {{425, 147}, 2},  // junction: output, C2, feedback
        {{360, 83}, 3},   // +Vcc terminal of pin 7
        {{273, 170}, 2},  // junction: R3, R4, non-inverting input
        {{147, 170}, 3},  // +Vcc terminal of the bias divider
    });

    write_labels({
        {2, 44, "R2"},
        {5, 44, "+Vcc"},
        {8, 58, "C2"},
        {10, 66, "Vout"},
        {8, 42, "-"},
        {11, 42, "+"},
        {6, 28, "R1"},
        {6, 18, "C1"},
        {8, 10, "Vin"},
        {10, 28, "R3"},
        {11, 14, "+Vcc"},
        {15, 31, "R4"},
        {10, 43, "IC1"},
        {7, 39, "2"},
        {12, 39, "3"},
        {9, 50, "6"},
        {8, 47, "7"},
        {11, 47, "4"},
    });
}

}  // namespace koru
