// The entry fields of the parameter forms: every refused value answered with
// its message and retry prompt at its place, the field then asked again; the
// values accepted at each bound and the next float beyond refused.
#include <cfloat>
#include <cmath>

#include "test_forms_support.hpp"

namespace {

using namespace koru;
using namespace koru::testing;

const std::string again = " Press <ENTER> to try again.";
const std::string agian = " Press <ENTER> to try agian.";

std::string pad(const std::string& s, std::size_t width) {
    std::string out = s;
    if (out.size() < width) out.append(width - out.size(), ' ');
    return out;
}

struct Prompt {
    std::string text;  // as shown
    int width;         // as written, trailing blanks included
};
const Prompt prompt_a{again, 28}, prompt_b{agian, 28}, prompt_c{again, 44}, prompt_d{agian, 44},
    prompt_e{agian, 45}, prompt_f{again, 47}, prompt_g{agian, 47};

enum Field { f_low, f_high, vin, vout, vcc, load, tolerance };

struct Rejection {
    const char* name;
    int mode;              // 1 dual, 2 single
    Answers before;        // answers to the earlier fields
    Field field;           // the field typed into
    std::string line;      // the refused line
    int message_row;
    std::string message;   // exactly as written, blank-padding included
    Prompt prompt;
};

// Answers up to the field; the refused line takes the field's place.
Answers dual_with(std::initializer_list<std::pair<Field, const char*>> changes) {
    Answers a;
    for (auto [f, s] : changes) a.lines[f] = s;
    return a;
}

const std::string positive_freq = pad(" Frequency must be positive.", 65);
const std::string inpractical = pad(" That frequency is inpractical for this design.", 65);
const std::string greater_than_low = pad(" Must be greater then or equal to lowest expected frequency.", 65);
const std::string input_positive = pad(" The input signal must be a positive value.", 61);
const std::string input_zero = pad(" The input signal can not be 0.", 61);
const std::string input_over_42 = pad(" Input can not be greater then 42 volts pk-pk.", 61);
const std::string output_positive = pad(" The output signal must be a positive value.", 62);
const std::string output_zero = pad(" The output signal can not be 0.", 62);
const std::string follower = pad(" Use a voltage follower if you want a gain of 1.", 62);
const std::string dual_limit_42 = " Highest expected frequency limits output to 42 volts pk-pk.   ";
const std::string single_limit_21 = " Highest expected frequency limits output to 21 volts pk-pk  ";
const std::string supply_positive = pad(" You must enter a positive value.", 56);
const std::string dual_less_6 = " Supply voltage can not be less then 6 volts.";
const std::string single_less_11 = " Supply voltage can not be less then 11 volts.           ";
const std::string dual_more = pad(" Supply voltage should not more then 22 volts.", 55);
const std::string single_more = pad(" Supply voltage can not be more then 22 volts.", 55);
const std::string load_positive = pad(" The load must be a positive value.", 42);
const std::string load_zero = pad(" The load can't be 0.", 41);

const std::vector<Rejection> rejections = {
    // Lowest frequency (the same form for both supplies).
    {"low negative", 1, {}, f_low, "-5", 6, positive_freq, prompt_f},
    {"low beyond 64e6", 1, {}, f_low, typed(std::nextafter(64000000.0f, 1e9f)), 6, inpractical, prompt_c},
    {"low beyond single range", 1, {}, f_low, "1E39", 6, inpractical, prompt_c},
    {"low beyond double range", 2, {}, f_low, "1E400", 6, inpractical, prompt_c},
    {"low huge negative", 1, {}, f_low, "-1E39", 6, positive_freq, prompt_f},
    // Highest frequency.
    {"high negative", 1, {}, f_high, "-1", 8, positive_freq, prompt_f},
    {"high empty below 60", 1, {}, f_high, "", 8, greater_than_low, prompt_f},
    {"high just below low", 1, dual_with({{f_low, "100"}}), f_high, typed(std::nextafter(100.0f, 0.0f)), 8,
     greater_than_low, prompt_f},
    {"high beyond 112e6", 2, {}, f_high, typed(std::nextafter(112000000.0f, 1e9f)), 8, inpractical, prompt_c},
    {"high beyond single range", 1, {}, f_high, "3.5E38", 8, inpractical, prompt_c},
    // Input signal.
    {"dual input negative", 1, {}, vin, "-1", 10, input_positive, prompt_b},
    {"dual input empty", 1, {}, vin, "", 10, input_zero, prompt_a},
    {"dual input beyond 42", 1, {}, vin, typed(std::nextafter(42.0f, 100.0f)), 10, input_over_42, prompt_a},
    {"dual input beyond single range", 1, {}, vin, "1D300", 10, input_over_42, prompt_a},
    {"single input negative", 2, {}, vin, "-0.5", 10, input_positive, prompt_b},
    {"single input not numeric", 2, {}, vin, "abc", 10, input_zero, prompt_a},
    // Output signal, dual: all on the label row.
    {"dual output negative", 1, {}, vout, "-1", 12, output_positive, prompt_d},
    {"dual output empty", 1, {}, vout, "", 12, output_zero, prompt_c},
    {"dual output equal to input", 1, dual_with({{vin, "2"}}), vout, "2", 12, follower, prompt_b},
    {"dual output over limit", 1, {}, vout, "43", 12, dual_limit_42, prompt_e},
    {"dual output just over limit", 1, {}, vout, typed(std::nextafter(42.0f, 100.0f)), 12, dual_limit_42,
     prompt_e},
    {"dual output just over 17.5", 1, dual_with({{f_high, "2000000"}}), vout,
     typed(std::nextafter(17.5f, 100.0f)), 12, " Highest expected frequency limits output to 17.5 volts pk-pk.   ",
     prompt_e},
    // Output signal, single: under the label, except the frequency limit.
    {"single output negative", 2, {}, vout, "-1", 13, output_positive, prompt_b},
    {"single output empty", 2, {}, vout, "", 13, output_zero, prompt_a},
    {"single output equal to input", 2, dual_with({{vin, "3"}}), vout, "3", 13, follower, prompt_b},
    {"single output over limit", 2, {}, vout, "21.5", 12, single_limit_21, prompt_g},
    {"single output just over limit", 2, {}, vout, typed(std::nextafter(21.0f, 100.0f)), 12, single_limit_21,
     prompt_g},
    {"single output just over 8.75", 2, dual_with({{f_high, "2000000"}}), vout,
     typed(std::nextafter(8.75f, 100.0f)), 12, " Highest expected frequency limits output to 8.75 volts pk-pk  ",
     prompt_g},
    // Supply, output 10: from 6 (dual), from 11 (single), to 22.
    {"dual supply negative", 1, {}, vcc, "-1", 15, supply_positive, prompt_a},
    {"dual supply empty", 1, {}, vcc, "", 15, dual_less_6, prompt_a},
    {"dual supply just below minimum", 1, {}, vcc, typed(std::nextafter(6.0f, 0.0f)), 15, dual_less_6, prompt_a},
    {"dual supply just over 22", 1, {}, vcc, typed(std::nextafter(22.0f, 100.0f)), 15, dual_more, prompt_a},
    {"dual supply beyond single range", 1, {}, vcc, "1E39", 15, dual_more, prompt_a},
    {"single supply negative", 2, {}, vcc, "-1", 15, supply_positive, prompt_a},
    {"single supply zero", 2, {}, vcc, "0", 15, single_less_11, prompt_a},
    {"single supply just below minimum", 2, {}, vcc, typed(std::nextafter(11.0f, 0.0f)), 15, single_less_11,
     prompt_a},
    {"single supply just over 22", 2, {}, vcc, typed(std::nextafter(22.0f, 100.0f)), 15, single_more, prompt_a},
    // Load.
    {"dual load negative", 1, {}, load, "-1", 19, load_positive, prompt_b},
    {"dual load empty", 1, {}, load, "", 19, load_zero, prompt_b},
    {"single load zero", 2, {}, load, "0", 19, load_zero, prompt_b},
    {"single load huge negative", 2, {}, load, "-1E39", 19, load_positive, prompt_b},
};

void PrintTo(const Rejection& r, std::ostream* os) { *os << r.name; }

class FieldRejection : public FormTest, public ::testing::WithParamInterface<Rejection> {};

TEST_P(FieldRejection, MessageAndPromptThenTheFieldAgain) {
    const Rejection& r = GetParam();
    const std::size_t k = r.field;  // screens 0..k-1: the earlier fields
    EXPECT_FALSE(run_form(r.mode, r.before.script(k) + r.line + "\n" + "anything\n"));
    ASSERT_EQ(host.screens.size(), k + 3) << "field, retry prompt, field again";
    const Console& asked = host.screens[k];
    const Console& retry = host.screens[k + 1];
    const Console& again_asked = host.screens[k + 2];
    EXPECT_EQ(host.beeps, 1);

    // The message at its row from column 8, in the panel colours, and the
    // rest of the row as it was.
    const int len = static_cast<int>(r.message.size());
    EXPECT_EQ(row_text(retry, r.message_row, 8, 8 + len - 1), r.message);
    for (int col = 8; col < 8 + len; ++col)
        EXPECT_EQ(retry.cell(r.message_row, col).attr, panel_attr) << "column " << col;
    struct Box {
        int row, column;
    };
    constexpr Box boxes[] = {{5, 63}, {8, 62}, {10, 59}, {12, 59}, {15, 46}, {19, 29}, {21, 43}};
    const Box box = boxes[r.field];
    for (int col = 8 + len; col <= 80; ++col) {
        // As it was after the typed line echoed in the box.
        Cell expected = asked.cell(r.message_row, col);
        const int typed_at = col - (box.column + 1);
        if (r.message_row == box.row && typed_at >= 0 && typed_at < static_cast<int>(r.line.size()))
            expected = Cell{static_cast<std::uint8_t>(r.line[typed_at]), box_attr};
        EXPECT_EQ(retry.cell(r.message_row, col), expected) << "column " << col;
    }

    // The prompt on the row below, read from the end of its full width.
    const int prow = r.message_row + 1;
    EXPECT_EQ(row_text(retry, prow, 8, 8 + static_cast<int>(r.prompt.text.size()) - 1), r.prompt.text);
    for (int col = 8; col < 8 + r.prompt.width; ++col) EXPECT_EQ(retry.cell(prow, col).attr, panel_attr);
    EXPECT_EQ(retry.cursor_row, prow);
    EXPECT_EQ(retry.cursor_column, 8 + r.prompt.width);

    // The field asked again: the whole screen as when it was first asked.
    EXPECT_TRUE(again_asked.cells == asked.cells) << "block not redrawn as first shown";
    EXPECT_EQ(again_asked.cursor_row, asked.cursor_row);
    EXPECT_EQ(again_asked.cursor_column, asked.cursor_column);
    EXPECT_EQ(again_asked.attribute, box_attr);

    // The refused value stays in the record; never an infinity.
    const float values[] = {design.f_low, design.f_high, design.vin_pp, design.vout_pp,
                            design.vcc, design.r_load, design.tolerance_pct};
    for (float v : values) EXPECT_TRUE(std::isfinite(v));
}

INSTANTIATE_TEST_SUITE_P(EveryField, FieldRejection, ::testing::ValuesIn(rejections),
                         [](const ::testing::TestParamInfo<Rejection>& param_info) {
                             std::string n = param_info.param.name;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// A value beyond the single-precision range is held at the largest single
// magnitude, with its sign, while the field answers it.
TEST_F(FormTest, BeyondSinglePrecisionIsStoredAsTheLargestSingle) {
    struct Case {
        std::string line;
        float stored;
    };
    const Case cases[] = {{"1E39", FLT_MAX}, {"-1E39", -FLT_MAX}, {"1E400", FLT_MAX}, {"-1D308", -FLT_MAX}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        host.screens.clear();
        EXPECT_FALSE(run_form(1, c.line + "\n"));
        EXPECT_EQ(design.f_low, c.stored);
        ASSERT_EQ(host.screens.size(), 2u);
    }
}

// A value at each bound is accepted; the stored value is exactly the typed one.
struct Acceptance {
    const char* name;
    int mode;
    Answers answers;
    float DesignRecord::*target;
    float stored;
};

const std::vector<Acceptance> acceptances = {
    {"low 60", 1, dual_with({{f_low, "60"}}), &DesignRecord::f_low, 60.0f},
    {"low 64e6", 1, dual_with({{f_low, "64000000"}, {f_high, "64000000"}, {vout, "0.5"}, {vin, "0.25"}}),
     &DesignRecord::f_low, 64000000.0f},
    {"high 112e6", 1, dual_with({{f_high, "112000000"}, {vout, "0.341"}}), &DesignRecord::f_high, 112000000.0f},
    {"high equal to low", 2, dual_with({{f_low, "440"}, {f_high, "440"}}), &DesignRecord::f_high, 440.0f},
    {"dual input 42", 1, dual_with({{vin, "42"}}), &DesignRecord::vin_pp, 42.0f},
    {"single input 50", 2, dual_with({{vin, "50"}}), &DesignRecord::vin_pp, 50.0f},
    {"dual output at limit 42", 1, dual_with({{vout, "42"}, {vcc, "22"}}), &DesignRecord::vout_pp, 42.0f},
    {"dual output at limit 17.5", 1, dual_with({{f_high, "2000000"}, {vout, "17.5"}}), &DesignRecord::vout_pp,
     17.5f},
    {"dual output at limit 0.341", 1, dual_with({{f_high, "112000000"}, {vin, "0.1"}, {vout, "0.341"}}),
     &DesignRecord::vout_pp, 0.341f},
    {"single output at limit 21", 2, dual_with({{vout, "21"}, {vcc, "22"}}), &DesignRecord::vout_pp, 21.0f},
    {"single output at limit 8.75", 2, dual_with({{f_high, "2000000"}, {vout, "8.75"}}), &DesignRecord::vout_pp,
     8.75f},
    {"output below input", 1, dual_with({{vin, "2"}, {vout, "1"}}), &DesignRecord::vout_pp, 1.0f},
    {"dual supply 22", 1, dual_with({{vcc, "22"}}), &DesignRecord::vcc, 22.0f},
    {"dual supply at minimum 6", 1, dual_with({{vcc, "6"}}), &DesignRecord::vcc, 6.0f},
    {"single supply at minimum 11", 2, dual_with({{vcc, "11"}}), &DesignRecord::vcc, 11.0f},
    {"single supply 22", 2, dual_with({{vcc, "22"}}), &DesignRecord::vcc, 22.0f},
    {"tolerance anything", 1, dual_with({{tolerance, "-7.5"}}), &DesignRecord::tolerance_pct, -7.5f},
    {"tolerance empty", 2, dual_with({{tolerance, ""}}), &DesignRecord::tolerance_pct, 0.0f},
};

void PrintTo(const Acceptance& a, std::ostream* os) { *os << a.name; }

class FieldAcceptance : public FormTest, public ::testing::WithParamInterface<Acceptance> {};

TEST_P(FieldAcceptance, AcceptedAtTheBound) {
    const Acceptance& a = GetParam();
    ASSERT_TRUE(run_form(a.mode, a.answers.script()));
    EXPECT_EQ(host.beeps, 0);
    EXPECT_EQ(host.screens.size(), 7u) << "each field asked once";
    EXPECT_EQ(design.*a.target, a.stored);
    EXPECT_EQ(design.back_to_menu, "");
}

INSTANTIATE_TEST_SUITE_P(Bounds, FieldAcceptance, ::testing::ValuesIn(acceptances),
                         [](const ::testing::TestParamInfo<Acceptance>& param_info) {
                             std::string n = param_info.param.name;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

}  // namespace
