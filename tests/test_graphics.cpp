// The graphics screen: its switch, the drawing primitives with their pixel
// rules, the current graphics point and text in the 80x30 grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/font.hpp"
#include "screen/console.hpp"
#include "screen/graphics_text.hpp"
#include "support/scripted_host.hpp"

namespace koru {
namespace {

using testing::ConsoleFixtureGuard;
using testing::ScriptedHost;
using Point = std::pair<int, int>;
using Points = std::set<Point>;

class GraphicsTest : public ::testing::Test {
protected:
    ScriptedHost host;
    ConsoleFixtureGuard guard{host};
    Console& c = console();

    void SetUp() override { select_graphics_screen(); }

    int at(int x, int y) const { return c.pixels[y * graphics_width + x]; }

    // Every pixel that is not black.
    Points lit() const {
        Points out;
        for (int y = 0; y < graphics_height; ++y)
            for (int x = 0; x < graphics_width; ++x)
                if (at(x, y) != 0) out.insert({x, y});
        return out;
    }

    Points offsets_from(int cx, int cy) const {
        Points out;
        for (auto [x, y] : lit()) out.insert({x - cx, y - cy});
        return out;
    }

    int exit_status_of(void (*action)()) {
        host.type("k");  // the key the fatal error report waits for
        try {
            action();
        } catch (const ProgramExit& exit) {
            return exit.status;
        }
        return -1;
    }
};

TEST_F(GraphicsTest, SelectingGivesABlackScreenWhiteForegroundAndHomeCursor) {
    EXPECT_EQ(c.mode, ScreenMode::graphics);
    EXPECT_EQ(c.foreground, 15);
    EXPECT_EQ(c.cursor_row, 1);
    EXPECT_EQ(c.cursor_column, 1);
    EXPECT_TRUE(lit().empty());

    // Already current: nothing changes, drawing, colour and cursor included.
    set_pen_colour(3);
    plot_point(5, 5);
    move_cursor(10, 10);
    select_graphics_screen();
    EXPECT_EQ(at(5, 5), 3);
    EXPECT_EQ(c.foreground, 3);
    EXPECT_EQ(c.cursor_row, 10);

    // From the text screen again: all black, foreground 15.
    select_text_screen();
    select_graphics_screen();
    EXPECT_TRUE(lit().empty());
    EXPECT_EQ(c.foreground, 15);
    EXPECT_EQ(c.cursor_row, 1);
    EXPECT_EQ(c.cursor_column, 1);
}

TEST_F(GraphicsTest, PenColourAboveFifteenIsAnIllegalFunctionCall) {
    EXPECT_EQ(exit_status_of([] { set_pen_colour(16); }), 255);
    EXPECT_EQ(exit_status_of([] { set_pen_colour(-1); }), 255);
    set_pen_colour(0);
    set_pen_colour(15);
    EXPECT_EQ(c.foreground, 15);
}

// ------------------------------------------------------------ lines

TEST_F(GraphicsTest, ShortLineMovesAlongTheMinorAxisAfterAQuarterPixel) {
    const Points expected = {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 1}};
    draw_line(0, 0, 4, 1);
    EXPECT_EQ(lit(), expected);
    EXPECT_EQ(std::make_pair(c.point_x, c.point_y), Point(4, 1));

