// Presentation: the two schematics and the results panel.
#pragma once

#include "app/design_record.hpp"

namespace koru {

void draw_dual_supply_schematic(DesignRecord& design);
void draw_single_supply_schematic(DesignRecord& design);
void show_dual_supply_results(DesignRecord& design);
void show_single_supply_results(DesignRecord& design);

}  // namespace koru
