// Numbers in engineering units: a value with an SI prefix (p n µ m k M G)
// and a unit, "24 kΩ", "1.06 µF", "59 Hz".
#pragma once

#include <string>
#include <string_view>

namespace koru {

// The value rounded to `digits` significant digits, trailing zeros dropped,
// scaled by the SI prefix that leaves one to three digits before the point.
// "-" (hyphen-minus) for a negative value.
std::string engineering(double value, std::string_view unit, int digits = 3);

// The value alone, rounded to `digits` significant digits ("2.99", "-0.05").
std::string plain(double value, int digits = 3);

}  // namespace koru
