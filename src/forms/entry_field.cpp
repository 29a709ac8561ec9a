#include "forms/entry_field.hpp"

#include <cfloat>

#include "screen/screen_text.hpp"
#include "screen/console.hpp"

namespace koru {

namespace {

constexpr int block_column = 8;
constexpr std::size_t panel_width = 65;

// Shows the retry prompt on the row below the message and waits for a line,
// which is thrown away.
void read_retry_prompt(int message_row, RetryPrompt prompt) {
    move_cursor(message_row + 1, block_column);
    std::string scratch = read_line(retry_prompt_text(prompt));
    (void)scratch;
}

}  // namespace

std::string retry_prompt_text(RetryPrompt prompt) {
    constexpr std::string_view again = " Press <ENTER> to try again.";
    constexpr std::string_view agian = " Press <ENTER> to try agian.";
    switch (prompt) {
    case RetryPrompt::a: return std::string(again);
    case RetryPrompt::b: return std::string(agian);
    case RetryPrompt::c: return padded(again, 44);
    case RetryPrompt::d: return padded(agian, 44);
    case RetryPrompt::e: return padded(agian, 45);
    case RetryPrompt::f: return padded(again, 47);
    case RetryPrompt::g: return padded(agian, 47);
    }
    return std::string(again);
}

FieldEntry read_entry_field(int label_row, int box_column, int box_width, AfterInput after) {
    set_colours(15, 1);
    move_cursor(label_row, box_column);
    write_text(std::string(static_cast<std::size_t>(box_width), ' '), line_end);
    move_cursor(label_row, box_column + 1);
    std::string entry = read_line("");
    if (after == AfterInput::panel_colours) set_colours(0, 7);

    FieldEntry result;
    if (texts_equal(left_chars(to_upper(entry), 1), "M")) {
        result.escape = true;
        return result;
    }
    result.value = numeric_value(entry);
    return result;
}

void show_entry_error(int message_row, std::string_view message, RetryPrompt prompt) {
    beep();
    move_cursor(message_row, block_column);
    write_text(message, line_end);
    read_retry_prompt(message_row, prompt);
}

void show_entry_error(int message_row, std::string_view before, float number,
                      std::string_view after, RetryPrompt prompt) {
    beep();
    move_cursor(message_row, block_column);
    write_text(before, stay);
    write_number(number, stay);
    write_text(after, line_end);
    read_retry_prompt(message_row, prompt);
}

bool store_field_entry(DesignRecord& design, float& target, const FieldEntry& entry) {
    if (entry.escape) {
        design.back_to_menu = "TRUE";
        return false;
    }
    target = stored_single(entry.value);
    return true;
}

float stored_single(double value) {
    if (value > static_cast<double>(FLT_MAX)) return FLT_MAX;
    if (value < -static_cast<double>(FLT_MAX)) return -FLT_MAX;
    return static_cast<float>(value);
}

void write_block_row(int row, std::string_view text) { write_line_at(row, block_column, text); }

std::string panel_row(std::string_view text) { return padded(text, panel_width); }

}  // namespace koru
