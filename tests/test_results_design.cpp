// Whole designs from the title screen to the results panel and back to the
// main menu, typed in as a user would, with the shipped standard-value
// tables.  The panel rows are the values worked out by hand from the tables:
//
// Dual supply, 60 Hz (default), 20 000 Hz, 1 V in, 10 V out, 15 V, 10 kohm,
// 5 %: R1 = 1 / 40 uA = 25 000 between 24 k and 27 k of the E24 table,
// nearer 24 k; R2 = 250 000 between 240 k and 270 k, nearer 240 k;
// C1 = 1.59 / (25 000 * 60) = 1.06 uF between 1.0 and 1.2 uF, nearer 1.0;
// C2 = 0.159 / (10 000 * 60) = 0.265 uF between 0.22 and 0.27, nearer 0.27.
//
// Single supply, the same frequencies and load, 1 V in, 5 V out, 12 V:
// R1 = 1 / 50 uA = 20 000, in the table; R2 = 100 000, in the table;
// R3 = R4 = 12 / 1 mA, just below 12 000, nearest 12 k; C1 = 1.59 /
// (20 000 * 60) = 1.325 uF between 1.2 and 1.5, nearer 1.2; C2 as above.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/main_loop.hpp"
#include "platform/drive.hpp"
#include "screen/console.hpp"
#include "support/scripted_host.hpp"

namespace koru {
namespace {

using testing::ConsoleFixtureGuard;
using testing::row_text;
using testing::ScriptedHost;

struct ShippedTables {
    ShippedTables() : previous(drive_c()) { set_drive_c(KORU_DRIVE_C); }
    ~ShippedTables() { set_drive_c(previous); }
    std::filesystem::path previous;
};

std::string grid_text(const Console& c, int row) {
    std::string s;
    for (int col = 1; col <= text_columns; ++col) {
        std::uint8_t ch = c.grid_chars[(row - 1) * text_columns + (col - 1)];
        s += ch == 0 ? ' ' : static_cast<char>(ch);
    }
    return s;
}

std::string panel_row(const char* label, int column, const char* value) {
    std::string want(80, ' ');
    want.replace(2, std::string(label).size(), label);
    want.replace(column - 1, std::string(value).size(), value);
    return want;
}

struct ProgramRun {
    int status = -1;
    std::vector<Console> screens;
    const Console* panel = nullptr;       // the results panel waiting for Enter
    const Console* menu_after = nullptr;  // the main menu that follows it
};

class WholeDesignResults : public ::testing::Test {
protected:
    ShippedTables tables;
    ScriptedHost host;
    ConsoleFixtureGuard guard{host};

    ProgramRun run(const std::string& keys) {
        ProgramRun r;
        host.type(keys);
        r.status = run_program(host);
        r.screens = host.screens;
        for (std::size_t i = 0; i < r.screens.size(); ++i) {
            if (r.screens[i].mode == ScreenMode::graphics) {
                r.panel = &r.screens[i];
                if (i + 1 < r.screens.size()) r.menu_after = &r.screens[i + 1];
            }
        }
        return r;
    }

