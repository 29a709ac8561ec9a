// The console's host in a real terminal: taking the terminal over and
// giving it back, the wait for a key, and the screen brought up to date
// before every wait.
#include "terminal/host.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string_view>
#include <tuple>

#include "platform/cp437.hpp"
#include "terminal/frames.hpp"
#include "terminal/key_table.hpp"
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
    // The keys are read and decoded here, not by curses; the keypad sends
    // the sequences of the terminal description.
    if (auto smkx = capability("smkx")) putp(smkx->c_str());
    std::fflush(stdout);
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
    bind_terminal_keys(keys_);
}

void TerminalHost::stop() {
    if (!started_) return;
    started_ = false;
    graphics_.forget_image();
    if (shape_reset_) putp(shape_reset_->c_str());
    if (auto rmkx = capability("rmkx")) putp(rmkx->c_str());
    std::fflush(stdout);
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
        if (resize_pending != 0) {
            act_on_resize();
            continue;
        }
        while (!pending_keys_.empty()) {
            Key key = pending_keys_.front();
            pending_keys_.pop_front();
            if (notice_shown_ && key.code != KeyCode::ctrl_c && key.code != KeyCode::ctrl_break) continue;
            return key;
        }
        read_keys(100);  // a tenth of a second at most, to look at the flags again
    }
}

void TerminalHost::read_keys(int timeout_ms) {
    std::vector<Key> keys;
    int patience = keys_.patience_ms();
    if (patience > 0) {
        auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_byte_).count();
        if (waited >= patience) {
            keys_.time_out(keys);
            pending_keys_.insert(pending_keys_.end(), keys.begin(), keys.end());
            return;
        }
        timeout_ms = std::min(timeout_ms, static_cast<int>(patience - waited));
    }
    struct pollfd p {STDIN_FILENO, POLLIN, 0};
    int r = poll(&p, 1, timeout_ms);
    if (r < 0 && errno == EINTR) return;
    if (r <= 0) return;
    if ((p.revents & POLLIN) == 0) return;
    char buffer[4096];
    ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) return;
    last_byte_ = Clock::now();
    keys_.feed(std::string_view(buffer, static_cast<std::size_t>(n)), keys);
    pending_keys_.insert(pending_keys_.end(), keys.begin(), keys.end());
}

void TerminalHost::act_on_resize() {
    resize_pending = 0;
    struct winsize ws {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) resizeterm(ws.ws_row, ws.ws_col);
    shadow_valid_ = false;
    graphics_.forget_image();
    present();
}

// Reads what has come already and drops it with the keys held back.
void TerminalHost::flush_keys() {
    std::vector<Key> ignored;
    for (int i = 0; i < 64; ++i) {
        struct pollfd p {STDIN_FILENO, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) break;
        char buffer[4096];
        ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) break;
        keys_.feed(std::string_view(buffer, static_cast<std::size_t>(n)), ignored);
    }
    keys_.clear();
    pending_keys_.clear();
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
    // The terminal's cursor shows where typing goes, over an image too.
    show_cursor(c, need_rows);
    wnoutrefresh(stdscr);
    doupdate();
    if (pixels) graphics_.send_image(c, colours_);
}

}  // namespace koru
