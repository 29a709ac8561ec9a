// The output swing limit: the largest output, in volts peak-to-peak, that the
// amplifier's op-amp can deliver at the highest expected signal frequency.
#pragma once

#include "app/design_record.hpp"

namespace koru {

// Sets vout_max_pp from f_high: the limit of the first band whose upper bound
// is at or above f_high.  Above the last band vout_max_pp is left as it was.
void look_up_swing_limit(DesignRecord& design);

}  // namespace koru
