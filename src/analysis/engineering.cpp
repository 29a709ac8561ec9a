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

// Exponent form with `digits` significant digits: "2.65e-29", "1e38".
std::string exponent_form(double value, int digits) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*e", std::max(0, digits - 1), value);
    std::string s = text;
    const std::size_t e = s.find('e');
    std::string mantissa = s.substr(0, e);
    if (mantissa.find('.') != std::string::npos) {
        while (mantissa.back() == '0') mantissa.pop_back();
        if (mantissa.back() == '.') mantissa.pop_back();
    }
    return mantissa + "e" + std::to_string(std::stoi(s.substr(e + 1)));
}

// Beyond these magnitudes fixed point runs to many zeros.
constexpr double fixed_point_largest = 1e15;
constexpr double fixed_point_smallest = 1e-9;

struct Prefix {
    int exponent;
    const char* symbol;
};
constexpr Prefix prefixes[] = {{-12, "p"}, {-9, "n"}, {-6, "µ"}, {-3, "m"}, {0, ""},
                               {3, "k"},   {6, "M"},  {9, "G"}};

}  // namespace

std::string plain(double value, int digits) {
    if (!std::isfinite(value)) return std::isnan(value) ? "not a number" : (value < 0 ? "-infinity" : "infinity");
    const double magnitude = std::fabs(value);
    if (value != 0 && (magnitude >= fixed_point_largest || magnitude < fixed_point_smallest))
        return exponent_form(value, digits);
    return significant(value, digits);
}

std::string percentage(double value_pct) {
    constexpr double resolution_pct = 0.001;
    if (std::isfinite(value_pct) && std::fabs(value_pct) < resolution_pct / 2) return "0 %";
    return plain(value_pct, 3) + " %";
}

std::string engineering(double value, std::string_view unit, int digits) {
    const std::string space_unit = unit.empty() ? std::string() : " " + std::string(unit);
    if (value == 0 || !std::isfinite(value)) return plain(value, digits) + space_unit;
    const double magnitude = std::fabs(value);
    // Below a hundredth of the smallest prefix.
    if (magnitude < 1e-14) return exponent_form(value, digits) + space_unit;
    std::size_t index = 0;
    while (index + 1 < std::size(prefixes) && magnitude >= std::pow(10.0, prefixes[index + 1].exponent)) ++index;
    // Rounding may carry the scaled value to 1000: take the next prefix then.
    for (;;) {
        const double scaled = value / std::pow(10.0, prefixes[index].exponent);
        std::string text = significant(scaled, digits);
        if (std::fabs(std::stod(text)) >= 1000) {
            if (index + 1 == std::size(prefixes)) return exponent_form(value, digits) + space_unit;
            ++index;
            continue;
        }
        const std::string suffix = prefixes[index].symbol + std::string(unit);
        return suffix.empty() ? text : text + " " + suffix;
    }
}

}  // namespace koru
