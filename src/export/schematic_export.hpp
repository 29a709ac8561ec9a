// Pictures of a computed design for a command without a screen: its
// schematic with the results panel filled in, as the graphics screen shows
// it at the panel's closing prompt, drawn from the same description the
// program draws on the screen.
//
// The design record is one the calculation has filled (its standard values
// in ohms and farads); menu_choice 2 gives the single-supply schematic,
// any other value the dual-supply one.  The record is not changed: the
// panel's unit rules are applied to a copy.
#pragma once

#include <string>

#include "app/design_record.hpp"
#include "drawing/character_picture.hpp"
#include "drawing/drawing.hpp"

namespace koru {

// The schematic of the design's supply followed by its results panel.
Drawing schematic_drawing(const DesignRecord& computed_design);

// An SVG document (UTF-8), viewBox 0 0 640 480.
std::string schematic_svg(const DesignRecord& computed_design);

// The character picture: 30 lines of UTF-8, without trailing blanks.
std::string schematic_text(const DesignRecord& computed_design, CharSet set = CharSet::unicode);

}  // namespace koru
