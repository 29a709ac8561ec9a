#include "design/calculation.hpp"

namespace koru {

// Filled in with the component formulas.
void compute_dual_supply_values(DesignRecord&) {}
void compute_single_supply_values(DesignRecord&) {}

}  // namespace koru
