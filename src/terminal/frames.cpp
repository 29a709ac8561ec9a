#include "terminal/frames.hpp"

#include <chafa.h>
#include <sixel.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "platform/cp437.hpp"

namespace koru {

// ------------------------------------------------------------ cells

namespace {

// The shape of a block symbol on the 8x8 cell chafa matches against: bit
// y * 8 + x set where the symbol is ink; nothing for other symbols.
std::optional<std::uint64_t> block_mask(char32_t ch) {
    auto rows = [](int from, int to) {
        std::uint64_t m = 0;
        for (int y = from; y < to; ++y) m |= std::uint64_t{0xFF} << (8 * y);
        return m;
    };
    auto columns = [](int from, int to) {
        std::uint64_t m = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = from; x < to; ++x) m |= std::uint64_t{1} << (8 * y + x);
        return m;
    };
    auto quadrants = [&](bool tl, bool tr, bool bl, bool br) {
        return (tl ? rows(0, 4) & columns(0, 4) : 0) | (tr ? rows(0, 4) & columns(4, 8) : 0) |
               (bl ? rows(4, 8) & columns(0, 4) : 0) | (br ? rows(4, 8) & columns(4, 8) : 0);
    };
    auto c = static_cast<std::uint32_t>(ch);
    if (c == 0x2580) return rows(0, 4);
    if (c >= 0x2581 && c <= 0x2588) return rows(8 - static_cast<int>(c - 0x2580), 8);
    if (c >= 0x2589 && c <= 0x258F) return columns(0, static_cast<int>(0x2590 - c));
    if (c == 0x2590) return columns(4, 8);
    if (c == 0x2594) return rows(0, 1);
    if (c == 0x2595) return columns(7, 8);
    switch (c) {
        case 0x2596: return quadrants(false, false, true, false);
        case 0x2597: return quadrants(false, false, false, true);
        case 0x2598: return quadrants(true, false, false, false);
        case 0x2599: return quadrants(true, false, true, true);
        case 0x259A: return quadrants(true, false, false, true);
        case 0x259B: return quadrants(true, true, true, false);
        case 0x259C: return quadrants(true, true, false, true);
        case 0x259D: return quadrants(false, true, false, false);
        case 0x259E: return quadrants(false, true, true, false);
        case 0x259F: return quadrants(false, true, true, true);
        default: return std::nullopt;
    }
}

struct ChafaDeleter {
    void operator()(ChafaSymbolMap* m) const { chafa_symbol_map_unref(m); }
    void operator()(ChafaCanvasConfig* c) const { chafa_canvas_config_unref(c); }
    void operator()(ChafaCanvas* c) const { chafa_canvas_unref(c); }
};

// One canvas of 80x30 cells per symbol set, made when first needed.  Chafa
// works on cells of 8x8 pixels; the picture it gets has one row for every
// two of the screen (see below), so it maps onto the cells without being
// scaled again.
ChafaCanvas* canvas_for(SymbolSet symbols) {
    static std::unique_ptr<ChafaCanvas, ChafaDeleter> canvases[2];
    auto& canvas = canvases[symbols == SymbolSet::unicode ? 0 : 1];
    if (canvas) return canvas.get();

    std::unique_ptr<ChafaSymbolMap, ChafaDeleter> map(chafa_symbol_map_new());
    if (symbols == SymbolSet::unicode) {
        chafa_symbol_map_add_by_tags(map.get(), static_cast<ChafaSymbolTags>(
                                                    CHAFA_SYMBOL_TAG_SPACE | CHAFA_SYMBOL_TAG_SOLID |
                                                    CHAFA_SYMBOL_TAG_BLOCK | CHAFA_SYMBOL_TAG_HALF |
                                                    CHAFA_SYMBOL_TAG_QUAD | CHAFA_SYMBOL_TAG_BORDER));
        chafa_symbol_map_remove_by_tags(map.get(), static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_WIDE |
                                                                                CHAFA_SYMBOL_TAG_BAD));
    } else {
        // The blocks of code page 437: full, upper, lower, left and right half.
        chafa_symbol_map_add_by_tags(map.get(), CHAFA_SYMBOL_TAG_SPACE);
        for (gunichar c : {0x2580u, 0x2584u, 0x2588u, 0x258Cu, 0x2590u}) chafa_symbol_map_add_by_range(map.get(), c, c);
    }
    std::unique_ptr<ChafaCanvasConfig, ChafaDeleter> config(chafa_canvas_config_new());
    chafa_canvas_config_set_geometry(config.get(), text_columns, graphics_rows);
    chafa_canvas_config_set_cell_geometry(config.get(), 8, 8);
    chafa_canvas_config_set_canvas_mode(config.get(), CHAFA_CANVAS_MODE_TRUECOLOR);
    chafa_canvas_config_set_color_space(config.get(), CHAFA_COLOR_SPACE_RGB);
    chafa_canvas_config_set_dither_mode(config.get(), CHAFA_DITHER_MODE_NONE);
    chafa_canvas_config_set_symbol_map(config.get(), map.get());
    chafa_canvas_config_set_work_factor(config.get(), 0.5f);
    canvas.reset(chafa_canvas_new(config.get()));
    return canvas.get();
}

}  // namespace

