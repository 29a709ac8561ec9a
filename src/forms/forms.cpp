#include "forms/forms.hpp"

namespace koru {

// Filled in with the parameter forms.
void enter_design_parameters(DesignRecord&) {}
void enter_dual_supply_levels(DesignRecord&) {}
void enter_single_supply_levels(DesignRecord&) {}

}  // namespace koru
