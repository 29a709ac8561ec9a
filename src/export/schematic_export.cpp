#include "export/schematic_export.hpp"

#include "drawing/svg.hpp"
#include "present/presentation.hpp"

namespace koru {

Drawing schematic_drawing(const DesignRecord& computed_design) {
    DesignRecord design = computed_design;
    bool single = design.menu_choice == static_cast<double>(single_supply);
    Drawing drawing = single ? describe_single_supply_schematic() : describe_dual_supply_schematic();
    Drawing panel = single ? describe_single_supply_results(design) : describe_dual_supply_results(design);
    drawing.insert(drawing.end(), panel.begin(), panel.end());
    return drawing;
}

std::string schematic_svg(const DesignRecord& computed_design) {
    const char* title = computed_design.menu_choice == static_cast<double>(single_supply)
                            ? "KORU - CAPACITOR-COUPLED INVERTING OP-AMP, single supply"
                            : "KORU - CAPACITOR-COUPLED INVERTING OP-AMP, dual supply";
    return svg_of(schematic_drawing(computed_design), title);
}

std::string schematic_text(const DesignRecord& computed_design, CharSet set) {
    return picture_lines(character_picture(schematic_drawing(computed_design), set));
}

}  // namespace koru