    graphics_reset();
    draw_line(4, 1, 0, 0);
    EXPECT_EQ(lit(), expected);
    EXPECT_EQ(std::make_pair(c.point_x, c.point_y), Point(0, 0));
}

// The pixel in each column of a line that is longer along x.
std::vector<int> column_heights(const Points& pixels, int x_from, int x_to) {
    std::vector<int> ys;
    for (int x = x_from; x <= x_to; ++x) {
        int found = -1, count = 0;
        for (auto [px, py] : pixels)
            if (px == x) {
                found = py;
                ++count;
            }
        ys.push_back(count == 1 ? found : -100 - count);
    }
    return ys;
}

TEST_F(GraphicsTest, TriangleUpperEdgeHasTheListedPixels) {
    draw_line(319, 95, 390, 147);
    Points pixels = lit();
    EXPECT_EQ(pixels.size(), 72u);
    EXPECT_EQ(column_heights(pixels, 319, 326), (std::vector<int>{95, 96, 97, 97, 98, 99, 100, 100}));
    EXPECT_EQ(column_heights(pixels, 388, 390), (std::vector<int>{146, 147, 147}));

    // Drawn from the other end it is the same line.
    graphics_reset();
    draw_line(390, 147, 319, 95);
    EXPECT_EQ(lit(), pixels);
}

TEST_F(GraphicsTest, TriangleLowerEdgeHasTheListedPixels) {
    draw_line(319, 190, 390, 147);
    Points pixels = lit();
    EXPECT_EQ(pixels.size(), 72u);
    EXPECT_EQ(column_heights(pixels, 319, 323), (std::vector<int>{190, 189, 189, 188, 187}));
    EXPECT_EQ(column_heights(pixels, 389, 390), (std::vector<int>{147, 147}));
}

TEST_F(GraphicsTest, SteepLineHasOnePixelPerRow) {
    draw_line(10, 10, 13, 20);  // y is the major axis
    Points pixels = lit();
    EXPECT_EQ(pixels.size(), 11u);
    std::set<int> rows;
    for (auto p : pixels) rows.insert(p.second);
    EXPECT_EQ(rows.size(), 11u);
    EXPECT_TRUE(pixels.count({10, 10}) && pixels.count({13, 20}));
}

TEST_F(GraphicsTest, LinesOffTheScreenDrawOnlyTheirVisiblePart) {
    draw_line(-10, 5, 5, 5);
    EXPECT_EQ(lit().size(), 6u);
    EXPECT_EQ(std::make_pair(c.point_x, c.point_y), Point(5, 5));
    graphics_reset();
    draw_line(635, 479, 700, 479);
    EXPECT_EQ(lit().size(), 5u);
}

// ------------------------------------------------------------ circles

Points symmetric(std::initializer_list<Point> firsts) {
    Points out;
    for (auto [a, b] : firsts)
        for (int sx : {-1, 1})
            for (int sy : {-1, 1}) {
                out.insert({sx * a, sy * b});
                out.insert({sx * b, sy * a});
            }
    return out;
}

TEST_F(GraphicsTest, CirclesFollowTheMidpointRule) {
    draw_circle(100, 100, 2.0);
    Points radius2 = offsets_from(100, 100);
    EXPECT_EQ(radius2, symmetric({{2, 0}, {2, 1}}));
    EXPECT_EQ(radius2.size(), 12u);
    EXPECT_EQ(std::make_pair(c.point_x, c.point_y), Point(100, 100));

    graphics_reset();
    draw_circle(50, 60, 3.0);
    Points radius3 = offsets_from(50, 60);
    EXPECT_EQ(radius3, symmetric({{3, 0}, {3, 1}, {2, 2}}));
    EXPECT_EQ(radius3.size(), 16u);

    graphics_reset();
    draw_circle(50, 60, 2.6);
    EXPECT_EQ(offsets_from(50, 60), radius3);
}

// ------------------------------------------------------------ boxes and fills

TEST_F(GraphicsTest, FrameFilledBlueInsideWhiteOutlineBlackOutside) {
    draw_box(1, 17, 638, 463);
    EXPECT_EQ(std::make_pair(c.point_x, c.point_y), Point(638, 463));
    flood_fill(2, 18, 1, 15);
    EXPECT_EQ(std::make_pair(c.point_x, c.point_y), Point(2, 18));
    int wrong = 0;
    for (int y = 0; y < graphics_height; ++y)
        for (int x = 0; x < graphics_width; ++x) {
            bool outline = ((x == 1 || x == 638) && y >= 17 && y <= 463) || ((y == 17 || y == 463) && x >= 1 && x <= 638);
            bool inside = x > 1 && x < 638 && y > 17 && y < 463;
            int expected = outline ? 15 : inside ? 1 : 0;
            if (at(x, y) != expected) ++wrong;
        }
    EXPECT_EQ(wrong, 0);

    // A box inside the blue, filled black: the fill paints over the blue.
    draw_box(8, 280, 190, 435);
    flood_fill(9, 281, 0, 15);
    EXPECT_EQ(at(9, 281), 0);
    EXPECT_EQ(at(189, 434), 0);
    EXPECT_EQ(at(100, 350), 0);
    EXPECT_EQ(at(8, 300), 15);
    EXPECT_EQ(at(7, 300), 1);
    EXPECT_EQ(at(191, 300), 1);
    EXPECT_EQ(at(100, 436), 1);
}

TEST_F(GraphicsTest, FillStopsAtTheBorderColourOnlyAndAtTheScreenEdges) {
    set_pen_colour(4);
    draw_line(0, 10, 639, 10);  // not the border colour: the fill crosses it
    set_pen_colour(15);
    draw_line(0, 20, 639, 20);
    flood_fill(5, 5, 2, 15);
    EXPECT_EQ(at(0, 0), 2);
    EXPECT_EQ(at(639, 19), 2);
    EXPECT_EQ(at(300, 10), 2);  // painted over
    EXPECT_EQ(at(300, 20), 15);
    EXPECT_EQ(at(300, 21), 0);

    // Starting on the border colour changes nothing.
    flood_fill(300, 20, 3, 15);
    EXPECT_EQ(at(300, 21), 0);
    EXPECT_EQ(at(300, 20), 15);
    EXPECT_EQ(std::make_pair(c.point_x, c.point_y), Point(300, 20));

    // A region already holding the fill colour still ends.
    flood_fill(300, 300, 0, 15);
    EXPECT_EQ(at(300, 300), 0);
}

// The fill rule, pixel by pixel: every pixel four-connected to the start
// through pixels not of the border colour.
std::vector<std::uint8_t> reference_fill(std::vector<std::uint8_t> pixels, int x, int y, int fill, int border) {
    if (pixels[y * graphics_width + x] == border) return pixels;
    std::vector<bool> seen(pixels.size());
    std::vector<int> todo{y * graphics_width + x};
    seen[todo[0]] = true;
    while (!todo.empty()) {
        int at = todo.back();
        todo.pop_back();
        pixels[at] = static_cast<std::uint8_t>(fill);
        int px = at % graphics_width, py = at / graphics_width;
        const int nx[] = {px - 1, px + 1, px, px}, ny[] = {py, py, py - 1, py + 1};
        for (int k = 0; k < 4; ++k) {
            if (nx[k] < 0 || nx[k] >= graphics_width || ny[k] < 0 || ny[k] >= graphics_height) continue;
            int n = ny[k] * graphics_width + nx[k];
            if (!seen[n] && pixels[n] != border) {
                seen[n] = true;
                todo.push_back(n);
            }
        }
    }
    return pixels;
}

TEST_F(GraphicsTest, FillReachesEveryPocketOfAnIrregularRegion) {
    // A maze of borders: a spiral, a comb open at the bottom, scattered
    // diagonal lines and pixels of other colours to paint over.
    unsigned seed = 12345;
    auto next = [&seed](int n) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % static_cast<unsigned>(n));
    };
    for (int round = 0; round < 4; ++round) {
        graphics_reset();
        set_pen_colour(15);
        for (int i = 0; i < 12; ++i) draw_box(300 - 20 * i, 240 - 15 * i, 310 + 20 * i, 250 + 15 * i);
        for (int i = 0; i < 12; ++i) draw_line(320 + 20 * i, 10, 320 + 20 * i, 200);
        for (int i = 0; i < 40; ++i) draw_line(next(640), next(480), next(640), next(480));
        for (int i = 0; i < 200; ++i) {
            set_pen_colour(3 + next(12));  // neither the fill nor the border colour
            plot_point(next(640), next(480));
        }
        int sx = next(640), sy = next(480);
        std::vector<std::uint8_t> before(c.pixels.begin(), c.pixels.end());
        auto expected = reference_fill(before, sx, sy, 2, 15);
        flood_fill(sx, sy, 2, 15);
        int wrong = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) wrong += c.pixels[i] != expected[i];
        EXPECT_EQ(wrong, 0) << "round " << round << " from " << sx << "," << sy;
    }
}

