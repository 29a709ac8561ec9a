// The SVG writer.  A pixel (x, y) of the screen is the unit square from
// (x, y) to (x + 1, y + 1), so a line of the screen is a stroke one unit
// wide through the centres of its end pixels, with square caps that cover
// the end pixels whole.
#include "drawing/svg.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "platform/cp437.hpp"
#include "platform/font.hpp"

namespace koru {
namespace {

// The standard PC palette, as the PNG pictures have it.
constexpr std::array<const char*, 16> palette = {
    "#000000", "#0000AA", "#00AA00", "#00AAAA", "#AA0000", "#AA00AA", "#AA5500", "#AAAAAA",
    "#555555", "#5555FF", "#55FF55", "#55FFFF", "#FF5555", "#FF55FF", "#FFFF55", "#FFFFFF",
};

const char* part_name(Part part) {
    switch (part) {
    case Part::frame: return "frame";
    case Part::panel: return "panel";
    case Part::wire: return "wire";
    case Part::resistor: return "resistor";
    case Part::capacitor: return "capacitor";
    case Part::op_amp: return "op-amp";
    case Part::ground: return "ground";
    case Part::terminal: return "terminal";
    case Part::junction: return "junction";
    case Part::label: return "label";
    case Part::panel_text: return "panel-text";
    case Part::prompt: return "prompt";
    }
    return "item";
}

// Text for an attribute or an element: the characters XML reserves escaped.
std::string escaped(std::string_view text) {
    std::string out;
    for (char ch : text) {
        switch (ch) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += ch;
        }
    }
    return out;
}

// Code page 437 as UTF-8 text; characters XML does not allow become blanks.
std::string unicode_text(std::string_view cp437) {
    std::string out;
    for (char ch : cp437) {
        char32_t u = cp437_to_unicode(static_cast<std::uint8_t>(ch));
        if (u < 0x20) u = U' ';
        out += utf8_encode(u);
    }
    return escaped(out);
}

// A pixel's centre.
std::string centre(int v) { return std::to_string(v) + ".5"; }

class Writer {
public:
    std::string out;

    void attr_class(const Item& item) {
        out += " class=\"";
        out += part_name(item.part);
        if (!item.symbol.empty()) {  // one class name: "ground at R4" as "ground-at-R4"
            std::string name = item.symbol;
            std::replace(name.begin(), name.end(), ' ', '-');
            out += " " + escaped(name);
        }
        out += "\"";
    }

    void stroke(const Item& item) { out += " stroke=\"" + svg_colour(item.colour) + "\""; }

    void line(const Item& item, Point a, Point b) {
        out += "<line";
        attr_class(item);
        out += " x1=\"" + centre(a.x) + "\" y1=\"" + centre(a.y) + "\" x2=\"" + centre(b.x) + "\" y2=\"" +
               centre(b.y) + "\"";
        stroke(item);
        out += "/>\n";
    }

    void path(const Item& item, const std::vector<Point>& points) {
        out += "<path";
        attr_class(item);
        out += " d=\"";
        for (std::size_t k = 0; k < points.size(); ++k)
            out += (k == 0 ? "M" : " L") + centre(points[k].x) + " " + centre(points[k].y);
        out += "\"";
        stroke(item);
        out += " stroke-linejoin=\"round\"/>\n";
    }

    void rect(const Item& item, int x, int y, int w, int h, int colour) {
        out += "<rect";
        attr_class(item);
        out += " x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" width=\"" + std::to_string(w) +
               "\" height=\"" + std::to_string(h) + "\" fill=\"" + svg_colour(colour) + "\" stroke=\"none\"/>\n";
    }

