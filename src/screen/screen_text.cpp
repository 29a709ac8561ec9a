#include "screen/screen_text.hpp"

#include "screen/console.hpp"

namespace koru {

std::string padded(std::string_view text, std::size_t width) {
    std::string out(text);
    if (out.size() < width) out.append(width - out.size(), ' ');
    return out;
}

void write_line_at(int row, int column, std::string_view text) {
    move_cursor(row, column);
    write_text(text, line_end);
}

}  // namespace koru
