// Design calculation: the component formulas and the choice of resistor series.
#pragma once

#include "app/design_record.hpp"
#include "values/resistor_series.hpp"

namespace koru {

void compute_dual_supply_values(DesignRecord& design);
void compute_single_supply_values(DesignRecord& design);

// Exactly 1, 5 or 10 picks that series; any other tolerance the 1% series.
ResistorSeries choose_resistor_series(float tolerance_pct);

}  // namespace koru
