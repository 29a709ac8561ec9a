// The nearest standard value: a scan of a table of ascending values for the
// first one above the target, then the nearer of it and the one before it.
#include "values/standard_values.hpp"

#include <cfloat>
#include <cmath>
#include <string>

#include "screen/console.hpp"
#include "screen/record_file.hpp"

namespace koru {
namespace {

constexpr int table_file_number = 1;

// A table value rounded to single precision, as IEEE conversion does it
// (too large a magnitude becomes an infinity).
float to_single(double value) {
    constexpr double overflow_bound = 0x1.ffffffp+127;  // midway above FLT_MAX
    if (std::fabs(value) >= overflow_bound) return std::signbit(value) ? -INFINITY : INFINITY;
    if (std::fabs(value) > FLT_MAX) return std::signbit(value) ? -FLT_MAX : FLT_MAX;
    return static_cast<float>(value);
}

float single_value_of_record(int file_number, long record_number) {
    double value = 0;
    read_record(file_number, static_cast<double>(record_number), value);
    return to_single(value);
}

[[noreturn]] void unusable_table(int file_number, std::string_view what) {
    std::string message = std::string(what) + record_file_name(file_number);
    close_all_record_files();
    fatal_error(message);
}

}  // namespace

const char* resistor_table_file(ResistorSeries series) {
    switch (series) {
        case ResistorSeries::percent_5: return resistor_table_5_percent;
        case ResistorSeries::percent_10: return resistor_table_10_percent;
        case ResistorSeries::percent_1: break;
    }
    return resistor_table_1_percent;
}

float nearest_standard_value(int file_number, float target) {
    long count = count_records(file_number);
    if (count < 1) unusable_table(file_number, "Missing, empty or short table ");

    // Scan from record 1 for the first value above the target; the scan ends
    // at the table's last whole record.
    long upper_record = 0;
    float upper = 0;
    float last = 0;
    for (long n = 1; n <= count; ++n) {
        float value = single_value_of_record(file_number, n);
        if (value > target) {
            upper_record = n;
            upper = value;
            break;
        }
        last = value;
    }

    float chosen;
    if (upper_record == 0) {
        chosen = last;  // no value above the target: the largest there is
    } else if (upper_record == 1) {
        chosen = upper;  // below the first value: the smallest there is
    } else {
        float lower = single_value_of_record(file_number, upper_record - 1);
        float up_distance = static_cast<float>(upper - target);
        float low_distance = static_cast<float>(target - lower);
        chosen = up_distance >= low_distance ? lower : upper;
    }
    if (!(chosen > 0) || std::isinf(chosen)) unusable_table(file_number, "Bad value in table ");
    return chosen;
}

void select_standard_resistors(ResistorSeries series, SupplyMode mode, DesignRecord& design) {
    if (wants_main_menu(design)) return;
    open_record_file(resistor_table_file(series), table_file_number, resistor_record_length);
    design.r1_std = nearest_standard_value(table_file_number, design.r1);
    design.r2_std = nearest_standard_value(table_file_number, design.r2);
    if (mode == single_supply) design.r_bias_std = nearest_standard_value(table_file_number, design.r_bias);
    close_record_file(table_file_number);
}

void select_standard_capacitors(DesignRecord& design) {
    if (wants_main_menu(design)) return;
    open_record_file(capacitor_table, table_file_number, capacitor_record_length);
    design.c1_std = nearest_standard_value(table_file_number, design.c1);
    design.c2_std = nearest_standard_value(table_file_number, design.c2);
    close_record_file(table_file_number);
}

}  // namespace koru
