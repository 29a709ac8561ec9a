// The field rules checked without a screen against the form on screen: for
// every refusal of every field, in both supply modes, first_refusal gives
// exactly the message the form writes for the same typed line, cell for
// cell; accepted values leave the design record as the form leaves it,
// defaults and substitutions, swing limit and its halving included.
#include <cmath>
#include <optional>

#include "forms/field_rules.hpp"
#include "test_forms_support.hpp"

namespace {

using namespace koru;
using namespace koru::testing;

// A mark painted over the form's rows as the field's line input starts, so
// that the cells a message writes show exactly.
constexpr Cell mark{0xB0, 0x4E};

// Takes a copy of the screen and of the design record at every line input
// started; as the line of field `paint_at` starts, paints rows 4 to 22 from
// column 8 with the mark.
class PaintingHost : public ScriptedHost {
public:
    const DesignRecord* design = nullptr;
    std::vector<DesignRecord> records;
    std::size_t paint_at = 1000;
    Key wait_key(KeyWait why) override {
        if (why == KeyWait::line_start) {
            if (screens.size() == paint_at)
                for (int row = 4; row <= 22; ++row)
                    for (int col = 8; col <= 80; ++col) console().cells[(row - 1) * 80 + (col - 1)] = mark;
            records.push_back(*design);
        }
        return ScriptedHost::wait_key(why);
    }
};

// Every value the forms keep in the design record.
auto kept(const DesignRecord& d) {
    return std::tuple(d.f_low, d.f_high, d.vin_pp, d.vout_pp, d.vout_max_pp, d.vcc, d.r_load, d.tolerance_pct,
                      d.back_to_menu);
}

class FieldRulesTest : public ::testing::Test {
protected:
    PaintingHost host;
    ConsoleFixtureGuard guard{host};
    DesignRecord form_design;  // the one the form fills on screen
    DesignRecord rule_design;  // the one first_refusal fills

    void SetUp() override { host.design = &form_design; }

    // Runs the form on screen until its keys run out.
    void run_form(SupplyMode mode, const std::string& keys) {
        form_design = DesignRecord{};
        form_design.menu_text = mode == dual_supply ? "1" : "2";
        form_design.menu_choice = mode;
        host.type(keys);
        try {
            enter_design_parameters(form_design);
        } catch (const ProgramExit& exit) {
            EXPECT_EQ(exit.status, 3);
        }
    }

