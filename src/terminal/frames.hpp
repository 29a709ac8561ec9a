// The graphics screen turned into what a terminal can show: character cells,
// scaled pictures, image sequences, and the choice among them.  One header
// for the front end that uses them all.
#pragma once

#include "terminal/cell_art.hpp"
#include "terminal/image_frame.hpp"
#include "terminal/image_protocols.hpp"
#include "terminal/probing.hpp"
#include "terminal/scaling.hpp"
