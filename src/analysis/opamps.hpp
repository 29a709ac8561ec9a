// The op-amps koru knows: a small table of datasheet figures, each with the
// place it comes from or the reason it is not known.
#pragma once

#include <string_view>

#include "analysis/stage.hpp"

namespace koru {

// The op-amp every design uses, the one the results panel names.
OpAmp design_opamp();

// A figure the user gives on the command line replaces the table's.
void supply_figure(OpAmpFigure& figure, double value, std::string_view option);

}  // namespace koru