    // The cells of the text turn black; the characters' shapes are drawn as
    // runs of pixels, row by row.
    void text(const PlacedText& t) {
        const int x = 8 * (t.column - 1), y = 16 * (t.row - 1);
        const int length = static_cast<int>(t.text.size());
        out += "<g";
        attr_class(*t.item);
        out += ">\n";
        out += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" width=\"" +
               std::to_string(8 * length) + "\" height=\"16\" fill=\"#000000\" stroke=\"none\"/>\n";
        std::string d;
        for (int k = 0; k < length; ++k) {
            const Glyph& g = font_glyph(static_cast<std::uint8_t>(t.text[k]));
            for (int gy = 0; gy < 16; ++gy)
                for (int gx = 0; gx < 8;) {
                    if (!(g[gy] & (0x80 >> gx))) {
                        ++gx;
                        continue;
                    }
                    int run = gx;
                    while (run < 8 && (g[gy] & (0x80 >> run))) ++run;
                    if (!d.empty()) d += ' ';
                    d += "M" + std::to_string(x + 8 * k + gx) + " " + std::to_string(y + gy) + "h" +
                         std::to_string(run - gx) + "v1h-" + std::to_string(run - gx) + "z";
                    gx = run;
                }
        }
        if (!d.empty()) out += "<path d=\"" + d + "\" fill=\"" + svg_colour(t.colour) + "\" stroke=\"none\"/>\n";
        if (t.text.find_first_not_of(' ') != std::string::npos) {
            out += "<text x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y + 12) + "\" textLength=\"" +
                   std::to_string(8 * length) +
                   "\" lengthAdjust=\"spacingAndGlyphs\" font-family=\"monospace\" font-size=\"16\" "
                   "fill=\"" + svg_colour(t.colour) + "\" fill-opacity=\"0\" stroke=\"none\" xml:space=\"preserve\">" +
                   unicode_text(t.text) + "</text>\n";
        }
        out += "</g>\n";
    }
};

}  // namespace

std::string svg_colour(int colour) { return palette[static_cast<std::size_t>(colour & 15)]; }

std::string svg_of(const Drawing& drawing, std::string_view title) {
    Writer w;
    w.out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"640\" height=\"480\" "
            "viewBox=\"0 0 640 480\">\n";
    w.out += "<title>" + escaped(title) + "</title>\n";
    w.out += "<rect width=\"640\" height=\"480\" fill=\"#000000\"/>\n";
    w.out += "<g fill=\"none\" stroke-width=\"1\" stroke-linecap=\"square\">\n";

    // The strokes of each item, followed from where the pen stood, and its
    // texts, at the cells they are written to.
    std::vector<Stroke> strokes = strokes_of(drawing);
    std::vector<PlacedText> texts = texts_of(drawing);
    auto next_stroke = strokes.begin();
    auto next_text = texts.begin();
    std::vector<const Item*> boxes;

    for (const Item& item : drawing) {
        std::vector<Stroke> own;
        while (next_stroke != strokes.end() && next_stroke->item == &item) own.push_back(*next_stroke++);
        switch (item.shape) {
        case Shape::box: {
            Point a = item.points[0], b = item.points[1];
            int x1 = std::min(a.x, b.x), y1 = std::min(a.y, b.y);
            w.out += "<rect";
            w.attr_class(item);
            w.out += " x=\"" + centre(x1) + "\" y=\"" + centre(y1) + "\" width=\"" + std::to_string(std::abs(b.x - a.x)) +
                     "\" height=\"" + std::to_string(std::abs(b.y - a.y)) + "\"";
            w.stroke(item);
            w.out += "/>\n";
            boxes.push_back(&item);
            break;
        }
        case Shape::fill: {
            // The inside of the box last drawn around the start point; the
            // whole screen when there is none.
            Point p = item.points[0];
            int x1 = 0, y1 = 0, x2 = graphics_width, y2 = graphics_height;
            for (auto b = boxes.rbegin(); b != boxes.rend(); ++b) {
                Point a = (*b)->points[0], c = (*b)->points[1];
                int bx1 = std::min(a.x, c.x), bx2 = std::max(a.x, c.x), by1 = std::min(a.y, c.y), by2 = std::max(a.y, c.y);
                if (p.x > bx1 && p.x < bx2 && p.y > by1 && p.y < by2) {
                    x1 = bx1 + 1, y1 = by1 + 1, x2 = bx2, y2 = by2;
                    break;
                }
            }
            w.rect(item, x1, y1, x2 - x1, y2 - y1, item.colour);
            break;
        }
        case Shape::point: w.rect(item, item.points[0].x, item.points[0].y, 1, 1, item.colour); break;
        case Shape::line:
        case Shape::draw_string:
            for (const Stroke& s : own) w.line(item, s.from, s.to);
            break;
        case Shape::polyline: w.path(item, item.points); break;
        case Shape::circle:
            w.out += "<circle";
            w.attr_class(item);
            w.out += " cx=\"" + centre(item.points[0].x) + "\" cy=\"" + centre(item.points[0].y) + "\" r=\"" +
                     std::to_string(static_cast<int>(item.radius + 0.5)) + "\"";
            w.stroke(item);
            w.out += "/>\n";
            break;
        case Shape::text:
        case Shape::number:
            while (next_text != texts.end() && next_text->item == &item) w.text(*next_text++);
            break;
        }
    }
    w.out += "</g>\n</svg>\n";
    return w.out;
}

}  // namespace koru
