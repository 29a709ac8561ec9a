// The parameter forms: the frequency, load and tolerance form, and in its
// middle the signal and supply form of the chosen supply mode.  Every field
// draws its block on the grey panel, reads its box, stores the value at once
// and runs its tests in order; a refused value is answered and asked again.
#include "forms/forms.hpp"

#include "screen/screen_text.hpp"
#include "design/swing_limit.hpp"
#include "forms/entry_field.hpp"
#include "screen/console.hpp"

namespace koru {

namespace {

const std::string blank_row = panel_row("");

// The largest supply voltage either supply mode allows.
constexpr float vcc_max = 22.0f;

// ---------------------------------------------------------------- frequencies

void enter_lowest_frequency(DesignRecord& design) {
    for (;;) {
        set_colours(0, 7);
        write_block_row(4, blank_row);
        write_block_row(5, panel_row(" Lowest expected frequency of input signal (in hertz)="));
        write_block_row(6, panel_row(" On <ENTER> or 0 computer defaults to 60."));
        write_block_row(7, blank_row);
        if (!store_field_entry(design, design.f_low, read_entry_field(5, 63, 9))) return;

        const float v = design.f_low;
        if (v < 0) {
            show_entry_error(6, panel_row(" Frequency must be positive."), RetryPrompt::f);
            continue;
        }
        if (v == 0) {
            // Nothing typed: the default, written into the box.
            design.f_low = 60;
            move_cursor(5, 64);
            set_colours(15, 1);
            write_text("60", line_end);
            return;
        }
        if (v < 60) {
            // Below the lowest frequency the design handles: the box keeps
            // what was typed.
            design.f_low = 60;
            return;
        }
        if (v > 64000000.0f) {
            show_entry_error(6, panel_row(" That frequency is inpractical for this design."), RetryPrompt::c);
            continue;
        }
        return;
    }
}

void enter_highest_frequency(DesignRecord& design) {
    for (;;) {
        set_colours(0, 7);
        write_block_row(8, panel_row(" Highest expected frequency of input signal(in hertz)="));
        write_block_row(9, blank_row);
        if (!store_field_entry(design, design.f_high, read_entry_field(8, 62, 10))) return;

        const float v = design.f_high;
        if (v < 0) {
            show_entry_error(8, panel_row(" Frequency must be positive."), RetryPrompt::f);
            continue;
        }
        if (design.f_low > v) {
            show_entry_error(8, panel_row(" Must be greater then or equal to lowest expected frequency."),
                             RetryPrompt::f);
            continue;
        }
        if (v > 112000000.0f) {
            show_entry_error(8, panel_row(" That frequency is inpractical for this design."), RetryPrompt::c);
            continue;
        }
        look_up_swing_limit(design);
        return;
    }
}

// ---------------------------------------------------------------- load and tolerance

void enter_load(DesignRecord& design) {
    for (;;) {
        set_colours(0, 7);
        write_block_row(19, panel_row(" The load (in ohms)="));
        write_block_row(20, blank_row);
        if (!store_field_entry(design, design.r_load, read_entry_field(19, 29, 12))) return;

        const float v = design.r_load;
        if (v < 0) {
            show_entry_error(19, padded(" The load must be a positive value.", 42), RetryPrompt::b);
            continue;
        }
        if (v == 0) {
            show_entry_error(19, padded(" The load can't be 0.", 41), RetryPrompt::b);
            continue;
        }
        return;
    }
}

// Any value is taken as typed; the calculation maps it to a resistor series.
// The box colours stay in force after the input.
void enter_tolerance(DesignRecord& design) {
    write_block_row(21, panel_row(" Resistor tolerance (1, 5, or 10)="));
    write_block_row(22, panel_row(" On <ENTER> computer defualts to 1%."));
    store_field_entry(design, design.tolerance_pct, read_entry_field(21, 43, 4, AfterInput::box_colours));
}

// ---------------------------------------------------------------- signal levels

// The input level; only a dual supply bounds it above.
void enter_input_signal(DesignRecord& design, bool bounded) {
    for (;;) {
        write_block_row(10, panel_row(" Maximum magnitude of input signal (pk-pk volts)="));
        write_block_row(11, blank_row);
        if (!store_field_entry(design, design.vin_pp, read_entry_field(10, 59, 9))) return;

        const float v = design.vin_pp;
        if (v < 0) {
            show_entry_error(10, padded(" The input signal must be a positive value.", 61), RetryPrompt::b);
            continue;
        }
        if (v == 0) {
            show_entry_error(10, padded(" The input signal can not be 0.", 61), RetryPrompt::a);
            continue;
        }
        if (bounded && v > 42.0f) {
            show_entry_error(10, padded(" Input can not be greater then 42 volts pk-pk.", 61), RetryPrompt::a);
            continue;
        }
        return;
    }
}

// The output block: label, the line naming the maximum, a blank row.  The
// dual-supply form writes its label over a blank panel row.
enum class OutputLabel { padded_row, over_blank_row };

void draw_output_block(const DesignRecord& design, OutputLabel label) {
    constexpr std::string_view output_label = " Desired magnitude of output signal (pk-pk volts)=";
    if (label == OutputLabel::over_blank_row) {
        write_block_row(12, blank_row);
        write_block_row(12, output_label);
    } else {
        write_block_row(12, panel_row(output_label));
    }
    write_block_row(13, blank_row);
    move_cursor(13, 8);
    write_text(" Maximum possible is", stay);
    write_number(design.vout_max_pp, stay);
    write_text("volts pk-pk.", line_end);
    write_block_row(14, blank_row);
}

// The supply block: label, the range line from vcc_min, the note, a blank row.
void draw_supply_block(float vcc_min, std::size_t range_end_width, std::string_view note) {
    write_block_row(15, panel_row(" Vcc (positive supply rail in volts)="));
    write_block_row(16, blank_row);
    move_cursor(16, 8);
    write_text(" Select from", stay);
    write_number(vcc_min, stay);
    write_text(padded("to 22 volts.", range_end_width), line_end);
    write_block_row(17, panel_row(note));
    write_block_row(18, blank_row);
}

}  // namespace

// ---------------------------------------------------------------- the form

void enter_design_parameters(DesignRecord& design) {
    set_colours(0, 3);
    clear_screen();
    set_colours(15, 1);
    write_line_at(2, 1, padded("                   KORU - CAPACITOR-COUPLED INVERTING OP-AMP", 80));
    // The footer's line end scrolls the header up to row 1.
    write_line_at(25, 1, padded("       Provide the required parameters then <ENTER>;     <M> for MAIN MENU", 80));

    const double supply_mode = numeric_value(design.menu_text);
    if (supply_mode == 1)
        write_block_row(3, panel_row("                           DUAL SUPPLY"));
    else if (supply_mode == 2)
        write_block_row(3, panel_row("                          SINGLE SUPPLY"));

    enter_lowest_frequency(design);
    if (wants_main_menu(design)) return;
    enter_highest_frequency(design);
    if (wants_main_menu(design)) return;

    if (supply_mode == 1)
        enter_dual_supply_levels(design);
    else if (supply_mode == 2)
        enter_single_supply_levels(design);
    if (wants_main_menu(design)) return;

    enter_load(design);
    if (wants_main_menu(design)) return;
    enter_tolerance(design);
}

void enter_dual_supply_levels(DesignRecord& design) {
    enter_input_signal(design, true);
    if (wants_main_menu(design)) return;

    for (;;) {
        draw_output_block(design, OutputLabel::over_blank_row);
        if (!store_field_entry(design, design.vout_pp, read_entry_field(12, 59, 9))) return;

        const float v = design.vout_pp;
        if (v < 0) {
            show_entry_error(12, padded(" The output signal must be a positive value.", 62), RetryPrompt::d);
            continue;
        }
        if (v == 0) {
            show_entry_error(12, padded(" The output signal can not be 0.", 62), RetryPrompt::c);
            continue;
        }
        if (v == design.vin_pp) {
            show_entry_error(12, padded(" Use a voltage follower if you want a gain of 1.", 62), RetryPrompt::b);
            continue;
        }
        if (v > design.vout_max_pp) {
            show_entry_error(12, " Highest expected frequency limits output to", design.vout_max_pp,
                             "volts pk-pk.   ", RetryPrompt::e);
            continue;
        }
        break;
    }

    // Each rail must stand a volt clear of the output's peak, and 5 V at least.
    const double vout = design.vout_pp;
    const float vcc_min = static_cast<float>(vout > 8 ? vout / 2 + 1 : 5.0);

    for (;;) {
        draw_supply_block(vcc_min, 46, " -Vee assummed to be same value but opposite polarity.");
        if (!store_field_entry(design, design.vcc, read_entry_field(15, 46, 5))) return;

        const float v = design.vcc;
        if (v < 0) {
            show_entry_error(15, padded(" You must enter a positive value.", 56), RetryPrompt::a);
            continue;
        }
        if (v < vcc_min) {
            show_entry_error(15, " Supply voltage can not be less then", vcc_min, "volts.", RetryPrompt::a);
            continue;
        }
        if (v > vcc_max) {
            show_entry_error(15, padded(" Supply voltage should not more then 22 volts.", 55), RetryPrompt::a);
            continue;
        }
        return;
    }
}

void enter_single_supply_levels(DesignRecord& design) {
    // With the op-amp biased at Vcc/2 the output swings over half the range.
    design.vout_max_pp = static_cast<float>(static_cast<double>(design.vout_max_pp) / 2);

    enter_input_signal(design, false);
    if (wants_main_menu(design)) return;

    for (;;) {
        draw_output_block(design, OutputLabel::padded_row);
        if (!store_field_entry(design, design.vout_pp, read_entry_field(12, 59, 9))) return;

        const float v = design.vout_pp;
        if (v < 0) {
            show_entry_error(13, padded(" The output signal must be a positive value.", 62), RetryPrompt::b);
            continue;
        }
        if (v == 0) {
            show_entry_error(13, padded(" The output signal can not be 0.", 62), RetryPrompt::a);
            continue;
        }
        if (v == design.vin_pp) {
            show_entry_error(13, padded(" Use a voltage follower if you want a gain of 1.", 62), RetryPrompt::b);
            continue;
        }
        if (v > design.vout_max_pp) {
            show_entry_error(12, " Highest expected frequency limits output to", design.vout_max_pp,
                             "volts pk-pk  ", RetryPrompt::g);
            continue;
        }
        break;
    }

    // The rail must stand a volt clear of the whole output swing, 5 V at least.
    const double vout = design.vout_pp;
    const float vcc_min = static_cast<float>(vout > 4 ? vout + 1 : 5.0);

    for (;;) {
        draw_supply_block(vcc_min, 24, " Reference voltage will be Vcc/2.");
        if (!store_field_entry(design, design.vcc, read_entry_field(15, 46, 5))) return;

        const float v = design.vcc;
        if (v < 0) {
            show_entry_error(15, padded(" You must enter a positive value.", 56), RetryPrompt::a);
            continue;
        }
        if (v < vcc_min) {
            show_entry_error(15, " Supply voltage can not be less then", vcc_min, padded("volts.", 17),
                             RetryPrompt::a);
            continue;
        }
        if (v > vcc_max) {
            show_entry_error(15, padded(" Supply voltage can not be more then 22 volts.", 55), RetryPrompt::a);
            continue;
        }
        return;
    }
}

}  // namespace koru
