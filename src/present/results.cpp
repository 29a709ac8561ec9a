// The results panel: the chosen standard values in engineering units, the
// op-amp type, the signal levels, the supply and the gain, written in yellow
// into the panel box the schematic left, then a wait for Enter.
#include <string>

#include "present/presentation.hpp"
#include "screen/console.hpp"

namespace koru {
namespace {

constexpr int panel_colour = 14;  // yellow
constexpr std::uint8_t ohm_sign = 234;

const char* const header = "                   KORU - CAPACITOR-COUPLED INVERTING OP-AMP";

// A value scaled for display, and the letter or unit text that follows it.
struct Shown {
    float value;
    const char* unit;
};

// The product is formed in double precision from the single-precision value
// and factor, and rounded once to single precision.
float scaled(float value, double factor) { return static_cast<float>(static_cast<double>(value) * factor); }

// Ohms below 999 and from 22.1 megohms up are shown unscaled; kilo-ohms
// from 999 to 999 999, megohms above that.
Shown apply_resistor_rule(float& ohms) {
    constexpr float lowest_kilo = 999.0f;
    constexpr float highest_kilo = 999999.0f;
    constexpr float lowest_plain = 22100000.0f;
    constexpr float kilo = 0.001f;  // lies slightly above 0.001
    constexpr float mega = 0.000001f;
    const char* letter = "";
    if (ohms < lowest_kilo) {
        letter = "";
    } else if (ohms <= highest_kilo) {
        ohms = scaled(ohms, kilo);
        letter = "K";
    } else if (ohms < lowest_plain) {
        ohms = scaled(ohms, mega);
        letter = "M";
    }
    return {ohms, letter};
}

// Picofarads up to 9 nF, microfarads up to 0.01 F, farads above.
Shown apply_capacitor_rule(float& farads) {
    constexpr float highest_pico = 0.000000009f;
    constexpr float highest_micro = 0.01f;
    const char* unit = "farads";
    if (farads <= highest_pico) {
        farads = scaled(farads, 1e12);
        unit = "pf";
    } else if (farads <= highest_micro) {
        farads = scaled(farads, 1e6);
        unit = "uf";
    }
    return {farads, unit};
}

void write_label(int row, const char* label) {
    move_cursor(row, 3);
    write_text(label, line_end);
}

void write_resistor_row(int row, const char* label, Shown shown) {
    write_label(row, label);
    move_cursor(row, 12);
    write_number(shown.value, stay);
    if (*shown.unit != '\0') write_text(shown.unit, stay);
    write_text(repeat_char(1, ohm_sign), line_end);
}

void write_value_row(int row, const char* label, float value, const char* unit) {
    write_label(row, label);
    move_cursor(row, 12);
    write_number(value, stay);
    write_text(unit, line_end);
}

void write_op_amp_row(int row) {
    write_label(row, "IC1");
    move_cursor(row, 13);
    write_text("NE531N", line_end);
}

void write_gain_row(int row, float gain) {
    write_label(row, "Gain");
    move_cursor(row, 12);
    write_number(gain, line_end);
}

void write_header() {
    std::string line = header;
    line.resize(text_columns, ' ');
    move_cursor(1, 1);
    write_text(line, line_end);
}

}  // namespace

void show_dual_supply_results(DesignRecord& design) {
    if (wants_main_menu(design)) return;
    set_pen_colour(panel_colour);
    write_header();

    write_resistor_row(19, "R1", apply_resistor_rule(design.r1_std));
    write_resistor_row(20, "R2", apply_resistor_rule(design.r2_std));
    Shown c1 = apply_capacitor_rule(design.c1_std);
    write_value_row(21, "C1", c1.value, c1.unit);
    Shown c2 = apply_capacitor_rule(design.c2_std);
    write_value_row(22, "C2", c2.value, c2.unit);
    write_op_amp_row(23);
    write_value_row(24, "Vout", design.vout_pp, "Vpk-pk");
    write_value_row(25, "Vin", design.vin_pp, "Vpk-pk");
    write_label(26, "Vcc/ee");
    move_cursor(26, 11);
    write_text("+-", stay);
    write_number(design.vcc, stay);
    write_text("Volts", line_end);
    write_gain_row(27, design.gain);

    move_cursor(30, 20);
    read_line("Press <ENTER> to return to MAIN MENU.");
}

void show_single_supply_results(DesignRecord& design) {
    if (wants_main_menu(design)) return;
    set_pen_colour(panel_colour);
    write_header();

    write_resistor_row(18, "R1", apply_resistor_rule(design.r1_std));
    write_resistor_row(19, "R2", apply_resistor_rule(design.r2_std));
    Shown bias = apply_resistor_rule(design.r_bias_std);  // R3 and R4 are the same value
    write_resistor_row(20, "R3", bias);
    write_resistor_row(21, "R4", bias);
    Shown c1 = apply_capacitor_rule(design.c1_std);
    write_value_row(22, "C1", c1.value, c1.unit);
    Shown c2 = apply_capacitor_rule(design.c2_std);
    write_value_row(23, "C2", c2.value, c2.unit);
    write_op_amp_row(24);
    write_value_row(25, "Vout", design.vout_pp, "volts");
    write_value_row(26, "Vin", design.vin_pp, "Vpk-pk");
    write_value_row(27, "Vcc", design.vcc, "Volts");
    write_gain_row(28, design.gain);

    move_cursor(30, 20);
    read_line("Press <ENTER> to return to the MAIN MENU.");
}

}  // namespace koru
