// The schematics of the two amplifiers on the graphics screen: a blue frame,
// the circuit in white lines, circles and labels, and an empty black panel
// box at the lower left for the results.  The drawings are fixed; no value
// of the design changes them.
#include <initializer_list>

#include "present/presentation.hpp"
#include "screen/console.hpp"

namespace koru {
namespace {

struct Wire {
    Point from, to;
};

struct Label {
    int row, column;
    const char* text;
};

void add_wires(Drawing& d, std::initializer_list<Wire> wires) {
    for (const Wire& w : wires) d.push_back(line_item(Part::wire, w.from, w.to));
}

void add_labels(Drawing& d, std::initializer_list<Label> labels) {
    for (const Label& l : labels) d.push_back(text_item(Part::label, l.row, l.column, l.text, line_end));
}

// A ground symbol: three lines, 20, 14 and 8 pixels long, 5 apart, centred
// on x, the longest at y.
void add_ground(Drawing& d, int x, int y, const char* symbol) {
    for (int k = 0; k < 3; ++k) {
        int half = 10 - 3 * k;
        d.push_back(line_item(Part::ground, {x - half, y + 5 * k}, {x + half, y + 5 * k}, symbol));
    }
}

// The frame filling the screen between the header and prompt rows, blue
// inside, and the black panel box with its divider at x = 70.
void add_frame_and_panel(Drawing& d, int panel_top, int panel_bottom, const char* divider) {
    d.push_back(box_item(Part::frame, {1, 17}, {638, 463}));
    d.push_back(fill_item(Part::frame, {2, 18}, 1, 15));
    d.push_back(box_item(Part::panel, {8, panel_top}, {190, panel_bottom}));
    d.push_back(fill_item(Part::panel, {9, panel_top + 1}, 0, 15));
    d.push_back(point_item(Part::panel, {70, panel_top}));
    d.push_back(draw_string_item(Part::panel, divider));
}

// The wires both circuits share, by their place in the dual-supply drawing.
const Wire output_to_c2 = {{390, 147}, {460, 147}};
const Wire c2_to_vout = {{465, 147}, {512, 147}};
const Wire inverting_input = {{248, 115}, {319, 115}};
const Wire feedback_to_r2 = {{273, 50}, {322, 50}};
const Wire r2_to_output_corner = {{383, 50}, {425, 50}};
const Wire r1_to_c1 = {{188, 115}, {148, 115}};
const Wire c1_to_vin = {{143, 115}, {103, 115}};
const Wire pin4_wire = {{360, 166}, {360, 200}};

// The triangle's input side and C2's plates.
void add_triangle_side_and_c2(Drawing& d) {
    d.push_back(line_item(Part::op_amp, {319, 95}, {319, 190}, "IC1"));
    d.push_back(line_item(Part::capacitor, {460, 137}, {460, 157}, "C2"));
    d.push_back(line_item(Part::capacitor, {465, 137}, {465, 157}, "C2"));
}

// Pin 7 wire, feedback verticals, C1 plates, triangle edges, R2 and R1.
void add_common_upper_circuit(Drawing& d) {
    add_wires(d, {
        {{360, 85}, {360, 124}},  // pin 7 wire up to the +Vcc terminal
        {{273, 50}, {273, 115}},  // feedback, down to the inverting-input junction
        {{425, 147}, {425, 50}},  // feedback, up from the output junction
    });
    d.push_back(line_item(Part::capacitor, {148, 105}, {148, 125}, "C1"));  // right plate
    d.push_back(line_item(Part::capacitor, {143, 105}, {143, 125}, "C1"));  // left plate
    d.push_back(line_item(Part::op_amp, {319, 95}, {390, 147}, "IC1"));     // upper edge
    d.push_back(line_item(Part::op_amp, {319, 190}, {390, 147}, "IC1"));    // lower edge
    d.push_back(polyline_item(
        Part::resistor, {{323, 50}, {328, 45}, {338, 55}, {348, 45}, {358, 55}, {368, 45}, {378, 55}, {383, 50}}, "R2"));
    d.push_back(polyline_item(
        Part::resistor, {{248, 115}, {243, 120}, {233, 110}, {223, 120}, {213, 110}, {203, 120}, {193, 110}, {188, 115}},
        "R1"));
}

void add_circle(Drawing& d, Part part, Point centre, double radius) { d.push_back(circle_item(part, centre, radius)); }

}  // namespace

Drawing describe_dual_supply_schematic() {
    Drawing d;
    add_frame_and_panel(d, 280, 435, "D155");

    add_wires(d, {
        output_to_c2,
        c2_to_vout,
        {{273, 170}, {319, 170}},  // non-inverting input, from the ground corner
        inverting_input,
        feedback_to_r2,
        r2_to_output_corner,
        r1_to_c1,
        c1_to_vin,
    });
    add_ground(d, 273, 226, "ground");
    add_triangle_side_and_c2(d);
    add_wires(d, {
        {{273, 170}, {273, 225}},  // down to the ground symbol
        pin4_wire,
    });
    add_common_upper_circuit(d);

    add_circle(d, Part::terminal, {515, 147}, 3);  // Vout
    add_circle(d, Part::terminal, {100, 115}, 3);  // Vin
    add_circle(d, Part::junction, {273, 115}, 2);  // inverting input, R1, feedback
    add_circle(d, Part::junction, {425, 147}, 2);  // output, C2, feedback
    add_circle(d, Part::terminal, {360, 203}, 3);  // -Vee
    add_circle(d, Part::terminal, {360, 83}, 3);   // +Vcc

    // Pin 2 is the inverting input and pin 3 the non-inverting input of the
    // 8-pin single op-amp package.
    add_labels(d, {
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
    return d;
}

Drawing describe_single_supply_schematic() {
    Drawing d;
    add_frame_and_panel(d, 270, 450, "D180");

    add_wires(d, {
        output_to_c2,
        c2_to_vout,
        {{248, 170}, {319, 170}},  // non-inverting input, from R3 through the divider junction
        inverting_input,
        feedback_to_r2,
        r2_to_output_corner,
        r1_to_c1,
        c1_to_vin,
        {{188, 170}, {150, 170}},  // R3 to the divider's +Vcc terminal
    });
    add_ground(d, 273, 280, "ground at R4");
    add_ground(d, 360, 200, "ground at pin 4");
    add_triangle_side_and_c2(d);
    add_wires(d, {{{273, 170}, {273, 200}}});  // divider junction down to R4
    // R4, upright, from where the last wire ended, then down to its ground.
    for (const char* stroke : {"F5", "G10", "F10", "G10", "F10", "G10", "F5"})
        d.push_back(draw_string_item(Part::resistor, stroke, "R4"));
    d.push_back(draw_string_item(Part::wire, "D20"));
    add_wires(d, {pin4_wire});
    add_common_upper_circuit(d);
    d.push_back(polyline_item(
        Part::resistor, {{248, 170}, {243, 175}, {233, 165}, {223, 175}, {213, 165}, {203, 175}, {193, 165}, {188, 170}},
        "R3"));

    add_circle(d, Part::terminal, {515, 147}, 3);  // Vout
    add_circle(d, Part::terminal, {100, 115}, 3);  // Vin
    add_circle(d, Part::junction, {273, 115}, 2);  // inverting input, R1, feedback
    add_circle(d, Part::junction, {425, 147}, 2);  // output, C2, feedback
    add_circle(d, Part::terminal, {360, 83}, 3);   // +Vcc of pin 7
    add_circle(d, Part::junction, {273, 170}, 2);  // R3, R4, non-inverting input
    add_circle(d, Part::terminal, {147, 170}, 3);  // +Vcc of the bias divider

    add_labels(d, {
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
    return d;
}

void draw_dual_supply_schematic(DesignRecord& design) {
    if (wants_main_menu(design)) return;
    select_graphics_screen();
    draw_on_graphics_screen(describe_dual_supply_schematic());
}

void draw_single_supply_schematic(DesignRecord& design) {
    if (wants_main_menu(design)) return;
    select_graphics_screen();
    draw_on_graphics_screen(describe_single_supply_schematic());
}

}  // namespace koru