    // Passes the lines through first_refusal in the forms' order; each must
    // be accepted, and the record must then be as the form left it when it
    // asked the next field.
    void accept_through_rules(SupplyMode mode, const std::vector<std::string>& lines) {
        rule_design = DesignRecord{};
        rule_design.menu_text = mode == dual_supply ? "1" : "2";
        rule_design.menu_choice = mode;
        const std::vector<FormField> fields = design_fields(mode);
        ASSERT_LE(lines.size(), fields.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            SCOPED_TRACE("field " + std::to_string(i) + " typed '" + lines[i] + "'");
            EXPECT_EQ(first_refusal(fields[i], mode, numeric_value(lines[i]), rule_design), std::nullopt);
            if (i + 1 < host.records.size()) {
                EXPECT_EQ(kept(rule_design), kept(host.records[i + 1]));
            }
        }
    }
};

TEST(FieldRules, FieldsInTheFormsOrder) {
    const std::vector<FormField> order = {FormField::f_low, FormField::f_high, FormField::vin,
                                          FormField::vout,  FormField::vcc,    FormField::r_load,
                                          FormField::tolerance};
    EXPECT_EQ(design_fields(dual_supply), order);
    EXPECT_EQ(design_fields(single_supply), order);
}

// ---------------------------------------------------------------- refusals

struct Refusal {
    const char* name;
    SupplyMode mode;
    Answers before;  // answers to the earlier fields
    FormField field;
    std::string line;  // the refused line
};

Answers with(std::initializer_list<std::pair<FormField, const char*>> changes) {
    Answers a;
    for (auto [f, s] : changes) a.lines[static_cast<std::size_t>(f)] = s;
    return a;
}

constexpr SupplyMode dual = dual_supply;
constexpr SupplyMode single = single_supply;
using enum FormField;

const std::vector<Refusal> refusals = {
    // Lowest frequency.
    {"dual low negative", dual, {}, f_low, "-5"},
    {"single low negative", single, {}, f_low, "-0.001"},
    {"dual low beyond 64e6", dual, {}, f_low, typed(std::nextafter(64000000.0f, 1e9f))},
    {"single low beyond double range", single, {}, f_low, "1E400"},
    {"dual low huge negative", dual, {}, f_low, "-1E39"},
    // Highest frequency.
    {"dual high negative", dual, {}, f_high, "-1"},
    {"single high negative", single, {}, f_high, "-20000"},
    {"dual high empty", dual, {}, f_high, ""},
    {"single high below low", single, with({{f_low, "100"}}), f_high, typed(std::nextafter(100.0f, 0.0f))},
    {"single high below default low", single, with({{f_low, "30"}}), f_high, "59"},
    {"dual high beyond 112e6", dual, {}, f_high, typed(std::nextafter(112000000.0f, 1e9f))},
    {"single high beyond single range", single, {}, f_high, "3.5E38"},
    // Input signal.
    {"dual input negative", dual, {}, vin, "-1"},
    {"dual input empty", dual, {}, vin, ""},
    {"dual input beyond 42", dual, {}, vin, typed(std::nextafter(42.0f, 100.0f))},
    {"dual input beyond single range", dual, {}, vin, "1D300"},
    {"single input negative", single, {}, vin, "-0.5"},
    {"single input not numeric", single, {}, vin, "abc"},
    // Output signal.
    {"dual output negative", dual, {}, vout, "-1"},
    {"dual output empty", dual, {}, vout, ""},
    {"dual output equal to input", dual, with({{vin, "2"}}), vout, "2"},
    {"dual output over 42", dual, {}, vout, "43"},
    {"dual output just over 17.5", dual, with({{f_high, "2000000"}}), vout, typed(std::nextafter(17.5f, 100.0f))},
    {"dual output over 0.341", dual, with({{f_high, "112000000"}, {vin, "0.1"}}), vout, "0.35"},
    {"single output negative", single, {}, vout, "-1"},
    {"single output zero", single, {}, vout, "0"},
    {"single output equal to input", single, with({{vin, "3"}}), vout, "3"},
    {"single output over 21", single, {}, vout, "21.5"},
    {"single output just over 8.75", single, with({{f_high, "2000000"}}), vout,
     typed(std::nextafter(8.75f, 100.0f))},
    {"single output over 6.5625", single, with({{f_high, "3000000"}}), vout, "6.6"},
    // Supply: the minimum follows the output.
    {"dual supply negative", dual, {}, vcc, "-1"},
    {"dual supply empty, from 6", dual, {}, vcc, ""},
    {"dual supply below 5", dual, with({{vout, "8"}}), vcc, "4.9"},
    {"dual supply below 22", dual, with({{vout, "42"}}), vcc, typed(std::nextafter(22.0f, 0.0f))},
    {"dual supply below 7.25", dual, with({{vout, "12.5"}}), vcc, "7"},
    {"dual supply over 22", dual, {}, vcc, typed(std::nextafter(22.0f, 100.0f))},
    {"dual supply beyond single range", dual, {}, vcc, "1E39"},
    {"single supply negative", single, {}, vcc, "-1"},
    {"single supply zero, from 11", single, {}, vcc, "0"},
    {"single supply below 5", single, with({{vout, "4"}}), vcc, "4.5"},
    {"single supply below 6", single, with({{vout, "5"}}), vcc, "5.5"},
    {"single supply below 22", single, with({{vout, "21"}}), vcc, "21.9"},
    {"single supply over 22", single, {}, vcc, typed(std::nextafter(22.0f, 100.0f))},
    // Load.
    {"dual load negative", dual, {}, r_load, "-1"},
    {"dual load empty", dual, {}, r_load, ""},
    {"single load zero", single, {}, r_load, "0"},
    {"single load huge negative", single, {}, r_load, "-1E39"},
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class FieldRefusal : public FieldRulesTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(FieldRefusal, SameMessageAsTheFormShows) {
    const Refusal& r = GetParam();
    const std::size_t k = static_cast<std::size_t>(r.field);
    host.paint_at = k;
    run_form(r.mode, r.before.script(k) + r.line + "\n" + "anything\n");
    ASSERT_EQ(host.screens.size(), k + 3) << "field, retry prompt, field again";
    ASSERT_EQ(host.beeps, 1);
    const Console& asked = host.screens[k];
    const Console& retry = host.screens[k + 1];

    accept_through_rules(r.mode, std::vector<std::string>(r.before.lines.begin(), r.before.lines.begin() + k));
    const std::optional<std::string> refusal = first_refusal(r.field, r.mode, numeric_value(r.line), rule_design);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_FALSE(refusal->empty());
    // The refused value stays in the record, as on screen.
    EXPECT_EQ(kept(rule_design), kept(form_design));

    // The message row is the row above the retry prompt; on it, the cells
    // the message wrote are exactly the refusal, and every other cell is as
    // it was with the typed line echoed in the box.
    const int row = retry.cursor_row - 1;
    const FieldRule& rule = field_rule(r.field, r.mode);
    for (int col = 1; col <= 80; ++col) {
        Cell expected = asked.cell(row, col);
        const int typed_at = col - (rule.box_column + 1);
        if (row == rule.box_row && typed_at >= 0 && typed_at < static_cast<int>(r.line.size()))
            expected = Cell{static_cast<std::uint8_t>(r.line[static_cast<std::size_t>(typed_at)]), box_attr};
        const int in_message = col - 8;
        if (in_message >= 0 && in_message < static_cast<int>(refusal->size()))
            expected = Cell{static_cast<std::uint8_t>((*refusal)[static_cast<std::size_t>(in_message)]), panel_attr};
        EXPECT_EQ(retry.cell(row, col), expected) << "row " << row << ", column " << col;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryField, FieldRefusal, ::testing::ValuesIn(refusals),
                         [](const ::testing::TestParamInfo<Refusal>& param_info) {
                             std::string n = param_info.param.name;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// ---------------------------------------------------------------- acceptances

struct Acceptance {
    const char* name;
    SupplyMode mode;
    Answers answers;
    float DesignRecord::*kept_field;
    float expected;
};

const std::vector<Acceptance> acceptances = {
    {"low empty gives 60", dual, with({{f_low, ""}}), &DesignRecord::f_low, 60},
    {"low 0 gives 60", single, with({{f_low, "0"}}), &DesignRecord::f_low, 60},
    {"low 30 gives 60", dual, with({{f_low, "30"}}), &DesignRecord::f_low, 60},
    {"low not numeric gives 60", single, with({{f_low, "abc"}}), &DesignRecord::f_low, 60},
    {"low 64e6", dual, with({{f_low, "64000000"}, {f_high, "64000000"}, {vin, "0.25"}, {vout, "0.5"}}),
     &DesignRecord::f_low, 64000000},
    {"dual limit 42", dual, with({{vout, "42"}, {vcc, "22"}}), &DesignRecord::vout_max_pp, 42},
    {"single limit halved to 21", single, with({{vout, "21"}, {vcc, "22"}}), &DesignRecord::vout_max_pp, 21},
    {"dual limit 17.5", dual, with({{f_high, "2000000"}, {vout, "17.5"}}), &DesignRecord::vout_max_pp, 17.5f},
    {"single limit halved to 8.75", single, with({{f_high, "2000000"}, {vout, "8.75"}}),
     &DesignRecord::vout_max_pp, 8.75f},
    {"high equal to low", single, with({{f_low, "440"}, {f_high, "440"}}), &DesignRecord::f_high, 440},
    {"single input 50", single, with({{vin, "50"}}), &DesignRecord::vin_pp, 50},
    {"output below input", dual, with({{vin, "2"}, {vout, "1"}}), &DesignRecord::vout_pp, 1},
    {"dual supply at 6", dual, with({{vcc, "6"}}), &DesignRecord::vcc, 6},
    {"single supply at 11", single, with({{vcc, "11"}}), &DesignRecord::vcc, 11},
    {"single supply at 5 for output 4", single, with({{vout, "4"}, {vcc, "5"}}), &DesignRecord::vcc, 5},
    {"tolerance empty", dual, with({{tolerance, ""}}), &DesignRecord::tolerance_pct, 0},
    {"tolerance anything", single, with({{tolerance, "-7.5"}}), &DesignRecord::tolerance_pct, -7.5f},
};

void PrintTo(const Acceptance& a, std::ostream* os) { *os << a.name; }

class FieldAccepted : public FieldRulesTest, public ::testing::WithParamInterface<Acceptance> {};

TEST_P(FieldAccepted, RecordAsTheFormLeavesIt) {
    const Acceptance& a = GetParam();
    run_form(a.mode, a.answers.script());
    ASSERT_EQ(host.screens.size(), 7u) << "each field asked once";
    EXPECT_EQ(host.beeps, 0);
    accept_through_rules(a.mode, a.answers.lines);
    EXPECT_EQ(kept(rule_design), kept(form_design));
    EXPECT_EQ(rule_design.*a.kept_field, a.expected);
}

INSTANTIATE_TEST_SUITE_P(Defaults, FieldAccepted, ::testing::ValuesIn(acceptances),
                         [](const ::testing::TestParamInfo<Acceptance>& param_info) {
                             std::string n = param_info.param.name;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// The lowest supply offered follows the accepted output: the range line of
// the form shows what the rules hold.
TEST_F(FieldRulesTest, SupplyMinimumAsTheRangeLineShowsIt) {
    struct Case {
        SupplyMode mode;
        const char* vout;
        float minimum;
    };
    const Case cases[] = {{dual, "8", 5},  {dual, "10", 6},   {dual, "42", 22},
                          {single, "4", 5}, {single, "5", 6}, {single, "21", 22}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode == dual ? "dual" : "single") + " output " + c.vout);
        host.screens.clear();
        host.records.clear();
        host.beeps = 0;
        const Answers a = with({{vout, c.vout}});
        run_form(c.mode, a.script(4));
        ASSERT_EQ(host.screens.size(), 5u);
        accept_through_rules(c.mode, std::vector<std::string>(a.lines.begin(), a.lines.begin() + 4));
        EXPECT_EQ(supply_minimum(c.mode, rule_design), c.minimum);
        const std::string shown = " Select from" + format_number(c.minimum) + "to 22 volts.";
        EXPECT_EQ(row_text(host.screens[4], 16, 8, 7 + static_cast<int>(shown.size())), shown);
    }
}

}  // namespace
