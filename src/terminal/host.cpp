// The console's host in a real terminal: taking the terminal over and
// giving it back, the wait for a key, and the screen brought up to date
// before every wait.
#include "terminal/host.hpp"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string_view>
#include <tuple>

#include "platform/cp437.hpp"
#include "terminal/frames.hpp"
#include "terminal/signals.hpp"
#include "terminal/terminal_io.hpp"

namespace koru {

void TerminalHost::start() {
    choose_utf8_locale();
    if (tcgetattr(STDIN_FILENO, &saved_modes) == 0) have_saved_modes = true;
    ask_for_room();
    if (open_screen() == nullptr) throw std::runtime_error("cannot open the terminal");
    started_ = true;
    remember_crash_reset();
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    set_escdelay(25);
    wtimeout(stdscr, 100);
    curs_set(0);
    cursor_state_ = 0;
    std::string_view term = environment("TERM");
    if (term.starts_with("linux")) graphics_.set_symbols(SymbolSet::console);
    if (graphics_.mode() == GraphicsMode::automatic) {
        TerminalFacts facts{term, environment("TERM_PROGRAM"), !environment("KITTY_WINDOW_ID").empty(),
                            !environment("TMUX").empty()};
        // The Linux console would print the queries it does not know.
        graphics_.set_mode(term.starts_with("linux") ? GraphicsMode::cells
                                                     : graphics_mode_for(facts, probe_terminal()));
    }
    std::tie(shape_set_, shape_reset_) = cursor_shape_sequences();
    colours_.set_up();
    keys_.set_up();
}

void TerminalHost::stop() {
    if (!started_) return;
    started_ = false;
    graphics_.forget_image();
    if (shape_reset_) putp(shape_reset_->c_str());
    curs_set(1);
    wattrset(stdscr, A_NORMAL);
    endwin();
    if (have_saved_modes) tcsetattr(STDIN_FILENO, TCSANOW, &saved_modes);
    std::fflush(stdout);
    clear_crash_reset();
}

Key TerminalHost::wait_key(KeyWait /*why*/) {
    present();
    for (;;) {
        if (stop_signal != 0) {
            int signo = stop_signal;
            throw ProgramExit{128 + signo, {}};
        }
        wint_t wch = 0;
        int result = wget_wch(stdscr, &wch);
        if (result == ERR) continue;  // the tenth of a second passed, or a signal
        if (result == KEY_CODE_YES && wch == KEY_RESIZE) {
            shadow_valid_ = false;
            graphics_.forget_image();
            present();
            continue;
        }
        std::optional<Key> key = keys_.decode(result, wch);
        if (!key) continue;
        if (notice_shown_ && key->code != KeyCode::ctrl_c && key->code != KeyCode::ctrl_break) continue;
        return *key;
    }
}

void TerminalHost::present_notice(int need_rows) {
    if (!notice_shown_) {
        werase(stdscr);
        curs_set(0);
        cursor_state_ = 0;
    }
    notice_shown_ = true;
    shadow_valid_ = false;
    char text[128];
    std::snprintf(text, sizeof text, "koru needs a terminal of at least %dx%d; this one is %dx%d.", text_columns,
                  need_rows, COLS, LINES);
    wattrset(stdscr, A_NORMAL);
    werase(stdscr);
    mvwaddnstr(stdscr, 0, 0, text, COLS);
    wnoutrefresh(stdscr);
    doupdate();
}

void TerminalHost::present_text(const Console& c) {
    if (shadow_valid_ && c.revision == shown_revision_) return;
    for (int row = 0; row < text_rows; ++row) {
        for (int col = 0; col < text_columns; ++col) {
            std::size_t i = static_cast<std::size_t>(row * text_columns + col);
            const Cell& cell = c.cells[i];
            if (shadow_valid_ && shadow_[i] == cell) continue;
            shadow_[i] = cell;
            put_cell(row, col, cell.ch, cell.attr);
        }
    }
    shadow_valid_ = true;
    shadow_mode_ = ScreenMode::text;
}

void TerminalHost::put_cell(int row, int col, std::uint8_t ch, std::uint8_t attr) {
    short pair = 0;
    attr_t a = colours_.attributes_of(attr, pair);
    wchar_t w[2] = {static_cast<wchar_t>(cp437_to_unicode(ch)), L'\0'};
    cchar_t cc;
    setcchar(&cc, w, a, pair, nullptr);
    mvwadd_wch(stdscr, row, col, &cc);
}

void TerminalHost::show_cursor(const Console& c, int rows) {
    int wanted = c.cursor_shown ? (c.insert_mode ? 2 : 1) : 0;
    if (wanted != 0) {
        int row = std::clamp(c.shown_cursor_row, 1, rows) - 1;
        int col = std::clamp(c.shown_cursor_column, 1, text_columns) - 1;
        wmove(stdscr, row, col);
    }
    if (wanted == cursor_state_) return;
    if (wanted == 0) {
        curs_set(0);
    } else if (shape_set_) {
        // An underline while typing over, a block while inserting, as the
        // PC shows them.
        curs_set(1);
        putp(tparm(shape_set_->c_str(), wanted == 2 ? 1 : 3));
        // putp goes through standard output's buffer, curses' own output
        // does not: send it now, not at the end of the program.
        std::fflush(stdout);
    } else {
        curs_set(wanted == 2 ? 2 : 1);
    }
    cursor_state_ = wanted;
}

void TerminalHost::present() {
    const Console& c = console();
    int need_rows = c.mode == ScreenMode::text ? text_rows : graphics_rows;
    if (LINES < need_rows || COLS < text_columns) {
        graphics_.forget_image();
        present_notice(need_rows);
        return;
    }
    if (notice_shown_) {
        notice_shown_ = false;
        werase(stdscr);
        shadow_valid_ = false;
    }
    if (c.mode != shadow_mode_) {
        graphics_.forget_image();
        werase(stdscr);
        shadow_valid_ = false;
        shadow_mode_ = c.mode;
    }
    bool pixels = c.mode == ScreenMode::graphics && graphics_.shows_pixels();
    if (c.mode == ScreenMode::text) {
        present_text(c);
    } else {
        graphics_.present(c, colours_, shadow_valid_, shown_revision_);
    }
    shown_revision_ = c.revision;
    if (pixels) {
        // The line input's cursor mark is part of the picture.
        if (cursor_state_ != 0) curs_set(0);
        cursor_state_ = 0;
    } else {
        show_cursor(c, need_rows);
    }
    wnoutrefresh(stdscr);
    doupdate();
    if (pixels) graphics_.send_image(c);
}

}  // namespace koru
