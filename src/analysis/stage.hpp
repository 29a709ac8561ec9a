// The stage as built: the standard parts of a finished design, its load, its
// supply and its op-amp, and the small-signal response that follows from them.
// Everything that looks at how the built stage behaves (the analysis, the
// netlist, the Bode plot) starts from a BuiltStage.
#pragma once

#include <complex>
#include <optional>
#include <string>

#include "app/design_record.hpp"
#include "values/resistor_series.hpp"

namespace koru {

// One datasheet figure of an op-amp: its value where known, and where it
// comes from (a datasheet line, or "--gbw" when the user gave it).
struct OpAmpFigure {
    std::optional<double> value;
    std::string source;
};

struct OpAmp {
    std::string name;
    OpAmpFigure gbw_hz;               // gain-bandwidth product
    OpAmpFigure slew_rate_v_per_us;   // large-signal slew rate
    OpAmpFigure input_bias_a;         // input bias current
    OpAmpFigure offset_v;             // input offset voltage
    OpAmpFigure open_loop_gain;       // DC open-loop voltage gain (V/V)
    OpAmpFigure output_headroom_v;    // how far short of each rail the output swings
};

enum class Supply { dual, single };

struct BuiltStage {
    Supply supply = Supply::dual;
    // The requirements as the design record holds them after the checks.
    double f_low_hz = 0, f_high_hz = 0;
    double vin_pp = 0, vout_pp = 0, vout_max_pp = 0;
    double vcc = 0, load_ohm = 0, tolerance_pct = 0;
    // The resistor series the tolerance chose, and that series' tolerance.
    ResistorSeries series = ResistorSeries::percent_1;
    double series_tolerance_pct = 1;
    // The standard parts: R1 input, R2 feedback, C1 input and C2 output
    // coupling; R3 and R4 the bias divider of a single supply (0 for dual).
    double r1 = 0, r2 = 0, c1 = 0, c2 = 0, r3 = 0, r4 = 0;
    OpAmp opamp;
};

// The built stage of a computed design record (its standard values as the
// calculation left them, before the results panel rescales them).
BuiltStage built_stage(const DesignRecord& design, const OpAmp& opamp);

// The tolerance of a resistor series in percent (1, 5, 10) and its IEC 60063
// name (E96, E24, E12).
double series_tolerance_pct(ResistorSeries series);
const char* series_name(ResistorSeries series);

// Vout/Vin at the load at frequency f (Hz): the inverting gain -R2/(R1 + 1/jwC1)
// of an op-amp with one pole (A0 and GBW; ideal where they are not known),
// followed by the C2 and load high-pass.
std::complex<double> stage_response(const BuiltStage& stage, double f_hz);

}  // namespace koru
