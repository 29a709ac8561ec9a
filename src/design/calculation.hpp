// Design calculation: the component formulas and the choice of resistor series.
#pragma once

#include "app/design_record.hpp"

namespace koru {

// The resistor table a design uses: the 1%, 5% or 10% series.
enum class ResistorSeries { percent_1, percent_5, percent_10 };

void compute_dual_supply_values(DesignRecord& design);
void compute_single_supply_values(DesignRecord& design);

// Exactly 1, 5 or 10 picks that series; any other tolerance the 1% series.
ResistorSeries choose_resistor_series(float tolerance_pct);

}  // namespace koru
