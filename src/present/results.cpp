// The results panel: the chosen standard values in engineering units, the
// op-amp type, the signal levels, the supply and the gain, written in yellow
// into the panel box the schematic left, then a wait for Enter.
#include <string>
#include <utility>

#include "present/presentation.hpp"
#include "screen/console.hpp"

namespace koru {
namespace {

constexpr int panel_colour = 14;  // yellow
constexpr std::uint8_t ohm_sign = 234;

const char* const header_text = "                   KORU - CAPACITOR-COUPLED INVERTING OP-AMP";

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

// The rows of the panel, each a label at column 3 and a value part written
// item after item from its column, all in yellow.
struct Panel {
    Drawing d;

    void add(int row, int column, std::string text, Ending ending) {
        d.push_back(text_item(Part::panel_text, row, column, std::move(text), ending, panel_colour));
    }
    void add_number(int row, int column, float value, Ending ending) {
        d.push_back(number_item(Part::panel_text, row, column, value, ending, panel_colour));
    }
    void label(int row, const char* text) { add(row, 3, text, line_end); }

    void resistor_row(int row, const char* name, Shown shown) {
        label(row, name);
        add_number(row, 12, shown.value, stay);
        if (*shown.unit != '\0') add(row, 0, shown.unit, stay);
        add(row, 0, repeat_char(1, ohm_sign), line_end);
    }
    void value_row(int row, const char* name, float value, const char* unit) {
        label(row, name);
        add_number(row, 12, value, stay);
        add(row, 0, unit, line_end);
    }
    void op_amp_row(int row) {
        label(row, "IC1");
        add(row, 13, "NE531N", line_end);
    }
    void gain_row(int row, float gain) {
        label(row, "Gain");
        add_number(row, 12, gain, line_end);
    }
    void header() {
        std::string line = header_text;
        line.resize(text_columns, ' ');
        add(1, 1, line, line_end);
    }
    void prompt(const char* text) {
        d.push_back(text_item(Part::prompt, 30, 20, text, line_end, panel_colour));
    }
};

// Draws the panel and waits at its prompt for Enter.
void show_panel(const Drawing& panel) {
    draw_on_graphics_screen(panel);
    const Item& prompt = panel.back();
    move_cursor(prompt.row, prompt.column);
    read_line(prompt.text);
}

}  // namespace

Drawing describe_dual_supply_results(DesignRecord& design) {
    Panel p;
    p.header();
    p.resistor_row(19, "R1", apply_resistor_rule(design.r1_std));
    p.resistor_row(20, "R2", apply_resistor_rule(design.r2_std));
    Shown c1 = apply_capacitor_rule(design.c1_std);
    p.value_row(21, "C1", c1.value, c1.unit);
    Shown c2 = apply_capacitor_rule(design.c2_std);
    p.value_row(22, "C2", c2.value, c2.unit);
    p.op_amp_row(23);
    p.value_row(24, "Vout", design.vout_pp, "Vpk-pk");
    p.value_row(25, "Vin", design.vin_pp, "Vpk-pk");
    p.label(26, "Vcc/ee");
    p.add(26, 11, "+-", stay);
    p.add_number(26, 0, design.vcc, stay);
    p.add(26, 0, "Volts", line_end);
    p.gain_row(27, design.gain);
    p.prompt("Press <ENTER> to return to MAIN MENU.");
    return p.d;
}

Drawing describe_single_supply_results(DesignRecord& design) {
    Panel p;
    p.header();
    p.resistor_row(18, "R1", apply_resistor_rule(design.r1_std));
    p.resistor_row(19, "R2", apply_resistor_rule(design.r2_std));
    Shown bias = apply_resistor_rule(design.r_bias_std);  // R3 and R4 are the same value
    p.resistor_row(20, "R3", bias);
    p.resistor_row(21, "R4", bias);
    Shown c1 = apply_capacitor_rule(design.c1_std);
    p.value_row(22, "C1", c1.value, c1.unit);
    Shown c2 = apply_capacitor_rule(design.c2_std);
    p.value_row(23, "C2", c2.value, c2.unit);
    p.op_amp_row(24);
    p.value_row(25, "Vout", design.vout_pp, "volts");
    p.value_row(26, "Vin", design.vin_pp, "Vpk-pk");
    p.value_row(27, "Vcc", design.vcc, "Volts");
    p.gain_row(28, design.gain);
    p.prompt("Press <ENTER> to return to the MAIN MENU.");
    return p.d;
}

void show_dual_supply_results(DesignRecord& design) {
    if (wants_main_menu(design)) return;
    show_panel(describe_dual_supply_results(design));
}

void show_single_supply_results(DesignRecord& design) {
    if (wants_main_menu(design)) return;
    show_panel(describe_single_supply_results(design));
}

}  // namespace koru