CellFrame cells_of_graphics(const Console& c, SymbolSet symbols) {
    // The screen's pixels, without the cursor mark (an exclusive-or, so
    // applying it again takes it away).
    std::vector<std::uint8_t> pixels(c.pixels.begin(), c.pixels.end());
    if (c.mode == ScreenMode::graphics && c.cursor_shown && c.shown_cursor_row >= 1 &&
        c.shown_cursor_row <= graphics_rows && c.shown_cursor_column >= 1 && c.shown_cursor_column <= text_columns) {
        auto ink = static_cast<std::uint8_t>(c.foreground & 15);
        int left = 8 * (c.shown_cursor_column - 1);
        for (int y = 16 * c.shown_cursor_row - 2; y < 16 * c.shown_cursor_row; ++y)
            for (int x = left; x < left + 8; ++x) pixels[static_cast<std::size_t>(y * graphics_width + x)] ^= ink;
    }

    // The colour most of each 8x16 cell has: the ground its drawing is on.
    std::array<std::uint8_t, text_columns * graphics_rows> ground{};
    for (int row = 0; row < graphics_rows; ++row)
        for (int col = 0; col < text_columns; ++col) {
            std::array<int, 16> count{};
            for (int y = 16 * row; y < 16 * row + 16; ++y)
                for (int x = 8 * col; x < 8 * col + 8; ++x) ++count[pixels[static_cast<std::size_t>(y * graphics_width + x)]];
            ground[static_cast<std::size_t>(row * text_columns + col)] =
                static_cast<std::uint8_t>(std::max_element(count.begin(), count.end()) - count.begin());
        }

    // Two pixel rows become one, a pixel of the drawing winning over the
    // ground, so that the one-pixel lines survive in the 8x8 cells chafa
    // works on.
    constexpr int half_height = graphics_height / 2;
    std::vector<std::uint8_t> half(static_cast<std::size_t>(graphics_width) * half_height);
    std::vector<std::uint8_t> rgba(half.size() * 4);
    for (int y = 0; y < half_height; ++y)
        for (int x = 0; x < graphics_width; ++x) {
            std::uint8_t top = pixels[static_cast<std::size_t>(2 * y * graphics_width + x)];
            std::uint8_t bottom = pixels[static_cast<std::size_t>((2 * y + 1) * graphics_width + x)];
            std::uint8_t back = ground[static_cast<std::size_t>(y / 8 * text_columns + x / 8)];
            std::uint8_t colour = top != back ? top : bottom;
            half[static_cast<std::size_t>(y * graphics_width + x)] = colour;
            const auto& rgb = vga_palette[colour];
            std::uint8_t* out = &rgba[(static_cast<std::size_t>(y) * graphics_width + x) * 4];
            out[0] = rgb[0];
            out[1] = rgb[1];
            out[2] = rgb[2];
            out[3] = 0xFF;
        }

    CellFrame frame{};
    ChafaCanvas* canvas = canvas_for(symbols);
    chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_RGBA8_UNASSOCIATED, rgba.data(), graphics_width, half_height,
                                 graphics_width * 4);
    for (int row = 0; row < graphics_rows; ++row)
        for (int col = 0; col < text_columns; ++col) {
            FrameCell& cell = frame[static_cast<std::size_t>(row * text_columns + col)];
            std::uint8_t code = c.grid_chars[static_cast<std::size_t>(row * text_columns + col)];
            if (code != 0) {
                // A written character: its own shape, in the colour most of
                // the cell's lit pixels have.
                std::array<int, 16> count{};
                for (int y = 16 * row; y < 16 * row + 16; ++y)
                    for (int x = 8 * col; x < 8 * col + 8; ++x) ++count[pixels[static_cast<std::size_t>(y * graphics_width + x)]];
                count[0] = 0;
                auto most = std::max_element(count.begin(), count.end());
                cell.ch = cp437_to_unicode(code);
                cell.fg = *most > 0 ? static_cast<std::uint8_t>(most - count.begin()) : std::uint8_t{15};
                cell.bg = 0;
                continue;
            }
            gint fg = 0;
            gint bg = 0;
            chafa_canvas_get_raw_colors_at(canvas, col, row, &fg, &bg);
            gunichar ch = chafa_canvas_get_char_at(canvas, col, row);
            cell.ch = ch == 0 ? U' ' : static_cast<char32_t>(ch);
            // Chafa gives the mean colours of the symbol's two parts; a thin
            // line comes out as a blend with the ground around it.  The cell
            // is shown in the colours it really has instead: for a block
            // symbol, whose shape is known, the colour most of the pixels
            // under each part have; for a line symbol the ground behind and
            // the drawing's colour in front.
            std::array<int, 16> count{};
            for (int y = 8 * row; y < 8 * row + 8; ++y)
                for (int x = 8 * col; x < 8 * col + 8; ++x)
                    ++count[half[static_cast<std::size_t>(y * graphics_width + x)]];
            auto first = static_cast<std::uint8_t>(std::max_element(count.begin(), count.end()) - count.begin());
            int first_count = count[first];
            count[first] = 0;
            auto second = static_cast<std::uint8_t>(std::max_element(count.begin(), count.end()) - count.begin());
            if (first_count == 64 || count[second] == 0 || cell.ch == U' ' || cell.ch == U'\u2588') {
                cell.ch = U' ';
                cell.fg = cell.bg = first;
                continue;
            }
            cell.fg = second;
            cell.bg = first;
            if (auto mask = block_mask(cell.ch)) {
                std::array<int, 16> ink{};
                std::array<int, 16> paper{};
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x) {
                        std::uint8_t colour = half[static_cast<std::size_t>((8 * row + y) * graphics_width + 8 * col + x)];
                        ++((*mask >> (y * 8 + x)) & 1 ? ink : paper)[colour];
                    }
                auto most = [](const std::array<int, 16>& n, int besides) {
                    int best = -1;
                    for (int i = 0; i < 16; ++i)
                        if (i != besides && (best < 0 || n[i] > n[best])) best = i;
                    return static_cast<std::uint8_t>(best);
                };
                cell.fg = most(ink, -1);
                cell.bg = most(paper, -1);
                if (cell.fg == cell.bg) {
                    // Both parts mostly one colour: the other colour goes
                    // where there is more of it.
                    std::uint8_t same = cell.fg;
                    std::uint8_t in_ink = most(ink, same);
                    std::uint8_t in_paper = most(paper, same);
                    if (paper[in_paper] >= ink[in_ink]) cell.bg = in_paper;
                    else cell.fg = in_ink;
                }
            }
        }
    return frame;
}