TEST_F(GraphicsTest, WholeScreenFillIsIterative) {
    flood_fill(320, 240, 9, 15);
    EXPECT_EQ(lit().size(), static_cast<std::size_t>(graphics_width * graphics_height));
}

// ------------------------------------------------------------ points and draw strings

TEST_F(GraphicsTest, PointThenDownStringDrawsTheDivider) {
    plot_point(70, 280);
    EXPECT_EQ(at(70, 280), 15);
    EXPECT_EQ(std::make_pair(c.point_x, c.point_y), Point(70, 280));
    run_draw_string("D155");
    Points expected;
    for (int y = 280; y <= 435; ++y) expected.insert({70, y});
    EXPECT_EQ(lit(), expected);
    EXPECT_EQ(std::make_pair(c.point_x, c.point_y), Point(70, 435));
}

TEST_F(GraphicsTest, DiagonalStringsStartWhereTheLastLineEnded) {
    draw_line(273, 170, 273, 200);
    graphics_reset();
    run_draw_string("F5");
    EXPECT_EQ(lit(), (Points{{273, 200}, {274, 201}, {275, 202}, {276, 203}, {277, 204}, {278, 205}}));
    EXPECT_EQ(std::make_pair(c.point_x, c.point_y), Point(278, 205));
    graphics_reset();
    run_draw_string("G10");
    Points expected;
    for (int i = 0; i <= 10; ++i) expected.insert({278 - i, 205 + i});
    EXPECT_EQ(lit(), expected);
    EXPECT_EQ(std::make_pair(c.point_x, c.point_y), Point(268, 215));
}

