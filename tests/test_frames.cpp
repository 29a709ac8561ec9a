// The graphics screen as a terminal shows it: character cells, sixel
// images, kitty and iTerm2 image sequences, and the choice among them from
// the terminal's replies.
#include <gtest/gtest.h>

#include <sixel.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/design_record.hpp"
#include "platform/cp437.hpp"
#include "terminal/frames.hpp"
#include "platform/png.hpp"
#include "present/presentation.hpp"
#include "screen/console.hpp"
#include "support/scripted_host.hpp"

namespace koru {
namespace {

using testing::ConsoleFixtureGuard;
using testing::ScriptedHost;

std::string utf8(char32_t c) {
    std::string s;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

std::string row_of(const CellFrame& f, int row) {
    std::string s;
    for (int col = 1; col <= text_columns; ++col) s += utf8(f[(row - 1) * text_columns + (col - 1)].ch);
    return s;
}

class GraphicsFrames : public ::testing::Test {
protected:
    ScriptedHost host;
    ConsoleFixtureGuard guard{host};
    Console& c = console();
    DesignRecord design{};

    const FrameCell& at(const CellFrame& f, int row, int col) { return f[(row - 1) * text_columns + (col - 1)]; }
};

TEST_F(GraphicsFrames, SchematicCellsKeepTheLabelsAsTextAndTheDrawingAsSymbols) {
    draw_dual_supply_schematic(design);
    CellFrame f = cells_of_graphics(c, SymbolSet::unicode);
    if (std::getenv("KORU_SHOW_FRAMES"))
        for (int row = 1; row <= graphics_rows; ++row) std::printf("%s\n", row_of(f, row).c_str());
    int text_cells = 0, drawn_cells = 0;
    for (int row = 1; row <= graphics_rows; ++row)
        for (int col = 1; col <= text_columns; ++col) {
            std::uint8_t code = c.grid_chars[(row - 1) * text_columns + (col - 1)];
            const FrameCell& cell = at(f, row, col);
            if (code != 0) {
                // Every written character shows as itself, white on black.
                ++text_cells;
                EXPECT_EQ(cell.ch, cp437_to_unicode(code)) << row << "," << col;
                if (code != ' ') {
                    EXPECT_EQ(cell.fg, 15) << row << "," << col;
                }
                EXPECT_EQ(cell.bg, 0) << row << "," << col;
                continue;
            }
            bool lit = false;
            std::array<bool, 16> has{};
            for (int y = 16 * (row - 1); y < 16 * row; ++y)
                for (int x = 8 * (col - 1); x < 8 * col; ++x) {
                    lit |= c.pixels[y * graphics_width + x] != 0;
                    has[c.pixels[y * graphics_width + x]] = true;
                }
            // A cell with lit pixels is never shown as plain black, one
            // without them never shows anything; a cell shows only colours
            // it has, and both of them where it has two.
            bool shows = !(cell.ch == U' ' && cell.bg == 0);
            EXPECT_EQ(shows, lit) << row << "," << col << " U+" << std::hex << static_cast<int>(cell.ch);
            EXPECT_TRUE(has[cell.bg]) << row << "," << col;
            if (cell.ch != U' ') {
                EXPECT_TRUE(has[cell.fg]) << row << "," << col;
                EXPECT_NE(cell.fg, cell.bg) << row << "," << col;
            }
            drawn_cells += lit;
        }
    EXPECT_GT(text_cells, 20);
    EXPECT_GT(drawn_cells, 200);
    // The pin numbers beside the op-amp's inputs.
    EXPECT_EQ(at(f, 7, 39).ch, U'2');
    EXPECT_EQ(at(f, 12, 39).ch, U'3');
}

TEST_F(GraphicsFrames, ConsoleSymbolsAreOnlyTheBlocksOfTheConsoleFont) {
    draw_single_supply_schematic(design);
    CellFrame f = cells_of_graphics(c, SymbolSet::console);
    for (int i = 0; i < text_columns * graphics_rows; ++i) {
        char32_t ch = f[i].ch;
        if (c.grid_chars[i] != 0) continue;
        EXPECT_TRUE(ch == U' ' || ch == U'\u2580' || ch == U'\u2584' || ch == U'\u258C' || ch == U'\u2590')
            << i << " U+" << std::hex << static_cast<int>(ch);
    }
}

TEST_F(GraphicsFrames, HalfCellsInTwoColoursComeOutExact) {
    select_graphics_screen();
    // Cell 1,1: top half bright yellow, bottom half blue.  Cell 1,2: a
    // one-pixel white line across the middle.  Cell 1,3: all red.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x) c.pixels[y * graphics_width + x] = y < 8 ? 14 : 1;
    for (int x = 8; x < 16; ++x) c.pixels[7 * graphics_width + x] = 15;
    for (int y = 0; y < 16; ++y)
        for (int x = 16; x < 24; ++x) c.pixels[y * graphics_width + x] = 4;
    CellFrame f = cells_of_graphics(c, SymbolSet::unicode);
    const FrameCell& a = at(f, 1, 1);
    if (a.ch == U'\u2580') {
        EXPECT_EQ(a.fg, 14);
        EXPECT_EQ(a.bg, 1);
    } else {
        ASSERT_EQ(a.ch, U'\u2584');
        EXPECT_EQ(a.fg, 1);
        EXPECT_EQ(a.bg, 14);
    }
    EXPECT_NE(at(f, 1, 2).ch, U' ');
    EXPECT_EQ(at(f, 1, 2).fg, 15);
    EXPECT_EQ(at(f, 1, 3).ch, U' ');
    EXPECT_EQ(at(f, 1, 3).bg, 4);
}

TEST_F(GraphicsFrames, TheCursorMarkIsLeftToTheTerminalsCursor) {
    select_graphics_screen();
    CellFrame plain = cells_of_graphics(c, SymbolSet::unicode);
    c.cursor_shown = true;
    c.shown_cursor_row = 30;
    c.shown_cursor_column = 5;
    for (int y = 16 * 30 - 2; y < 16 * 30; ++y)
        for (int x = 32; x < 40; ++x) c.pixels[y * graphics_width + x] ^= 15;
    CellFrame marked = cells_of_graphics(c, SymbolSet::unicode);
    EXPECT_EQ(marked, plain);
    EXPECT_EQ(at(marked, 30, 5).ch, U' ');
}

TEST(SixelImage, DecodesToTheSamePixelsAndPalette) {
    ScreenPicture p;
    p.width = 64;
    p.height = 40;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) p.colours.push_back(static_cast<std::uint8_t>((x / 4 + y) % 16));
    std::string six = sixel_image(p);
    ASSERT_FALSE(six.empty());
    EXPECT_EQ(six.rfind("\x1bP", 0), 0u);
    EXPECT_TRUE(six.ends_with("\x1b\\"));
    unsigned char* pixels = nullptr;
    unsigned char* palette = nullptr;
    int width = 0, height = 0, ncolors = 0;
    ASSERT_EQ(sixel_decode_raw(reinterpret_cast<unsigned char*>(six.data()), static_cast<int>(six.size()), &pixels,
                               &width, &height, &palette, &ncolors, nullptr),
              SIXEL_OK);
    ASSERT_EQ(width, p.width);
    ASSERT_EQ(height, p.height);
    for (int i = 0; i < width * height; ++i) {
        int index = pixels[i];
        ASSERT_LT(index, ncolors);
        int want = p.colours[i];
        // Sixel colours are whole percentages: 0xAA comes back as 67% of 255.
        for (int k = 0; k < 3; ++k)
            ASSERT_NEAR(palette[index * 3 + k], vga_palette[want][k], 1) << "pixel " << i;
    }
    std::free(pixels);
    std::free(palette);
}

TEST(SixelImage, WholeScreenOfTheSchematicStaysSmall) {
    ScriptedHost host;
    ConsoleFixtureGuard guard{host};
    DesignRecord design{};
    draw_dual_supply_schematic(design);
    std::string six = sixel_image(picture_of(console()));
    EXPECT_LT(six.size(), 64u * 1024u);
}

TEST(Fitted, ScalesDownByOneFactorAndKeepsSmallerPictures) {
    ScreenPicture p;
    p.width = 640;
    p.height = 480;
    p.colours.assign(640 * 480, 3);
    EXPECT_EQ(fitted(p, 800, 600).width, 640);
    ScreenPicture small = fitted(p, 560, 390);  // cells of 7x13
    EXPECT_EQ(small.width, 520);
    EXPECT_EQ(small.height, 390);
    EXPECT_EQ(small.colours.size(), 520u * 390u);
    EXPECT_EQ(small.colours[0], 3);
}

TEST(Fitted, OnePixelLinesSurviveAtEveryPlace) {
    struct Size {
        int width, height;
    };
    for (Size box : {Size{480, 390}, Size{560, 390}, Size{320, 240}}) {  // cells of 6x13, 7x13, 4x8
        for (int shift = 0; shift < 16; ++shift) {
            ScreenPicture p;
            p.width = 640;
            p.height = 480;
            p.colours.assign(640 * 480, 1);
            int line_x = 300 + shift;
            int line_y = 200 + shift;
            for (int y = 0; y < p.height; ++y) p.colours[static_cast<std::size_t>(y * p.width + line_x)] = 15;
            for (int x = 0; x < p.width; ++x) p.colours[static_cast<std::size_t>(line_y * p.width + x)] = 15;
            ScreenPicture small = fitted(p, box.width, box.height);
            SCOPED_TRACE(::testing::Message() << small.width << "x" << small.height << " shift " << shift);
            ASSERT_LE(small.width, box.width);
            ASSERT_LE(small.height, box.height);
            int full_columns = 0, full_rows = 0, lit = 0;
            for (int x = 0; x < small.width; ++x) {
                int n = 0;
                for (int y = 0; y < small.height; ++y) n += small.colours[static_cast<std::size_t>(y * small.width + x)] == 15;
                full_columns += n == small.height;
                lit += n;
            }
            for (int y = 0; y < small.height; ++y) {
                int n = 0;
                for (int x = 0; x < small.width; ++x) n += small.colours[static_cast<std::size_t>(y * small.width + x)] == 15;
                full_rows += n == small.width;
            }
            // Each line one pixel wide still, the ground everywhere else.
            EXPECT_EQ(full_columns, 1);
            EXPECT_EQ(full_rows, 1);
            EXPECT_EQ(lit, small.width + small.height - 1);
        }
    }
}

TEST(Base64, KnownValues) {
    EXPECT_EQ(base64(""), "");
    EXPECT_EQ(base64("f"), "Zg==");
    EXPECT_EQ(base64("fo"), "Zm8=");
    EXPECT_EQ(base64("foo"), "Zm9v");
    EXPECT_EQ(base64("foobar"), "Zm9vYmFy");
    EXPECT_EQ(base64(std::string("\xff\x00\x10", 3)), "/wAQ");
}

TEST(KittyImage, ChunksOfBase64WithTheControlDataFirst) {
    std::string png(7000, 'x');  // 9336 base64 digits: three chunks
    std::string seq = kitty_image(png);
    std::vector<std::string> chunks;
    for (std::size_t at = 0; (at = seq.find("\x1b_G", at)) != std::string::npos; at += 3) {
        std::size_t end = seq.find("\x1b\\", at);
        ASSERT_NE(end, std::string::npos);
        chunks.push_back(seq.substr(at + 3, end - at - 3));
    }
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].rfind("a=T,f=100,i=1,p=1,c=80,r=30,C=1,q=2,m=1;", 0), 0u);
    EXPECT_EQ(chunks[1].rfind("m=1;", 0), 0u);
    EXPECT_EQ(chunks[2].rfind("m=0;", 0), 0u);
    std::string data;
    for (const auto& ch : chunks) data += ch.substr(ch.find(';') + 1);
    EXPECT_EQ(data, base64(png));
}

