#include "batch/report.hpp"

#include <charconv>
#include <cstdlib>
#include <sstream>

#include "analysis/engineering.hpp"
#include "batch/extras.hpp"

namespace koru {
namespace {

using json = nlohmann::ordered_json;

// A value the design record holds in single precision, written as the
// shortest decimal that reads back as the same single: 2.7e-07, not the
// 2.700000040108806e-07 of its double.
json single(float value) {
    char text[32];
    auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    *end = '\0';
    return std::strtod(text, nullptr);
}

json optional(const std::optional<double>& value) { return value ? json(*value) : json(nullptr); }

const char* supply_name(SupplyMode mode) { return mode == single_supply ? "single" : "dual"; }

std::string component(double value, const char* unit) { return engineering(value, unit, 4); }

// A figure for the text report: its value in engineering units, or why it
// is missing.
std::string figure(const std::optional<double>& value, const char* unit, const char* missing) {
    return value ? engineering(*value, unit) : std::string(missing);
}

std::string db(double value) { return plain(value, 3) + " dB"; }

// An op-amp figure: its value and where it comes from, or why it is missing.
std::string opamp_figure(const OpAmpFigure& f, const std::string& value, const char* option) {
    if (f.value) return value + " (" + f.source + ")";
    return f.source + (option ? std::string("; give ") + option : std::string());
}

// The width of a text on a terminal: its UTF-8 characters.
std::size_t width_of(const std::string& text) {
    std::size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

std::string padded(const std::string& text, std::size_t width) {
    std::string out = text;
    for (std::size_t n = width_of(text); n < width; ++n) out += ' ';
    return out;
}

void row(std::ostringstream& out, const std::string& label, const std::string& value, std::size_t width = 22) {
    out << "  " << padded(label, width) << value << '\n';
}

}  // namespace

std::string text_report(const DesignReport& r) {
    const DesignRecord& d = r.design;
    const BuiltStage& s = r.stage;
    const StageAnalysis& a = r.analysis;
    const bool single_rail = r.mode == single_supply;
    const std::string series = std::string(series_name(s.series)) + " " + plain(s.series_tolerance_pct) + " %";
    std::ostringstream out;

    out << "koru design: " << supply_name(r.mode) << " supply\n\nRequirements\n";
    row(out, "f-low", engineering(d.f_low, "Hz", 4));
    row(out, "f-high", engineering(d.f_high, "Hz", 4));
    row(out, "Vin", engineering(d.vin_pp, "V", 4) + " pk-pk");
    row(out, "Vout", engineering(d.vout_pp, "V", 4) + " pk-pk (at most " + engineering(d.vout_max_pp, "V", 4) +
                         " pk-pk at f-high)");
    row(out, single_rail ? "Vcc" : "Vcc/ee", (single_rail ? "" : "+-") + engineering(d.vcc, "V", 4));
    row(out, "Load", component(d.r_load, "Ω"));
    row(out, "Tolerance", plain(d.tolerance_pct, 4) + " % (the " + series + " series)");

    out << "\nComponents\n";
    auto resistor = [&](const char* name, float standard, float calculated) {
        row(out, name, padded(component(standard, "Ω"), 10) + series + ", calculated " + component(calculated, "Ω"), 5);
    };
    auto capacitor = [&](const char* name, float standard, float calculated) {
        row(out, name, padded(component(standard, "F"), 10) + "E12, calculated " + component(calculated, "F"), 5);
    };
    resistor("R1", d.r1_std, d.r1);
    resistor("R2", d.r2_std, d.r2);
    if (single_rail) {
        resistor("R3", d.r_bias_std, d.r_bias);
        resistor("R4", d.r_bias_std, d.r_bias);
    }
    capacitor("C1", d.c1_std, d.c1);
    capacitor("C2", d.c2_std, d.c2);
    row(out, "IC1", s.opamp.name, 5);
    row(out, "Gain", plain(d.gain, 7), 5);

    const OpAmp& op = s.opamp;
    out << "\nOp-amp " << op.name << '\n';
    row(out, "gain-bandwidth", opamp_figure(op.gbw_hz, figure(op.gbw_hz.value, "Hz", ""), "--gbw"));
    row(out, "slew rate",
        opamp_figure(op.slew_rate_v_per_us,
                     op.slew_rate_v_per_us.value ? plain(*op.slew_rate_v_per_us.value) + " V/µs" : "", "--slew-rate"));
    row(out, "input bias current", opamp_figure(op.input_bias_a, figure(op.input_bias_a.value, "A", ""), nullptr));
    row(out, "input offset voltage", opamp_figure(op.offset_v, figure(op.offset_v.value, "V", ""), nullptr));

    out << "\nAnalysis of the stage as built\n";
    row(out, "midband gain", plain(a.gain, 4) + " (requested " + plain(a.requested_gain, 4) + ", error " +
                                 percentage(a.gain_error_pct) + ")");
    row(out, "gain over tolerance", plain(a.gain_min, 4) + " to " + plain(a.gain_max, 4));
    row(out, "input corner", engineering(a.input_corner_hz, "Hz") + " (R1, C1)");
    row(out, "output corner", engineering(a.output_corner_hz, "Hz") + " (load, C2)");
    row(out, "low -3 dB frequency", engineering(a.low_corner_hz, "Hz"));
    row(out, "gain at f-low", db(a.gain_db_at_f_low));
    row(out, "closed-loop -3 dB", figure(a.high_corner_hz, "Hz", "not known (give --gbw)"));
    row(out, "gain at f-high", a.gain_db_at_f_high ? db(*a.gain_db_at_f_high) : "not known (give --gbw)");
    row(out, "full-power bandwidth", figure(a.full_power_bandwidth_hz, "Hz", "not known (give --slew-rate)"));
    row(out, "output DC offset", figure(a.output_offset_v, "V", "not known"));
    if (a.bias_v) {
        row(out, "bias point", engineering(*a.bias_v, "V") + " (" + engineering(*a.bias_v_min, "V") + " to " +
                                   engineering(*a.bias_v_max, "V") + " over tolerance)");
    }
    row(out, "output swing", engineering(a.swing_low_v, "V") + " to " + engineering(a.swing_high_v, "V") +
                                 (a.swing_fits ? ", within the rails" : ", beyond the rails"));
    out << simulation_section(r);

    out << "\nWarnings\n";
    if (a.warnings.empty()) out << "  none\n";
    for (const Warning& w : a.warnings) out << "  - " << w.message << '\n';
    out << "\nSuggestions\n";
    if (r.suggestions.empty()) out << "  none\n";
    for (const Suggestion& sg : r.suggestions) out << "  - " << sg.message << '\n';
    return out.str();
}

json json_report(const DesignReport& r) {
    const DesignRecord& d = r.design;
    const BuiltStage& s = r.stage;
    const StageAnalysis& a = r.analysis;
    const bool single_rail = r.mode == single_supply;
    json out;
    out["supply"] = supply_name(r.mode);
    out["requirements"] = {{"f_low_hz", single(d.f_low)},     {"f_high_hz", single(d.f_high)},
                           {"vin_pp", single(d.vin_pp)},      {"vout_pp", single(d.vout_pp)},
                           {"vout_max_pp", single(d.vout_max_pp)}, {"vcc", single(d.vcc)},
                           {"load_ohm", single(d.r_load)},    {"tolerance_pct", single(d.tolerance_pct)}};
    out["series"] = series_name(s.series);

    json calculated = {{"gain", single(d.gain)}, {"r1_ohm", single(d.r1)}, {"r2_ohm", single(d.r2)},
                       {"c1_f", single(d.c1)},   {"c2_f", single(d.c2)}};
    if (single_rail) calculated["r_bias_ohm"] = single(d.r_bias);
    out["calculated"] = calculated;

    json standard = {{"r1_ohm", single(d.r1_std)}, {"r2_ohm", single(d.r2_std)}};
    if (single_rail) {
        standard["r3_ohm"] = single(d.r_bias_std);
        standard["r4_ohm"] = single(d.r_bias_std);
    }
    standard["c1_f"] = single(d.c1_std);
    standard["c2_f"] = single(d.c2_std);
    out["standard"] = standard;

    const OpAmp& op = s.opamp;
    out["opamp"] = {{"name", op.name},
                    {"gbw_hz", optional(op.gbw_hz.value)},
                    {"slew_rate_v_per_us", optional(op.slew_rate_v_per_us.value)},
                    {"input_bias_a", optional(op.input_bias_a.value)},
                    {"offset_v", optional(op.offset_v.value)},
                    {"sources",
                     {{"gbw_hz", op.gbw_hz.source},
                      {"slew_rate_v_per_us", op.slew_rate_v_per_us.source},
                      {"input_bias_a", op.input_bias_a.source},
                      {"offset_v", op.offset_v.source}}}};

    json analysis = {{"gain", a.gain},
                     {"gain_error_pct", a.gain_error_pct},
                     {"gain_min", a.gain_min},
                     {"gain_max", a.gain_max},
                     {"input_corner_hz", a.input_corner_hz},
                     {"output_corner_hz", a.output_corner_hz},
                     {"low_corner_hz", a.low_corner_hz},
                     {"gain_db_at_f_low", a.gain_db_at_f_low},
                     {"high_corner_hz", optional(a.high_corner_hz)},
                     {"gain_db_at_f_high", optional(a.gain_db_at_f_high)},
                     {"full_power_bandwidth_hz", optional(a.full_power_bandwidth_hz)},
                     {"output_offset_v", optional(a.output_offset_v)}};
    if (single_rail) {
        analysis["bias_v"] = optional(a.bias_v);
        analysis["bias_v_min"] = optional(a.bias_v_min);
        analysis["bias_v_max"] = optional(a.bias_v_max);
    }
    analysis["swing_low_v"] = a.swing_low_v;
    analysis["swing_high_v"] = a.swing_high_v;
    analysis["swing_fits"] = a.swing_fits;
    out["analysis"] = analysis;
    if (r.simulation) out["simulated"] = simulation_json(r.simulation->figures);

    json warnings = json::array();
    for (const Warning& w : a.warnings) warnings.push_back({{"code", w.code}, {"message", w.message}});
    out["warnings"] = warnings;

    json suggestions = json::array();
    for (const Suggestion& sg : r.suggestions) {
        json item = {{"code", sg.code}, {"message", sg.message}};
        for (const ProposedValue& v : sg.values) {
            // Standard parts are table values in single precision.
            const bool part = v.key.ends_with("_ohm") || v.key.ends_with("_f");
            item[v.key] = part ? single(static_cast<float>(v.value)) : json(v.value);
        }
        suggestions.push_back(item);
    }
    out["suggestions"] = suggestions;
    return out;
}

json json_error(const std::string* option, const std::string& message) {
    return {{"error", {{"option", option ? json(*option) : json(nullptr)}, {"message", message}}}};
}

}  // namespace koru
