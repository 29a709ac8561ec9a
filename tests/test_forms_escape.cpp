// The escape to the main menu: M as the first character of any field's entry
// abandons the design at once; at a retry prompt it does not.
#include <vector>

#include "app/main_loop.hpp"
#include "test_forms_support.hpp"

namespace {

using namespace koru;
using namespace koru::testing;

struct Box {
    int row, column;
};
// Label row and box column of the seven fields, in the order asked.
constexpr Box boxes[] = {{5, 63}, {8, 62}, {10, 59}, {12, 59}, {15, 46}, {19, 29}, {21, 43}};

const char* const escapes[] = {"M", "m", "Menu", " m", "mxyz"};

TEST_F(FormTest, EscapeInEachFieldEndsTheFormAtOnce) {
    for (int mode : {1, 2}) {
        for (std::size_t field = 0; field < 7; ++field) {
            for (const char* escape : escapes) {
                SCOPED_TRACE("mode " + std::to_string(mode) + ", field " + std::to_string(field) + ", '" +
                             escape + "'");
                host.screens.clear();
                host.beeps = 0;
                const Answers answers;
                ASSERT_TRUE(run_form(mode, answers.script(field) + escape + "\n"));
                EXPECT_EQ(design.back_to_menu, "TRUE");
                EXPECT_EQ(host.screens.size(), field + 1) << "no field asked after the escape";
                EXPECT_EQ(host.beeps, 0);

                // Nothing written after the line was read: the screen is the
                // field's screen with the typed text echoed in the box.
                const Console& asked = last_screen();
                const Box box = boxes[field];
                for (int row = 1; row <= 25; ++row)
                    for (int col = 1; col <= 80; ++col) {
                        Cell expected = asked.cell(row, col);
                        const int at = col - (box.column + 1);
                        if (row == box.row && at >= 0 && at < static_cast<int>(std::string(escape).size()))
                            expected = Cell{static_cast<std::uint8_t>(std::string(escape)[at]), box_attr};
                        ASSERT_EQ(console().cell(row, col), expected) << "row " << row << ", column " << col;
                    }

                // The escaped field keeps what it had; the earlier ones their values.
                const float held[] = {design.f_low, design.f_high, design.vin_pp, design.vout_pp,
                                      design.vcc, design.r_load, design.tolerance_pct};
                for (std::size_t f = field; f < 7; ++f) EXPECT_EQ(held[f], 0.0f) << "field " << f;
                if (field >= 1) {
                    EXPECT_EQ(design.f_low, 60.0f);
                }
                if (field >= 2) {
                    EXPECT_EQ(design.vout_max_pp, mode == 1 ? 42.0f : 21.0f);
                }
                if (field >= 4) {
                    EXPECT_EQ(design.vout_pp, 10.0f);
                }
            }
        }
    }
}

// A refused value followed by an escape leaves the refused value in place.
TEST_F(FormTest, EscapeAfterARefusedValueKeepsIt) {
    ASSERT_TRUE(run_form(1, "\n20000\n1\n99\n\nM\n"));
    EXPECT_EQ(design.vout_pp, 99.0f);
    EXPECT_EQ(design.back_to_menu, "TRUE");
}

// At a retry prompt M is only an answer: the field is asked again and the
// design goes on.
TEST_F(FormTest, MAtARetryPromptDoesNotEscape) {
    struct Case {
        int mode;
        std::size_t field;
        std::string refused;
    };
    const Case cases[] = {{1, 0, "-5"}, {1, 3, "0"}, {2, 4, "30"}, {2, 5, ""}, {1, 1, "1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refused);
        host.screens.clear();
        host.beeps = 0;
        Answers answers;
        const std::string keys = answers.script(c.field) + c.refused + "\nM\n" + answers.script().substr(
                                                                                   answers.script(c.field).size());
        ASSERT_TRUE(run_form(c.mode, keys));
        EXPECT_EQ(design.back_to_menu, "");
        EXPECT_EQ(host.beeps, 1);
        EXPECT_EQ(host.screens.size(), 9u) << "seven fields, one retry prompt, the field again";
        EXPECT_EQ(design.tolerance_pct, 5.0f);
    }
}

// In a whole run the main menu is the next screen after an escape.
TEST(FormEscapeInProgram, MainMenuIsTheNextScreen) {
    struct Run {
        int mode;
        std::size_t field;
        const char* escape;
    };
    std::vector<Run> runs;
    for (int mode : {1, 2})
        for (std::size_t field = 0; field < 7; ++field)
            for (const char* escape : escapes) runs.push_back({mode, field, escape});

    for (const Run& r : runs) {
        SCOPED_TRACE("mode " + std::to_string(r.mode) + ", field " + std::to_string(r.field) + ", '" + r.escape +
                     "'");
        ScriptedHost host;
        ConsoleFixtureGuard guard{host};
        host.type("\n" + std::to_string(r.mode) + "\n" + Answers{}.script(r.field) + r.escape + "\n");
        EXPECT_EQ(run_program(host), 3) << "ends for want of keys";
        // Title, main menu, the fields up to the escaped one, main menu.
        ASSERT_EQ(host.screens.size(), r.field + 4);
        const Console& menu = host.screens[1];
        const Console& after = host.screens.back();
        EXPECT_TRUE(after.cells == menu.cells) << "the main menu, as it was first shown";
        EXPECT_EQ(after.cursor_row, menu.cursor_row);
        EXPECT_EQ(after.cursor_column, menu.cursor_column);
        EXPECT_EQ(host.beeps, 0);
    }
}

// An abandoned design leaves nothing behind: the next design starts from a
// record of zeros (the default 60 again, the limit looked up and halved anew).
TEST(FormEscapeInProgram, AbandonedDesignLeavesNothingBehind) {
    struct Case {
        std::string first_design;  // menu selection and answers up to the escape
        std::string second_design;
        std::size_t look_at;  // screen index within the second design
    };
    const Case cases[] = {
        {"1\nM\n", "1\n\n", 1},                             // escape in the first field
        {"1\n100\n200\n2\nM\n", "1\n\n", 1},                 // in the output field
        {"2\n\n20000\n1\n10\nMENU\n", "2\n\n20000\n", 2},  // in the single supply field
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first_design);
        RecordingHost host;
        ConsoleFixtureGuard guard{host};
        host.type("\n" + c.first_design + c.second_design);
        EXPECT_EQ(run_program(host), 3);
        // The second design's main menu is the last but (look_at + 1) screen.
        const std::size_t second_menu = host.screens.size() - c.look_at - 2;
        const DesignRecord& r = host.records[second_menu + 1 + c.look_at];
        EXPECT_EQ(r.back_to_menu, "");
        EXPECT_EQ(r.f_low, 60.0f);
        EXPECT_EQ(r.f_high, c.look_at >= 2 ? 20000.0f : 0.0f);
        EXPECT_EQ(r.vin_pp, 0.0f);
        EXPECT_EQ(r.vout_pp, 0.0f);
        EXPECT_EQ(r.vcc, 0.0f);
        EXPECT_EQ(r.vout_max_pp, c.look_at >= 2 ? 21.0f : 0.0f);
        // The second design's box shows the default again.
        EXPECT_EQ(row_text(host.screens[second_menu + 1 + c.look_at], 5, 63, 71), " 60      ");
    }
}

}  // namespace
