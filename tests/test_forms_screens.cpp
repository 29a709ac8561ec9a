// What the parameter form shows: the whole screen of a finished dual and
// single design, the defaults written into the boxes, the maximum and range
// lines with their numbers.
#include <cmath>

#include "test_forms_support.hpp"

namespace {

using namespace koru;
using namespace koru::testing;

// Attributes: c cyan background (0 on 3), g the grey panel (0 on 7),
// W bright white on blue (15 on 1).
const char* const form_attributes[25] = {
    "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW",
    "cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc",
    "cccccccWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWcccccccc",
    "cccccccgggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggcccccccc",
    "cccccccgggggggggggggggggggggggggggggggggggggggggggggggggggggggWWWWWWWWWgcccccccc",
    "cccccccgggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggcccccccc",
    "cccccccgggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggcccccccc",
    "cccccccggggggggggggggggggggggggggggggggggggggggggggggggggggggWWWWWWWWWWgcccccccc",
    "cccccccgggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggcccccccc",
    "cccccccgggggggggggggggggggggggggggggggggggggggggggggggggggWWWWWWWWWgggggcccccccc",
    "cccccccgggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggcccccccc",
    "cccccccgggggggggggggggggggggggggggggggggggggggggggggggggggWWWWWWWWWgggggcccccccc",
    "cccccccgggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggcccccccc",
    "cccccccgggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggcccccccc",
    "cccccccggggggggggggggggggggggggggggggggggggggWWWWWggggggggggggggggggggggcccccccc",
    "cccccccgggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggcccccccc",
    "cccccccgggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggcccccccc",
    "cccccccgggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggcccccccc",
    "cccccccgggggggggggggggggggggWWWWWWWWWWWWggggggggggggggggggggggggggggggggcccccccc",
    "cccccccgggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggcccccccc",
    "cccccccgggggggggggggggggggggggggggggggggggWWWWggggggggggggggggggggggggggcccccccc",
    "cccccccgggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggcccccccc",
    "cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc",
    "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW",
    "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW",
};

// Lowest frequency left empty, 20000 Hz, 1 V in, 10 V out, 15 V, 10000 ohm, 5 %.
const char* const dual_form[25] = {
    "                   KORU - CAPACITOR-COUPLED INVERTING OP-AMP                    ",
    "                                                                                ",
    "                                  DUAL SUPPLY                                   ",
    "                                                                                ",
    "        Lowest expected frequency of input signal (in hertz)=  60               ",
    "        On <ENTER> or 0 computer defaults to 60.                                ",
    "                                                                                ",
    "        Highest expected frequency of input signal(in hertz)= 20000             ",
    "                                                                                ",
    "        Maximum magnitude of input signal (pk-pk volts)=   1                    ",
    "                                                                                ",
    "        Desired magnitude of output signal (pk-pk volts)=  10                   ",
    "        Maximum possible is 42 volts pk-pk.                                     ",
    "                                                                                ",
    "        Vcc (positive supply rail in volts)=  15                                ",
    "        Select from 6 to 22 volts.                                              ",
    "        -Vee assummed to be same value but opposite polarity.                   ",
    "                                                                                ",
    "        The load (in ohms)=  10000                                              ",
    "                                                                                ",
    "        Resistor tolerance (1, 5, or 10)=  5                                    ",
    "        On <ENTER> computer defualts to 1%.                                     ",
    "                                                                                ",
    "                                                                                ",
    "       Provide the required parameters then <ENTER>;     <M> for MAIN MENU      ",
};

// The same answers for a single supply.
const char* const single_form[25] = {
    "                   KORU - CAPACITOR-COUPLED INVERTING OP-AMP                    ",
    "                                                                                ",
    "                                 SINGLE SUPPLY                                  ",
    "                                                                                ",
    "        Lowest expected frequency of input signal (in hertz)=  60               ",
    "        On <ENTER> or 0 computer defaults to 60.                                ",
    "                                                                                ",
    "        Highest expected frequency of input signal(in hertz)= 20000             ",
    "                                                                                ",
    "        Maximum magnitude of input signal (pk-pk volts)=   1                    ",
    "                                                                                ",
    "        Desired magnitude of output signal (pk-pk volts)=  10                   ",
    "        Maximum possible is 21 volts pk-pk.                                     ",
    "                                                                                ",
    "        Vcc (positive supply rail in volts)=  15                                ",
    "        Select from 11 to 22 volts.                                             ",
    "        Reference voltage will be Vcc/2.                                        ",
    "                                                                                ",
    "        The load (in ohms)=  10000                                              ",
    "                                                                                ",
    "        Resistor tolerance (1, 5, or 10)=  5                                    ",
    "        On <ENTER> computer defualts to 1%.                                     ",
    "                                                                                ",
    "                                                                                ",
    "       Provide the required parameters then <ENTER>;     <M> for MAIN MENU      ",
};

std::uint8_t attribute_of(char code) {
    switch (code) {
    case 'c': return cyan_attr;
    case 'g': return panel_attr;
    default: return box_attr;
    }
}

void expect_screen(const Console& shown, const char* const (&text)[25]) {
    for (int row = 1; row <= 25; ++row) {
        ASSERT_EQ(std::string(text[row - 1]).size(), 80u);
        EXPECT_EQ(row_text(shown, row), text[row - 1]) << "row " << row;
        for (int col = 1; col <= 80; ++col)
            EXPECT_EQ(shown.cell(row, col).attr, attribute_of(form_attributes[row - 1][col - 1]))
                << "row " << row << ", column " << col;
    }
}

TEST_F(FormTest, DualSupplyFormAsFinallyShown) {
    ASSERT_TRUE(run_form(1, Answers{}.script()));
    expect_screen(console(), dual_form);
    // The tolerance field leaves the box colours in force, the cursor under it.
    EXPECT_EQ(console().foreground, 15);
    EXPECT_EQ(console().background, 1);
    EXPECT_EQ(console().cursor_row, 22);
    EXPECT_EQ(console().cursor_column, 1);
    EXPECT_EQ(design.f_low, 60.0f);
    EXPECT_EQ(design.f_high, 20000.0f);
    EXPECT_EQ(design.vin_pp, 1.0f);
    EXPECT_EQ(design.vout_pp, 10.0f);
    EXPECT_EQ(design.vout_max_pp, 42.0f);
    EXPECT_EQ(design.vcc, 15.0f);
    EXPECT_EQ(design.r_load, 10000.0f);
    EXPECT_EQ(design.tolerance_pct, 5.0f);
    EXPECT_EQ(design.back_to_menu, "");
}

TEST_F(FormTest, SingleSupplyFormAsFinallyShown) {
    ASSERT_TRUE(run_form(2, Answers{}.script()));
    expect_screen(console(), single_form);
    EXPECT_EQ(console().foreground, 15);
    EXPECT_EQ(console().background, 1);
    // The halved limit stays in the record.
    EXPECT_EQ(design.vout_max_pp, 21.0f);
    EXPECT_EQ(design.vcc, 15.0f);
}

// The form as first shown, waiting for the lowest frequency.
TEST_F(FormTest, FirstFieldWaitsInItsBox) {
    EXPECT_FALSE(run_form(1, ""));
    ASSERT_EQ(host.screens.size(), 1u);
    const Console& c = last_screen();
    EXPECT_EQ(row_text(c, 1), dual_form[0]);
    EXPECT_EQ(row_text(c, 5, 8, 62), std::string(dual_form[4]).substr(7, 55));
    EXPECT_EQ(row_text(c, 5, 63, 71), std::string(9, ' '));
    EXPECT_EQ(c.cell(5, 63).attr, box_attr);
    EXPECT_EQ(c.cell(5, 72).attr, panel_attr);
    EXPECT_EQ(c.cell(8, 8).attr, cyan_attr) << "the next block is not drawn yet";
    EXPECT_EQ(c.cursor_row, 5);
    EXPECT_EQ(c.cursor_column, 64);
    EXPECT_EQ(c.attribute, box_attr);
    EXPECT_EQ(row_text(c, 24), std::string(80, ' '));
    EXPECT_EQ(c.cell(24, 1).attr, box_attr);
    EXPECT_EQ(row_text(c, 25), dual_form[24]);
}

// The lowest frequency's default: 0 or nothing shows 60 in the box, a value
// below 60 keeps what was typed in view; 60 is stored either way.
TEST_F(FormTest, LowestFrequencyDefault) {
    struct Case {
        std::string line;
        std::string box;  // box cells 63..71 once the field is done
    };
    const Case cases[] = {
        {"", " 60      "}, {"0", " 60      "}, {"-0", " 60      "}, {"abc", " 60c     "},
        {"30", " 30      "}, {"59.9", " 59.9    "}, {typed(std::nextafter(60.0f, 0.0f)), " 59.9999962"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("typed '" + c.line + "'");
        host.screens.clear();
        EXPECT_FALSE(run_form(1, c.line + "\n"));
        ASSERT_EQ(host.screens.size(), 2u);
        EXPECT_EQ(design.f_low, 60.0f);
        EXPECT_EQ(row_text(last_screen(), 5, 63, 62 + static_cast<int>(c.box.size())), c.box);
        for (int col = 63; col < 63 + static_cast<int>(c.box.size()); ++col)
            EXPECT_EQ(last_screen().cell(5, col).attr, box_attr);
        EXPECT_EQ(host.beeps, 0);
    }
}

// A line with text after a comma is refused by the line input itself, which
// reads again from the start of the row under its message; the field takes
// the new line.
TEST_F(FormTest, CommaLineIsReadAgainByTheLineInput) {
    EXPECT_FALSE(run_form(1, "1,5\n100\n"));
    EXPECT_EQ(design.f_low, 100.0f);
    EXPECT_EQ(host.beeps, 0);
    ASSERT_EQ(host.screens.size(), 3u);  // the field, the line read again, the next field
    const Console& redo = host.screens[1];
    EXPECT_EQ(row_text(redo, 5, 63, 67), " 1,5 ");
    EXPECT_EQ(row_text(redo, 7, 1, 15), "Redo from start");
    EXPECT_EQ(redo.cursor_row, 8);
    EXPECT_EQ(redo.cursor_column, 1);
    // The new line echoed where it was read, left of the panel.
    EXPECT_EQ(row_text(last_screen(), 8, 1, 3), "100");
    EXPECT_EQ(last_screen().cell(8, 1).attr, box_attr);
}

// A typed 30 stores 60, so a highest frequency of 59 is below it.
TEST_F(FormTest, LowestFrequencyBelow60IsHeldAt60) {
    EXPECT_FALSE(run_form(1, "30\n59\n"));
    EXPECT_EQ(design.f_low, 60.0f);
    EXPECT_EQ(host.beeps, 1);
    EXPECT_EQ(row_text(last_screen(), 8, 8, 67), " Must be greater then or equal to lowest expected frequency.");
}

// The output block names the limit for the highest frequency; the single
// supply names half of it.
TEST_F(FormTest, MaximumLineFollowsTheHighestFrequency) {
    struct Case {
        int mode;
        std::string f_high;
        std::string line;
        float stored;
    };
    const Case cases[] = {
        {1, "20000", " Maximum possible is 42 volts pk-pk.", 42.0f},
        {1, "2000000", " Maximum possible is 17.5 volts pk-pk.", 17.5f},
        {1, "112000000", " Maximum possible is .341 volts pk-pk.", 0.341f},
        {2, "500000", " Maximum possible is 21 volts pk-pk.", 21.0f},
        {2, "2000000", " Maximum possible is 8.75 volts pk-pk.", 8.75f},
        {2, "3000000", " Maximum possible is 6.5625 volts pk-pk.", 6.5625f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.f_high);
        host.screens.clear();
        EXPECT_FALSE(run_form(c.mode, "\n" + c.f_high + "\n0.1\n"));
        ASSERT_EQ(host.screens.size(), 4u);
        std::string expected = c.line;
        expected.resize(65, ' ');
        EXPECT_EQ(row_text(last_screen(), 13, 8, 72), expected);
        EXPECT_EQ(design.vout_max_pp, c.stored);
    }
}

// The supply minimum, worked out once from the accepted output: shown on the
// range line, accepted itself, the next float below it refused.
TEST_F(FormTest, SupplyMinimumFollowsTheOutput) {
    struct Case {
        int mode;
        std::string vout;
        float vcc_min;
        std::string shown;  // its number as written
    };
    const Case cases[] = {
        {1, "8", 5.0f, "5"},   {1, "10", 6.0f, "6"},  {1, "42", 22.0f, "22"}, {1, "9", 5.5f, "5.5"},
        {1, "8.5", 5.25f, "5.25"},
        {2, "4", 5.0f, "5"},   {2, "5", 6.0f, "6"},   {2, "21", 22.0f, "22"}, {2, "4.5", 5.5f, "5.5"},
        {2, "0.5", 5.0f, "5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + ": output " + c.vout);
        host.screens.clear();
        host.beeps = 0;
        const std::string below = typed(std::nextafter(c.vcc_min, 0.0f));
        EXPECT_FALSE(run_form(c.mode, "\n20000\n0.25\n" + c.vout + "\n" + below + "\n\n" + typed(c.vcc_min) +
                                          "\n"));
        ASSERT_EQ(host.screens.size(), 8u);  // ... supply, retry, supply, load
        std::string range = " Select from " + c.shown + " to 22 volts.";
        range.resize(65, ' ');
        EXPECT_EQ(row_text(host.screens[4], 16, 8, 72), range);
        std::string less = " Supply voltage can not be less then " + c.shown + " volts.";
        EXPECT_EQ(row_text(host.screens[5], 15, 8, 8 + static_cast<int>(less.size()) - 1), less);
        EXPECT_EQ(host.beeps, 1);
        EXPECT_EQ(design.vcc, c.vcc_min);
    }
}

}  // namespace
