// The parameter forms: the frequency, load and tolerance form, and in its
// middle the signal and supply form of the chosen supply mode.  Every field
// is drawn, read and checked by the one field loop from its rule (see
// field_rules.hpp): the block on the grey panel, the box, the value stored at
// once and the tests run in order; a refused value is answered and asked
// again.
#include "forms/forms.hpp"

#include <vector>

#include "forms/field_rules.hpp"
#include "screen/console.hpp"
#include "screen/screen_text.hpp"

namespace koru {

namespace {

// Runs the fields in order; false as soon as the user escapes.
bool enter_form_fields(DesignRecord& design, const std::vector<FormField>& fields, SupplyMode mode) {
    for (FormField field : fields)
        if (!enter_form_field(design, field_rule(field, mode), mode)) return false;
    return true;
}

void enter_supply_levels(DesignRecord& design, SupplyMode mode) {
    take_form_step(supply_levels_opening(mode), design);
    enter_form_fields(design, supply_level_fields(), mode);
}

}  // namespace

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
    // The frequency, load and tolerance fields are the same in both modes.
    const SupplyMode mode = supply_mode == 2 ? single_supply : dual_supply;

    if (!enter_form_fields(design, frequency_fields(), mode)) return;

    if (supply_mode == 1)
        enter_dual_supply_levels(design);
    else if (supply_mode == 2)
        enter_single_supply_levels(design);
    if (wants_main_menu(design)) return;

    enter_form_fields(design, load_and_tolerance_fields(), mode);
}

void enter_dual_supply_levels(DesignRecord& design) { enter_supply_levels(design, dual_supply); }

void enter_single_supply_levels(DesignRecord& design) { enter_supply_levels(design, single_supply); }

}  // namespace koru