TEST_F(GraphicsTest, DrawStringCountDefaultsToOneAndCommandsChain) {
    plot_point(10, 10);
    run_draw_string("DF2G");
    EXPECT_EQ(std::make_pair(c.point_x, c.point_y), Point(11, 14));
    EXPECT_EQ(at(10, 11), 15);
    EXPECT_EQ(at(12, 13), 15);
}

TEST_F(GraphicsTest, OtherDrawStringLettersAreAnIllegalFunctionCall) {
    EXPECT_EQ(exit_status_of([] { run_draw_string("U5"); }), 255);
    EXPECT_EQ(exit_status_of([] { run_draw_string("D5X"); }), 255);
}

// ------------------------------------------------------------ text on the graphics screen

// Compares one cell with a character drawn in a colour on black.
int wrong_pixels_in_cell(const Console& c, int row, int column, std::uint8_t ch, int colour) {
    const Glyph& g = font_glyph(ch);
    int wrong = 0;
    for (int gy = 0; gy < 16; ++gy)
        for (int gx = 0; gx < 8; ++gx) {
            int expected = (g[gy] & (0x80 >> gx)) ? colour : 0;
            if (c.pixels[(16 * (row - 1) + gy) * graphics_width + 8 * (column - 1) + gx] != expected) ++wrong;
        }
    return wrong;
}

TEST_F(GraphicsTest, CharacterReplacesItsWholeCell) {
    set_pen_colour(1);
    flood_fill(0, 0, 1, 15);  // a blue screen
    set_pen_colour(14);
    move_cursor(3, 5);
    write_text("A B", stay);
    EXPECT_EQ(wrong_pixels_in_cell(c, 3, 5, 'A', 14), 0);
    EXPECT_EQ(wrong_pixels_in_cell(c, 3, 6, ' ', 14), 0);  // a blank leaves a black cell
    EXPECT_EQ(wrong_pixels_in_cell(c, 3, 7, 'B', 14), 0);
    EXPECT_EQ(at(8 * 4 - 1, 32), 1);  // the cells beside are untouched
    EXPECT_EQ(at(8 * 7, 32), 1);
    EXPECT_EQ(c.grid_chars[2 * 80 + 4], 'A');
    EXPECT_EQ(c.grid_chars[2 * 80 + 5], ' ');
    EXPECT_EQ(c.grid_chars[2 * 80 + 7], 0);
}

TEST_F(GraphicsTest, LabelOverABoxEdgeLeavesTheEdgeBlackBesideTheLetters) {
    draw_box(1, 17, 638, 463);
    move_cursor(2, 44);
    write_text("R2", line_end);
    const Glyph& r = font_glyph('R');
    const Glyph& two = font_glyph('2');
    for (int x = 344; x <= 359; ++x) {
        const Glyph& g = x < 352 ? r : two;
        int expected = (g[1] & (0x80 >> (x % 8))) ? 15 : 0;
        EXPECT_EQ(at(x, 17), expected) << "x=" << x;
    }
    EXPECT_EQ(at(343, 17), 15);
    EXPECT_EQ(at(360, 17), 15);
    EXPECT_EQ(c.cursor_row, 3);
    EXPECT_EQ(c.cursor_column, 1);
}