TEST(ItermImage, InlineFileOverEightyByThirtyCells) {
    std::string seq = iterm_image("abc");
    EXPECT_EQ(seq, "\x1b]1337;File=inline=1;size=3;width=80;height=30;preserveAspectRatio=0:YWJj\x07");
}

TEST(GraphicsChoice, FromTheRepliesThenTheEnvironment) {
    struct Case {
        const char* term;
        const char* program;
        bool kitty_window;
        bool tmux;
        std::string replies;
        GraphicsMode want;
    };
    const std::string plain_xterm = "\x1b[?62;22c";
    const std::vector<Case> cases = {
        {"xterm-256color", "", false, false, plain_xterm, GraphicsMode::cells},
        {"xterm-256color", "", false, false, "\x1b[?63;1;2;4;6;9;15;22c", GraphicsMode::sixel},
        {"xterm-256color", "", false, false, "\x1bP>|XTerm(379)\x1b\\\x1b[?64;4;22c", GraphicsMode::sixel},
        {"xterm-kitty", "", true, false, "\x1b_Gi=31;OK\x1b\\\x1bP>|kitty(0.26.5)\x1b\\\x1b[?62;c",
         GraphicsMode::kitty},
        {"xterm-256color", "iTerm.app", false, false, "\x1bP>|iTerm2 3.4.19\x1b\\\x1b[?62;4c", GraphicsMode::iterm},
        {"xterm-256color", "iTerm.app", false, false, "", GraphicsMode::iterm},
        {"xterm-kitty", "", false, false, "", GraphicsMode::kitty},
        {"tmux-256color", "", true, true, "\x1b[?1;2c", GraphicsMode::cells},
        {"screen", "iTerm.app", false, true, "\x1b[?1;2c", GraphicsMode::cells},
        {"tmux-256color", "", false, true, "\x1b[?1;2;4c", GraphicsMode::sixel},
        {"linux", "", false, false, "\x1b[?6c", GraphicsMode::cells},
        {"xterm-256color", "", false, false, "\x1b[?4c", GraphicsMode::cells},  // 4 as the class, not a feature
        {"vt100", "", false, false, "", GraphicsMode::cells},
    };
    for (const Case& k : cases) {
        TerminalFacts facts{k.term, k.program, k.kitty_window, k.tmux};
        EXPECT_EQ(graphics_mode_for(facts, k.replies), k.want) << k.term << " " << k.program;
    }
}

TEST(GraphicsChoice, TheWaitEndsWithTheDeviceAttributes) {
    EXPECT_FALSE(replies_complete(""));
    EXPECT_FALSE(replies_complete("\x1b_Gi=31;OK\x1b\\"));
    EXPECT_FALSE(replies_complete("\x1b[?62;2"));
    EXPECT_TRUE(replies_complete("\x1b_Gi=31;OK\x1b\\\x1b[?62;22c"));
    EXPECT_TRUE(replies_complete("junk\x1b[?1;2c"));
    EXPECT_EQ(graphics_queries.substr(graphics_queries.size() - 3), "\x1b[c");
}

}  // namespace
}  // namespace koru
