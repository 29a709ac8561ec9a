#include "present/presentation.hpp"

namespace koru {

// Filled in with the results panel.
void show_dual_supply_results(DesignRecord&) {}
void show_single_supply_results(DesignRecord&) {}

}  // namespace koru