// ------------------------------------------------------------ images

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

namespace {

extern "C" int append_sixel(char* data, int size, void* priv) {
    static_cast<std::string*>(priv)->append(data, static_cast<std::size_t>(size));
    return 0;
}

}  // namespace

std::string sixel_image(const ScreenPicture& picture) {
    std::string out;
    if (picture.width <= 0 || picture.height <= 0) return out;
    sixel_output_t* output = nullptr;
    if (SIXEL_FAILED(sixel_output_new(&output, append_sixel, &out, nullptr))) return {};
    sixel_output_set_encode_policy(output, SIXEL_ENCODEPOLICY_SIZE);
    sixel_dither_t* dither = nullptr;
    if (SIXEL_FAILED(sixel_dither_new(&dither, 16, nullptr))) {
        sixel_output_unref(output);
        return {};
    }
    std::array<unsigned char, 48> palette{};
    for (std::size_t i = 0; i < 16; ++i)
        for (std::size_t k = 0; k < 3; ++k) palette[i * 3 + k] = vga_palette[i][k];
    sixel_dither_set_palette(dither, palette.data());
    sixel_dither_set_pixelformat(dither, SIXEL_PIXELFORMAT_PAL8);
    std::vector<unsigned char> pixels(picture.colours.begin(), picture.colours.end());
    SIXELSTATUS status = sixel_encode(pixels.data(), picture.width, picture.height, 8, dither, output);
    sixel_dither_unref(dither);
    sixel_output_unref(output);
    if (SIXEL_FAILED(status)) return {};
    return out;
}

