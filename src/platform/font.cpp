// The 8x16 code page 437 shapes, generated at build time from the system's
// console fonts (see tools/gen_font.cpp).
#include "platform/font.hpp"

namespace koru {
namespace {

constexpr std::array<Glyph, 256> glyphs = {{
#include "font_glyphs.inc"
}};

}  // namespace

const Glyph& font_glyph(std::uint8_t code) { return glyphs[code]; }

}  // namespace koru