TEST_F(GraphicsTest, LineEndOnTheWindowBottomScrollsThePictureButNotRow30) {
    plot_point(5, 20);    // text row 2
    plot_point(5, 470);   // text row 30
    plot_point(100, 450); // text row 29, away from the written cell
    move_cursor(29, 1);
    write_text("x", line_end);
    EXPECT_EQ(at(5, 4), 15);    // moved up 16
    EXPECT_EQ(at(100, 434), 15);
    EXPECT_EQ(at(100, 450), 0);  // the bottom window row is black
    EXPECT_EQ(at(5, 470), 15);  // row 30 stays
    EXPECT_EQ(c.grid_chars[27 * 80], 'x');
    EXPECT_EQ(c.grid_chars[28 * 80], 0);
    EXPECT_EQ(c.cursor_row, 29);
}

// Row 30 lies below the text window: what is written there stays, and
// every line end from it scrolls the window and goes on at row 29.
TEST_F(GraphicsTest, FitCheckAndWrapOnRow30ScrollTheWindowOnly) {
    plot_point(5, 160);  // text row 11
    auto row = [&](int r) {
        std::string s;
        for (int col = 1; col <= text_columns; ++col) {
            std::uint8_t ch = c.grid_chars[(r - 1) * text_columns + (col - 1)];
            s += ch == 0 ? '.' : static_cast<char>(ch);
        }
        return s;
    };
    move_cursor(30, 75);
    write_text("abcdefgh", stay);  // 8 characters, 6 columns left: a line end first
    EXPECT_EQ(row(29), "abcdefgh" + std::string(72, '.'));
    EXPECT_EQ(row(30), std::string(80, '.'));
    EXPECT_EQ(std::make_pair(c.cursor_row, c.cursor_column), Point(29, 9));

    move_cursor(30, 1);
    write_text(std::string(80, 'r') + "wrap", line_end);  // wraps at column 81, then ends on row 29
    EXPECT_EQ(row(30), std::string(80, 'r'));
    EXPECT_EQ(row(29), std::string(80, '.'));
    EXPECT_EQ(row(28), "wrap" + std::string(76, '.'));
    EXPECT_EQ(row(27), "abcdefgh" + std::string(72, '.'));
    EXPECT_EQ(std::make_pair(c.cursor_row, c.cursor_column), Point(29, 1));
    EXPECT_EQ(at(5, 160 - 3 * 16), 15);  // three line ends, three scrolls
    EXPECT_EQ(at(5, 160), 0);
    int lit_in_rows_28_29 = 0;
    for (int y = 432; y < 464; ++y)
        for (int x = 40; x < 640; ++x) lit_in_rows_28_29 += at(x, y) != 0;
    EXPECT_EQ(lit_in_rows_28_29, 0);  // beyond "wrap" the scrolled-in rows are black
}

TEST_F(GraphicsTest, CursorMarkIsInvertedWhileALineIsRead) {
    set_pen_colour(14);
    plot_point(0, 15);  // inside the cursor mark of cell (1,1)
    move_cursor(1, 1);
    host.type("\n");
    read_line("");
    ASSERT_EQ(host.screens.size(), 1u);
    const Console& shown = host.screens[0];
    EXPECT_EQ(shown.pixels[15 * graphics_width + 0], 14 ^ 14);
    EXPECT_EQ(shown.pixels[15 * graphics_width + 1], 14);
    EXPECT_EQ(shown.pixels[14 * graphics_width + 7], 14);
    EXPECT_EQ(shown.pixels[13 * graphics_width + 1], 0);
    // Afterwards the mark is gone again.
    EXPECT_EQ(at(0, 15), 14);
    EXPECT_EQ(at(1, 15), 0);

    graphics_toggle_cursor_mark(5, 5, 9);
    graphics_toggle_cursor_mark(5, 5, 9);
    EXPECT_EQ(lit(), (Points{{0, 15}}));
}

}  // namespace
}  // namespace koru