std::string base64(std::string_view bytes) {
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        auto v = static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 16 |
                 static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                 static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 2]));
        for (int s = 18; s >= 0; s -= 6) out += digits[(v >> s) & 63];
    }
    if (i < bytes.size()) {
        auto v = static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? digits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string kitty_image(const std::string& png) {
    // Image 1 in placement 1: sending it again replaces what was shown.  The
    // data goes in chunks of 4096 base64 digits; the cursor does not move
    // and the terminal sends no reply.
    std::string data = base64(png);
    std::string out;
    constexpr std::size_t chunk = 4096;
    for (std::size_t at = 0; at < data.size() || at == 0; at += chunk) {
        bool more = at + chunk < data.size();
        out += "\x1b_G";
        if (at == 0) out += "a=T,f=100,i=1,p=1,c=80,r=30,C=1,q=2,";
        out += more ? "m=1;" : "m=0;";
        out.append(data, at, std::min(chunk, data.size() - std::min(at, data.size())));
        out += "\x1b\\";
        if (data.empty()) break;
    }
    return out;
}

std::string kitty_delete() { return "\x1b_Ga=d,d=I,i=1,q=2\x1b\\"; }

std::string iterm_image(const std::string& png) {
    return "\x1b]1337;File=inline=1;size=" + std::to_string(png.size()) +
           ";width=80;height=30;preserveAspectRatio=0:" + base64(png) + "\x07";
}

// ------------------------------------------------------------ the choice

const std::string_view graphics_queries =
    "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\"  // kitty graphics: can it show images?
    "\x1b[>0q"                                   // the terminal's name and version
    "\x1b[c";                                    // device attributes

namespace {

// The parameters of the device-attributes reply "ESC [ ? n ; n ... c", if
// the replies hold one.
std::optional<std::vector<int>> device_attributes(std::string_view replies) {
    for (std::size_t at = replies.find("\x1b[?"); at != std::string_view::npos; at = replies.find("\x1b[?", at + 1)) {
        std::vector<int> params;
        int value = 0;
        bool digits = false;
        for (std::size_t i = at + 3; i < replies.size(); ++i) {
            char ch = replies[i];
            if (ch >= '0' && ch <= '9') {
                value = value * 10 + (ch - '0');
                digits = true;
                if (value > 100000) break;
            } else if (ch == ';') {
                params.push_back(value);
                value = 0;
                digits = false;
            } else if (ch == 'c') {
                if (digits) params.push_back(value);
                return params;
            } else {
                break;
            }
        }
    }
    return std::nullopt;
}

}  // namespace

bool replies_complete(std::string_view replies) { return device_attributes(replies).has_value(); }

GraphicsMode graphics_mode_for(const TerminalFacts& facts, std::string_view replies) {
    if (facts.term.starts_with("linux")) return GraphicsMode::cells;
    if (replies.find("\x1b_Gi=31;OK") != std::string_view::npos) return GraphicsMode::kitty;
    std::string_view version;
    if (auto at = replies.find("\x1bP>|"); at != std::string_view::npos) {
        auto end = replies.find("\x1b\\", at);
        version = replies.substr(at + 4, end == std::string_view::npos ? std::string_view::npos : end - at - 4);
    }
    if (version.find("iTerm2") != std::string_view::npos) return GraphicsMode::iterm;
    if (auto attributes = device_attributes(replies)) {
        // Attribute 4: the terminal draws sixel graphics.
        if (std::find(attributes->begin() + std::min<std::size_t>(1, attributes->size()), attributes->end(), 4) !=
            attributes->end())
            return GraphicsMode::sixel;
    }
    // Image protocols do not pass through a multiplexer.
    if (facts.inside_tmux || facts.term.starts_with("screen") || facts.term.starts_with("tmux"))
        return GraphicsMode::cells;
    if (facts.kitty_window || facts.term == "xterm-kitty") return GraphicsMode::kitty;
    if (facts.term_program == "iTerm.app") return GraphicsMode::iterm;
    return GraphicsMode::cells;
}

}  // namespace koru
