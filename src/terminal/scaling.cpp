// Scaling: the screen's picture made smaller, line by line, keeping every
// thin line and stroke.
#include "terminal/scaling.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace koru {

namespace {

// One line of pixels scaled down by the factor.  Each pixel of the result
// stands for a block of one or more pixels of the line and takes the colour
// at the block's middle, unless the block holds the whole of a run of
// another colour: a one-pixel wire, a character's thin stroke or the gap
// between two strokes, which would vanish otherwise.  Runs that reach past
// the block keep their colour in the neighbouring pixel, so that thick
// strokes do not grow.
void shrink_line(const std::uint8_t* in, int in_length, std::ptrdiff_t in_step, std::uint8_t* out, int out_length,
                 std::ptrdiff_t out_step, double factor) {
    auto colour = [&](int i) { return in[i * in_step]; };
    for (int i = 0; i < out_length; ++i) {
        int begin = std::min(in_length - 1, static_cast<int>(i / factor));
        int end = std::max(begin + 1, std::min(in_length, static_cast<int>((i + 1) / factor)));
        if (i == out_length - 1) end = in_length;
        int middle = std::clamp(static_cast<int>((i + 0.5) / factor), begin, end - 1);
        std::uint8_t chosen = colour(middle);
        for (int run = begin; run < end;) {
            int run_end = run + 1;
            while (run_end <= end && run_end < in_length && colour(run_end) == colour(run)) ++run_end;
            bool inside = (run == 0 || colour(run - 1) != colour(run)) && run_end <= end;
            bool before = i > 0 && out[(i - 1) * out_step] == colour(run);
            if (inside && colour(run) != chosen && !before) {
                chosen = colour(run);
                break;
            }
            run = run_end;
        }
        out[i * out_step] = chosen;
    }
}

}  // namespace

ScreenPicture fitted(const ScreenPicture& picture, int max_width, int max_height) {
    if (picture.width <= max_width && picture.height <= max_height) return picture;
    if (max_width <= 0 || max_height <= 0) return picture;
    // The same factor both ways keeps the drawing's proportions.
    double factor = std::min(static_cast<double>(max_width) / picture.width,
                             static_cast<double>(max_height) / picture.height);
    ScreenPicture out;
    out.width = std::max(1, static_cast<int>(picture.width * factor));
    out.height = std::max(1, static_cast<int>(picture.height * factor));
    // The rows first, then the columns of the narrower picture.
    std::vector<std::uint8_t> narrow(static_cast<std::size_t>(out.width) * picture.height);
    for (int y = 0; y < picture.height; ++y)
        shrink_line(&picture.colours[static_cast<std::size_t>(y) * picture.width], picture.width, 1,
                    &narrow[static_cast<std::size_t>(y) * out.width], out.width, 1, factor);
    out.colours.resize(static_cast<std::size_t>(out.width) * out.height);
    for (int x = 0; x < out.width; ++x)
        shrink_line(&narrow[static_cast<std::size_t>(x)], picture.height, out.width,
                    &out.colours[static_cast<std::size_t>(x)], out.height, out.width, factor);
    return out;
}

}  // namespace koru
