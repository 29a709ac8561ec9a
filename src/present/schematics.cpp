#include "present/presentation.hpp"

namespace koru {

// Filled in with the schematics.
void draw_dual_supply_schematic(DesignRecord&) {}
void draw_single_supply_schematic(DesignRecord&) {}

}  // namespace koru
