// Design calculation: the component formulas and the choice of resistor series.
#pragma once

#include "app/design_record.hpp"

namespace koru {

void compute_dual_supply_values(DesignRecord& design);
void compute_single_supply_values(DesignRecord& design);

}  // namespace koru
