// The 8x16 code page 437 shapes built into the program.
#include <gtest/gtest.h>

#include <set>

#include "platform/font.hpp"

namespace koru {
namespace {

int lit_pixels(const Glyph& g) {
    int n = 0;
    for (auto row : g)
        for (int bit = 0; bit < 8; ++bit) n += (row >> bit) & 1;
    return n;
}

TEST(Font, EveryCodeHasItsOwnShapeAndOnlyTheBlanksAreEmpty) {
    std::set<Glyph> shapes;
    for (int code = 0; code < 256; ++code) {
        const Glyph& g = font_glyph(static_cast<std::uint8_t>(code));
        bool blank = code == 0 || code == 32 || code == 255;
        if (blank) {
            EXPECT_EQ(lit_pixels(g), 0) << "code " << code;
        } else {
            EXPECT_GT(lit_pixels(g), 0) << "code " << code;
            EXPECT_TRUE(shapes.insert(g).second) << "code " << code << " has the shape of another code";
        }
    }
}

TEST(Font, KnownShapes) {
    struct Case {
        std::uint8_t code;
        Glyph shape;
    } cases[] = {
        {'A', {0x00, 0x00, 0x10, 0x38, 0x6C, 0xC6, 0xC6, 0xFE, 0xC6, 0xC6, 0xC6, 0xC6, 0x00, 0x00, 0x00, 0x00}},
        {'2', {0x00, 0x00, 0x7C, 0xC6, 0x06, 0x0C, 0x18, 0x30, 0x60, 0xC0, 0xC6, 0xFE, 0x00, 0x00, 0x00, 0x00}},
        // The double-line frame pieces: two strokes, one pixel apart.
        {205, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {186, {0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36}},
        {201, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3F, 0x30, 0x37, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36}},
        {219, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        // The ohm sign.
        {234, {0x00, 0x00, 0x7C, 0xC6, 0xC6, 0xC6, 0xC6, 0xC6, 0x6C, 0x6C, 0x6C, 0xEE, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const auto& c : cases) EXPECT_EQ(font_glyph(c.code), c.shape) << "code " << int(c.code);
}

TEST(Font, FrameCornersJoinTheirLines) {
    // The horizontal strokes of 205 run into the corners 201, 187, 200, 188,
    // and the vertical strokes of 186 into them, so a frame closes.
    const Glyph& h = font_glyph(205);
    const Glyph& v = font_glyph(186);
    const Glyph& top_left = font_glyph(201);
    const Glyph& top_right = font_glyph(187);
    const Glyph& bottom_left = font_glyph(200);
    const Glyph& bottom_right = font_glyph(188);
    for (int row = 0; row < 16; ++row) {
        if (h[row] != 0) {
            EXPECT_TRUE(top_left[row] & 0x01) << row;
            EXPECT_TRUE(top_right[row] & 0x80) << row;
        }
    }
    EXPECT_EQ(top_left[15], v[15]);
    EXPECT_EQ(top_right[15], v[15]);
    EXPECT_EQ(bottom_left[0], v[0]);
    EXPECT_EQ(bottom_right[0], v[0]);
}

}  // namespace
}  // namespace koru
