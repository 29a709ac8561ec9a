// The text console: write, wrap, line end, scroll and clear rules, the number
// output format, the line input and the numeric value of a text.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "screen/console.hpp"
#include "support/scripted_host.hpp"

namespace koru {
namespace {

using testing::ConsoleFixtureGuard;
using testing::row_text;
using testing::ScriptedHost;

class ConsoleTest : public ::testing::Test {
protected:
    ScriptedHost host;
    ConsoleFixtureGuard guard{host};
    Console& c = console();
};

// ------------------------------------------------------------ cursor and scroll

TEST_F(ConsoleTest, FullRowThenLineEndMovesOneRow) {
    move_cursor(2, 1);
    write_text(std::string(80, 'x'), stay);
    EXPECT_EQ(c.cursor_row, 2);
    EXPECT_EQ(c.cursor_column, 81);
    move_cursor(2, 1);
    write_text(std::string(80, 'x'), line_end);
    EXPECT_EQ(c.cursor_row, 3);
    EXPECT_EQ(c.cursor_column, 1);
}

TEST_F(ConsoleTest, FitCheckAndWrap) {
    struct Case {
        int row, column;
        std::string text;
        int first_row, first_column;  // where the first character lands
        int after_row, after_column;  // cursor after the write (stay)
    } cases[] = {
        {10, 79, "abc", 11, 1, 11, 4},               // does not fit in 2 columns
        {10, 78, "abc", 10, 78, 10, 81},             // fits exactly
        {10, 1, std::string(85, 'w'), 10, 1, 11, 6}, // longer than a row: wraps
        {10, 5, std::string(90, 'w'), 11, 1, 12, 11},
        {10, 80, "", 10, 80, 10, 80},                // nothing to write
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text.size());
        reset_console(&host);
        move_cursor(k.row, k.column);
        write_text(k.text, stay);
        EXPECT_EQ(c.cursor_row, k.after_row);
        EXPECT_EQ(c.cursor_column, k.after_column);
        if (!k.text.empty()) {
            EXPECT_EQ(c.cell(k.first_row, k.first_column).ch, k.text[0]);
        }
    }
}

TEST_F(ConsoleTest, NumberFitCheckCountsSignAndTrailingBlank) {
    move_cursor(5, 77);
    write_number(12.5f, stay);  // " 12.5 " is 6 wide, 4 columns left
    EXPECT_EQ(row_text(c, 6, 1, 6), " 12.5 ");
    EXPECT_EQ(row_text(c, 5, 77, 80), "    ");
}

TEST_F(ConsoleTest, HeaderAndFooterScrollOnce) {
    set_colours(0, 3);
    clear_screen();
    set_colours(15, 1);
    move_cursor(2, 1);
    write_text(std::string(30, ' ') + "HEADER" + std::string(44, ' '), line_end);
    move_cursor(25, 1);
    write_text(std::string(30, ' ') + "FOOTER" + std::string(44, ' '), line_end);
    EXPECT_EQ(row_text(c, 1, 31, 36), "HEADER");
    EXPECT_EQ(c.cell(1, 1).attr, 0x1F);
    EXPECT_EQ(row_text(c, 2), std::string(80, ' '));
    EXPECT_EQ(c.cell(2, 1).attr, 0x30);
    EXPECT_EQ(row_text(c, 24), std::string(80, ' '));
    EXPECT_EQ(c.cell(24, 40).attr, 0x1F);  // refilled in the colours in force
    EXPECT_EQ(row_text(c, 25, 31, 36), "FOOTER");
    EXPECT_EQ(c.cursor_row, 24);
    EXPECT_EQ(c.cursor_column, 1);

    // Clearing leaves the footer.
    set_colours(7, 0);
    clear_screen();
    EXPECT_EQ(row_text(c, 25, 31, 36), "FOOTER");
    EXPECT_EQ(c.cell(25, 31).attr, 0x1F);
    EXPECT_EQ(c.cell(24, 1).attr, 0x07);
    EXPECT_EQ(c.cursor_row, 1);
}

TEST_F(ConsoleTest, LineEndOnRows23To25) {
    struct Case {
        int row;
        bool scrolls;
        int after;
    } cases[] = {{23, false, 24}, {24, true, 24}, {25, true, 24}};
    for (const auto& k : cases) {
        reset_console(&host);
        move_cursor(1, 1);
        write_text("top", stay);
        move_cursor(k.row, 1);
        write_text("x", line_end);
        EXPECT_EQ(c.cursor_row, k.after) << k.row;
        EXPECT_EQ(row_text(c, 1, 1, 3) == "top", !k.scrolls) << k.row;
    }
}

TEST_F(ConsoleTest, WrapOnRow25ScrollsTheWindowOnly) {
    move_cursor(25, 75);
    write_text("0123456789", stay);  // fit check: a line end first
    EXPECT_EQ(row_text(c, 24, 1, 10), "0123456789");
    EXPECT_EQ(row_text(c, 25, 75, 80), "      ");
}

TEST_F(ConsoleTest, AttributeRule) {
    struct Case {
        int fg, bg;
        std::uint8_t attr;
    } cases[] = {{15, 1, 0x1F}, {14, 9, 0x1E}, {0, 7, 0x70}, {0, 3, 0x30}, {20, 1, 0x94}, {31, 15, 0xFF}};
    for (const auto& k : cases) {
        set_colours(k.fg, k.bg);
        EXPECT_EQ(c.attribute, k.attr) << k.fg << " on " << k.bg;
    }
}

TEST_F(ConsoleTest, OutOfRangeArgumentsAreFatal) {
    host.type("x");  // answers "Hit any key"
    try {
        move_cursor(26, 1);
        FAIL() << "no fatal error";
    } catch (const ProgramExit& exit) {
        EXPECT_EQ(exit.status, 255);
        EXPECT_NE(exit.report.find("Illegal function call in module QUARNEL  at address "), std::string::npos);
    }
    EXPECT_THROW(set_colours(32, 0), ProgramExit);
}

TEST_F(ConsoleTest, FatalErrorReport) {
    move_cursor(10, 5);
    write_text("abc", stay);
    host.type("k");
    try {
        fatal_error("Overflow");
        FAIL();
    } catch (const ProgramExit& exit) {
        EXPECT_EQ(exit.status, 255);
    }
    std::string line = row_text(c, 11);
    EXPECT_EQ(line.substr(0, 39), "Overflow in module QUARNEL  at address ");
    EXPECT_EQ(line[43], ':');
    EXPECT_EQ(row_text(c, 13, 1, 31), "Hit any key to return to system");
    EXPECT_TRUE(host.flushed);
    ASSERT_EQ(host.screens.size(), 1u);  // the wait for a key
}

TEST_F(ConsoleTest, SelectTextScreenKeepsTextAndResetsAfterGraphics) {
    set_colours(14, 1);
    move_cursor(3, 3);
    write_text("kept", stay);
    select_text_screen();
    EXPECT_EQ(row_text(c, 3, 3, 6), "kept");
    EXPECT_EQ(c.foreground, 14);
    c.mode = ScreenMode::graphics;
    select_text_screen();
    EXPECT_EQ(row_text(c, 3, 3, 6), "    ");
    EXPECT_EQ(c.cell(3, 3).attr, 7);
    EXPECT_EQ(c.foreground, 7);
    EXPECT_EQ(c.background, 0);
    EXPECT_EQ(c.cursor_row, 1);
    EXPECT_EQ(c.cursor_column, 1);
}

// ------------------------------------------------------------ number format

TEST(NumberFormat, Table) {
    struct Case {
        float value;
        const char* text;
    } cases[] = {
        {4.7f, " 4.7 "},
        {4700.0f, " 4700 "},
        {60.0f, " 60 "},
        {12.5f, " 12.5 "},
        {10.0f / 3.0f, " 3.333333 "},
        {9999999.0f, " 9999999 "},
        {10000000.0f, " 1E+07 "},
        {22100000.0f, " 2.21E+07 "},
        {0.5f, " .5 "},
        {-0.5f, "-.5 "},
        {0.001f, " .001 "},
        {0.0000001f, " .0000001 "},
        {0.00000015f, " 1.5E-07 "},
        {0.01234567f, " 1.234567E-02 "},
        {2.0f / 3.0f, " .6666667 "},
        {68.1f * 1000.0f * 0.001f, " 68.10001 "},
        {0.0f, " 0 "},
        {-0.0f, " 0 "},
        // 7 against 8 digits, and the carries of the rounding.
        {1234567.0f, " 1234567 "},
        {12345678.0f, " 1.234568E+07 "},
        {1234567.5f, " 1234568 "},     // a half rounds up
        {1234568.5f, " 1234569 "},     // also when the digit is even
        {9999999.5f, " 1E+07 "},       // stored as 10 000 000
        {999999.96875f, " 1000000 "},  // carry through every digit
        {99999.99609375f, " 100000 "},
        {99999992.0f, " 9.999999E+07 "},
        {0.99999994f, " .9999999 "},
        // e = -7 and -8; n + e = 7 and 8.
        {0.0000012f, " .0000012 "},
        {0.00000012f, " 1.2E-07 "},
        {1234.567f, " 1234.567 "},
        {12345.67f, " 12345.67 "},
        {100000000.0f, " 1E+08 "},
        {1000000.0f, " 1000000 "},
        {FLT_MAX, " 3.402823E+38 "},
        {-FLT_MAX, "-3.402823E+38 "},
        {FLT_TRUE_MIN, " 1.401298E-45 "},
        {42.0f, " 42 "},
        {8.75f, " 8.75 "},
    };
    for (const auto& k : cases) EXPECT_EQ(format_number(k.value), k.text) << k.value;
}

TEST(NumberFormat, RoundsFromTheExactExpansion) {
    // 0.15 as a single is 0.1500000059604645: 7 digits give .15 exactly.
    EXPECT_EQ(format_number(0.15f), " .15 ");
    // 1.0000005 as a single is 1.00000047683716: below the half, rounds down.
    EXPECT_EQ(format_number(1.0000005f), " 1 ");
    // 750 kilo-ohms scaled by the single nearest to 0.001.
    EXPECT_EQ(format_number(static_cast<float>(750000.0 * static_cast<double>(0.001f))), " 750.0001 ");
}

// ------------------------------------------------------------ numeric value

TEST(NumericValue, Table) {
    struct Case {
        const char* text;
        double value;
    } cases[] = {
        {"", 0},           {"abc", 0},          {"-", 0},         {".", 0},
        {"12abc", 12},     {"1 5", 15},         {"2.5e3", 2500},  {"1,5", 1},
        {"1 E 2", 100},    {"-.5", -0.5},       {"0012", 12},     {"+7", 7},
        {"1.5D2", 150},    {"1e", 1},           {"1ex", 1},       {"1e+", 1},
        {"2E-3", 0.002},   {"&H1F", 31},        {"&hff", 255},    {"&O17", 15},
        {"&o8", 0},        {"&", 0},            {"\t4\r\n2", 42}, {"1.2.3", 1.2},
        {"M", 0},          {"1x", 1},           {"2abc", 2},      {"3.0", 3},
        {"-1", -1},        {"1.5", 1.5},        {"01", 1},        {"1.0", 1},
        {"60", 60},        {"64000004", 64000004},
        {"1234567890123456789", 1234567890123456789.0},
        // Digits past the 19th count for the magnitude but not the value.
        {"12345678901234567899999", 1234567890123456789e4},
        {"0.0000000000000000000000001234", 1.234e-25},
    };
    for (const auto& k : cases) EXPECT_EQ(numeric_value(k.text), k.value) << '"' << k.text << '"';
}

TEST(NumericValue, BeyondTheRangeOfEightByteRealsGivesTheLargest) {
    EXPECT_EQ(numeric_value("1E309"), DBL_MAX);
    EXPECT_EQ(numeric_value("-1D999"), -DBL_MAX);
    EXPECT_EQ(numeric_value("1e99999999999999999999"), DBL_MAX);
    EXPECT_EQ(numeric_value("1E-400"), 0.0);
    EXPECT_FALSE(std::signbit(numeric_value("-0")));
}

TEST(TextHelpers, UpperLeftEqual) {
    EXPECT_EQ(to_upper("mXyz 1\xE9"), "MXYZ 1\xE9");
    EXPECT_EQ(left_chars("Menu", 1), "M");
    EXPECT_EQ(left_chars("", 1), "");
    EXPECT_EQ(left_chars("ab", 5), "ab");
    EXPECT_TRUE(texts_equal("M", "M"));
    EXPECT_FALSE(texts_equal("M", "m"));
    EXPECT_FALSE(texts_equal("M", "M "));
    EXPECT_EQ(repeat_char(3, 205), "\xCD\xCD\xCD");
    for (const char* entry : {"m", "M", "Menu", "mxyz"})
        EXPECT_TRUE(texts_equal(left_chars(to_upper(entry), 1), "M")) << entry;
    for (const char* entry : {"N", ""}) EXPECT_FALSE(texts_equal(left_chars(to_upper(entry), 1), "M")) << entry;
}

// ------------------------------------------------------------ line input

struct LineCase {
    const char* name;
    std::vector<Key> keys;  // Enter is added at the end
    std::string entry;
};

Key ch(char c) { return Key::printable(static_cast<std::uint8_t>(c)); }
Key k(KeyCode code) { return Key::of(code); }
std::vector<Key> text(std::string_view s) {
    std::vector<Key> out;
    for (char c : s) out.push_back(ch(c));
    return out;
}
std::vector<Key> operator+(std::vector<Key> a, const std::vector<Key>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
std::vector<Key> operator+(std::vector<Key> a, Key b) {
    a.push_back(b);
    return a;
}

TEST_F(ConsoleTest, LineEditingKeys) {
    using K = KeyCode;
    const LineCase cases[] = {
        {"plain", text("4.7"), "4.7"},
        {"leading and trailing blanks", text("  4.7  "), "4.7"},
        {"quoted keeps blanks and comma", text("\"  ,\""), "  ,"},
        {"quote without its end", text("  \"ab c "), "ab c "},
        {"all blanks", text("    "), ""},
        {"overwrite", text("abc") + k(K::home) + ch('X'), "Xbc"},
        {"insert", text("abc") + k(K::home) + k(K::ins) + ch('X'), "Xabc"},
        {"left switches insert off", text("abc") + k(K::ins) + k(K::left) + ch('X'), "abX"},
        {"backspace", text("abc") + k(K::backspace), "ab"},
        {"backspace at 0 deletes the character there", text("abc") + k(K::home) + k(K::backspace), "bc"},
        {"del", text("abc") + k(K::left) + k(K::left) + k(K::del), "ac"},
        {"del at the end", text("abc") + k(K::del), "abc"},
        {"right at the end types a blank", text("ab") + k(K::right) + ch('c'), "ab c"},
        {"right inside moves", text("abc") + k(K::home) + k(K::right) + ch('X'), "aXc"},
        {"ctrl+left to previous word", text("one two") + k(K::ctrl_left) + ch('T'), "one Two"},
        {"ctrl+left twice", text("one two") + k(K::ctrl_left) + k(K::ctrl_left) + ch('O'), "One two"},
        {"ctrl+right to next word", text("one two") + k(K::home) + k(K::ctrl_right) + ch('T'), "one Two"},
        {"ctrl+right past the last word", text("one two") + k(K::home) + k(K::ctrl_right) + k(K::ctrl_right) + ch('!'),
         "one two!"},
        {"words are letters and digits", text("a1-b2") + k(K::ctrl_left) + ch('X'), "a1-X2"},
        {"home and end", text("bc") + k(K::home) + k(K::ins) + ch('a') + k(K::end) + ch('d'), "abcd"},
        {"ctrl+end deletes to the end", text("abcdef") + k(K::home) + k(K::right) + k(K::right) + k(K::ctrl_end), "ab"},
        {"esc erases", text("abc") + k(K::esc) + text("9"), "9"},
        {"tab to a multiple of 8", text("ab") + k(K::tab) + ch('c'), "ab      c"},
        {"tab from 0", std::vector<Key>{k(K::tab)} + ch('x'), "x"},
        {"tab from 8", text("12345678") + k(K::tab) + ch('x'), "12345678        x"},
        {"extended keys change nothing", text("ab") + k(K::up) + k(K::page_down) + k(K::ctrl_home) + Key::of(K::function, 1),
         "ab"},
        {"esc switches insert off", text("abc") + k(K::ins) + k(K::esc) + text("xy") + k(K::home) + ch('Z'), "Zy"},
        {"end switches insert off", text("abc") + k(K::home) + k(K::ins) + k(K::end) + k(K::left) + ch('Z'), "abZ"},
    };
    for (const auto& lc : cases) {
        reset_console(&host);
        host.keys.assign(lc.keys.begin(), lc.keys.end());
        host.press(KeyCode::enter);
        move_cursor(5, 10);
        EXPECT_EQ(read_line(""), lc.entry) << lc.name;
        EXPECT_TRUE(host.keys.empty()) << lc.name;
    }
}

TEST_F(ConsoleTest, LineShownFromPromptAndLineEndAfterEnter) {
    set_colours(15, 1);
    move_cursor(14, 20);
    host.type("abc").press(KeyCode::left).press(KeyCode::left).press(KeyCode::del).press(KeyCode::enter);
    EXPECT_EQ(read_line("Prompt:"), "ac");
    EXPECT_EQ(row_text(c, 14, 20, 30), "Prompt:ac  ");  // the deleted cell is blanked
    EXPECT_EQ(c.cell(14, 28).attr, 0x1F);
    EXPECT_EQ(c.cursor_row, 15);
    EXPECT_EQ(c.cursor_column, 1);
    EXPECT_FALSE(c.cursor_shown);
    ASSERT_EQ(host.screens.size(), 1u);  // one snapshot: the line input waiting
    EXPECT_EQ(row_text(host.screens[0], 14, 20, 26), "Prompt:");
    EXPECT_TRUE(host.screens[0].cursor_shown);
    EXPECT_EQ(host.screens[0].shown_cursor_column, 27);
}

// Records where the cursor is shown at every key the line input waits for.
struct CursorHost : ScriptedHost {
    std::vector<std::tuple<int, int, bool>> seen;
    Key wait_key(KeyWait why) override {
        const Console& now = console();
        seen.emplace_back(now.shown_cursor_row, now.shown_cursor_column, now.insert_mode);
        return ScriptedHost::wait_key(why);
    }
};

TEST(LineInputCursor, FollowsTheEditPositionAndInsertMode) {
    CursorHost host;
    ConsoleFixtureGuard guard{host};
    move_cursor(5, 78);
    host.type("abc").press(KeyCode::left).press(KeyCode::ins).press(KeyCode::home).press(KeyCode::enter);
    read_line("");
    using T = std::tuple<int, int, bool>;
    std::vector<T> expected = {T{5, 78, false}, T{5, 79, false}, T{5, 80, false}, T{6, 1, false},
                               T{5, 80, false}, T{5, 80, true},  T{5, 78, false}};
    EXPECT_EQ(host.seen, expected);
    EXPECT_FALSE(console().insert_mode);
}

TEST_F(ConsoleTest, LineLimitIs255Characters) {
    move_cursor(1, 1);
    host.type(std::string(256, '7')).press(KeyCode::enter);
    std::string entry = read_line("");
    EXPECT_EQ(entry.size(), 255u);
    EXPECT_EQ(host.beeps, 1);
    // Insert mode at the limit beeps too; overwriting is still allowed.
    reset_console(&host);
    host.beeps = 0;
    move_cursor(1, 1);
    host.type(std::string(255, 'a')).press(KeyCode::home).type("b").press(KeyCode::ins).type("c").press(KeyCode::enter);
    entry = read_line("");
    EXPECT_EQ(entry.size(), 255u);
    EXPECT_EQ(entry.substr(0, 2), "ba");
    EXPECT_EQ(host.beeps, 1);
}

TEST_F(ConsoleTest, TabWhoseBlanksWouldPassTheLimitOnlyBeeps) {
    struct TabCase {
        const char* name;
        std::vector<Key> keys;  // Enter is added at the end
        std::string entry;
        int beeps;
    };
    using K = KeyCode;
    const TabCase cases[] = {
        // Six blanks would make 256 characters: a beep, and the z still fits.
        {"at 250", text(std::string(250, 'a')) + k(K::tab) + ch('z'), std::string(250, 'a') + "z", 1},
        {"at 248", text(std::string(248, 'a')) + k(K::tab) + ch('z'), std::string(248, 'a') + "z", 1},
        // Eight blanks reach 248: allowed.
        {"at 240", text(std::string(240, 'a')) + k(K::tab) + ch('z'),
         std::string(240, 'a') + std::string(8, ' ') + "z", 0},
        // Overwriting inside a full line keeps its length: allowed.
        {"overwrite inside", text(std::string(255, 'a')) + k(K::home) + k(K::right) + k(K::tab) + ch('z'),
         "a" + std::string(7, ' ') + "z" + std::string(246, 'a'), 0},
        // Overwriting near the end would lengthen the line past 255.
        {"overwrite at the end", text(std::string(252, 'a')) + k(K::left) + k(K::left) + k(K::tab) + ch('z'),
         std::string(250, 'a') + "za", 1},
        // Inserting seven blanks into 250 characters would make 257.
        {"insert", text(std::string(250, 'a')) + k(K::home) + k(K::right) + k(K::ins) + k(K::tab) + ch('z'),
         "az" + std::string(249, 'a'), 1},
    };
    for (const TabCase& tc : cases) {
        reset_console(&host);
        host.beeps = 0;
        host.keys.assign(tc.keys.begin(), tc.keys.end());
        host.press(KeyCode::enter);
        move_cursor(1, 1);
        std::string entry = read_line("");
        EXPECT_EQ(entry.size(), tc.entry.size()) << tc.name;
        EXPECT_EQ(entry, tc.entry) << tc.name;
        EXPECT_EQ(host.beeps, tc.beeps) << tc.name;
    }
}

TEST_F(ConsoleTest, LongLineWrapsLikeText) {
    move_cursor(10, 70);
    host.type("abcdefghijklmno").press(KeyCode::enter);
    EXPECT_EQ(read_line(""), "abcdefghijklmno");
    EXPECT_EQ(row_text(c, 10, 70, 80), "abcdefghijk");
    EXPECT_EQ(row_text(c, 11, 1, 4), "lmno");
    EXPECT_EQ(c.cursor_row, 12);
}

TEST_F(ConsoleTest, EnterOnRow25Scrolls) {
    move_cursor(1, 1);
    write_text("top", stay);
    move_cursor(25, 55);
    host.type("x\n");
    read_line("");
    EXPECT_EQ(row_text(c, 1, 1, 3), "   ");
    EXPECT_EQ(row_text(c, 25, 55, 55), "x");
    EXPECT_EQ(c.cursor_row, 24);
}

TEST_F(ConsoleTest, RedoFromStart) {
    move_cursor(10, 1);
    host.type("1,5\n7\n");
    EXPECT_EQ(read_line("Value? "), "7");
    EXPECT_EQ(row_text(c, 10, 1, 10), "Value? 1,5");
    EXPECT_EQ(row_text(c, 11, 1, 10), std::string(10, ' '));
    EXPECT_EQ(row_text(c, 12, 1, 15), "Redo from start");
    EXPECT_EQ(row_text(c, 13, 1, 8), "Value? 7");
    EXPECT_EQ(host.screens.size(), 2u);
    reset_console(&host);
    host.type("\"a\" b\n\"a\"  \n");
    EXPECT_EQ(read_line(""), "a");
}

TEST_F(ConsoleTest, BreakEndsTheProgram) {
    for (KeyCode brk : {KeyCode::ctrl_c, KeyCode::ctrl_break}) {
        reset_console(&host);
        host.flushed = false;
        move_cursor(15, 44);
        host.type("12").press(brk).type("z");
        try {
            read_line("");
            FAIL();
        } catch (const ProgramExit& exit) {
            EXPECT_EQ(exit.status, 0);
        }
        EXPECT_EQ(row_text(c, 15, 44, 52), "12*Break*");
        EXPECT_EQ(row_text(c, 16, 1, 31), "Hit any key to return to system");
        EXPECT_TRUE(host.flushed);
        EXPECT_TRUE(host.keys.empty());
    }
}

TEST_F(ConsoleTest, NoKeysLeftEndsWithStatus3) {
    move_cursor(1, 1);
    try {
        read_line("");
        FAIL();
    } catch (const ProgramExit& exit) {
        EXPECT_EQ(exit.status, 3);
    }
    EXPECT_FALSE(c.cursor_shown);
}

}  // namespace
}  // namespace koru
