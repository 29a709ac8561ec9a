#include "analysis/engineering.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

namespace koru {
namespace {

// Fixed-point text of `value` with `digits` significant digits, trailing
// zeros and a trailing point removed.
std::string significant(double value, int digits) {
    if (value == 0) return "0";
    const int magnitude = static_cast<int>(std::floor(std::log10(std::fabs(value))));
    const int decimals = std::max(0, digits - 1 - magnitude);
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string s = text;
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    if (s == "-0") s = "0";
    return s;
}

struct Prefix {
    int exponent;
    const char* symbol;
};
constexpr Prefix prefixes[] = {{-12, "p"}, {-9, "n"}, {-6, "µ"}, {-3, "m"}, {0, ""},
                               {3, "k"},   {6, "M"},  {9, "G"}};

}  // namespace

std::string plain(double value, int digits) {
    if (!std::isfinite(value)) return std::isnan(value) ? "not a number" : (value < 0 ? "-infinity" : "infinity");
    return significant(value, digits);
}

std::string engineering(double value, std::string_view unit, int digits) {
    const std::string space_unit = unit.empty() ? std::string() : " " + std::string(unit);
    if (value == 0 || !std::isfinite(value)) return plain(value, digits) + space_unit;
    const double magnitude = std::fabs(value);
    std::size_t index = 0;
    while (index + 1 < std::size(prefixes) && magnitude >= std::pow(10.0, prefixes[index + 1].exponent)) ++index;
    // Rounding may carry the scaled value to 1000: take the next prefix then.
    for (;;) {
        const double scaled = value / std::pow(10.0, prefixes[index].exponent);
        std::string text = significant(scaled, digits);
        if (std::fabs(std::stod(text)) >= 1000 && index + 1 < std::size(prefixes)) {
            ++index;
            continue;
        }
        const std::string suffix = prefixes[index].symbol + std::string(unit);
        return suffix.empty() ? text : text + " " + suffix;
    }
}

}  // namespace koru