    // The main menu as the first pass shows it, straight after the title screen.
    static const Console& first_menu(const ProgramRun& r) { return r.screens.at(1); }
};

TEST_F(WholeDesignResults, DualSupplyDesign) {
    ProgramRun r = run("\n1\n\n20000\n1\n10\n15\n10000\n5\n\n3\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(host.keys.empty());
    ASSERT_NE(r.panel, nullptr);
    const Console& p = *r.panel;
    EXPECT_EQ(grid_text(p, 1), "                   KORU - CAPACITOR-COUPLED INVERTING OP-AMP                    ");
    EXPECT_EQ(grid_text(p, 19), panel_row("R1", 12, " 24 K\xEA"));
    EXPECT_EQ(grid_text(p, 20), panel_row("R2", 12, " 240 K\xEA"));
    EXPECT_EQ(grid_text(p, 21), panel_row("C1", 12, " 1 uf"));
    EXPECT_EQ(grid_text(p, 22), panel_row("C2", 12, " .27 uf"));
    EXPECT_EQ(grid_text(p, 23), panel_row("IC1", 13, "NE531N"));
    EXPECT_EQ(grid_text(p, 24), panel_row("Vout", 12, " 10 Vpk-pk"));
    EXPECT_EQ(grid_text(p, 25), panel_row("Vin", 12, " 1 Vpk-pk"));
    EXPECT_EQ(grid_text(p, 26), panel_row("Vcc/ee", 11, "+- 15 Volts"));
    EXPECT_EQ(grid_text(p, 27), panel_row("Gain", 12, " 10"));
    EXPECT_EQ(grid_text(p, 30), panel_row("", 20, "Press <ENTER> to return to MAIN MENU."));
    // The schematic's labels are still there around the panel.
    EXPECT_EQ(grid_text(p, 14).substr(43, 4), "-Vee");
    EXPECT_EQ(grid_text(p, 7).substr(38, 1), "2");
    EXPECT_EQ(grid_text(p, 12).substr(38, 1), "3");

    // Enter goes back to the main menu, drawn complete on the text screen.
    ASSERT_NE(r.menu_after, nullptr);
    const Console& m = *r.menu_after;
    EXPECT_EQ(m.mode, ScreenMode::text);
    EXPECT_TRUE(m.cells == first_menu(r).cells);
    EXPECT_EQ(m.cursor_row, first_menu(r).cursor_row);
    EXPECT_EQ(m.cursor_column, first_menu(r).cursor_column);
}

TEST_F(WholeDesignResults, SingleSupplyDesign) {
    ProgramRun r = run("\n2\n\n20000\n1\n5\n12\n10000\n5\n\n3\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(host.keys.empty());
    ASSERT_NE(r.panel, nullptr);
    const Console& p = *r.panel;
    EXPECT_EQ(grid_text(p, 18), panel_row("R1", 12, " 20 K\xEA"));
    EXPECT_EQ(grid_text(p, 19), panel_row("R2", 12, " 100 K\xEA"));
    EXPECT_EQ(grid_text(p, 20), panel_row("R3", 12, " 12 K\xEA"));
    EXPECT_EQ(grid_text(p, 21), panel_row("R4", 12, " 12 K\xEA"));
    EXPECT_EQ(grid_text(p, 22), panel_row("C1", 12, " 1.2 uf"));
    EXPECT_EQ(grid_text(p, 23), panel_row("C2", 12, " .27 uf"));
    EXPECT_EQ(grid_text(p, 24), panel_row("IC1", 13, "NE531N"));
    EXPECT_EQ(grid_text(p, 25), panel_row("Vout", 12, " 5 volts"));
    EXPECT_EQ(grid_text(p, 26), panel_row("Vin", 12, " 1 Vpk-pk"));
    EXPECT_EQ(grid_text(p, 27), panel_row("Vcc", 12, " 12 Volts"));
    EXPECT_EQ(grid_text(p, 28), panel_row("Gain", 12, " 5"));
    EXPECT_EQ(grid_text(p, 30), panel_row("", 20, "Press <ENTER> to return to the MAIN MENU."));
    EXPECT_EQ(grid_text(p, 15).substr(30, 2), "R4");

    ASSERT_NE(r.menu_after, nullptr);
    EXPECT_EQ(r.menu_after->mode, ScreenMode::text);
    EXPECT_TRUE(r.menu_after->cells == first_menu(r).cells);
}

TEST_F(WholeDesignResults, TwoDesignsInARowShowTheSameDrawingWithTheirOwnValues) {
    ProgramRun r = run("\n1\n\n20000\n1\n10\n15\n10000\n5\n\n1\n\n20000\n2\n8\n15\n47000\n10\n\n3\n");
    EXPECT_EQ(r.status, 0);
    std::vector<const Console*> panels;
    for (const auto& s : r.screens)
        if (s.mode == ScreenMode::graphics) panels.push_back(&s);
    ASSERT_EQ(panels.size(), 2u);
    // R1 = 2 / 40 uA = 50 000 between 47 k and 56 k of the E12 table, nearer 47 k.
    EXPECT_EQ(grid_text(*panels[1], 19), panel_row("R1", 12, " 47 K\xEA"));
    EXPECT_EQ(grid_text(*panels[1], 27), panel_row("Gain", 12, " 4"));
    // Outside the panel's rows both pictures are the same.
    for (int row : {2, 5, 8, 10, 14})
        EXPECT_EQ(grid_text(*panels[0], row), grid_text(*panels[1], row)) << "row " << row;
    for (int y = 16; y < 280; ++y)
        for (int x = 192; x < 640; x += 7)
            ASSERT_EQ(panels[0]->pixels[y * graphics_width + x], panels[1]->pixels[y * graphics_width + x]);
}

}  // namespace
}  // namespace koru
