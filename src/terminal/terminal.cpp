#include "terminal/terminal.hpp"

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "app/main_loop.hpp"
#include "platform/cp437.hpp"
#include "terminal/frames.hpp"
#include "platform/png.hpp"
#include "screen/console.hpp"

namespace koru {

const std::array<int, 16> pc_colours_in_256 = {16, 19, 34, 37, 124, 127, 130, 248,
                                               240, 63, 83, 87, 203, 207, 227, 231};
const std::array<int, 8> pc_hue_in_ansi = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                           COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

namespace {

// ------------------------------------------------------------ signals
//
// A signal from outside (SIGINT, SIGTERM, SIGHUP, SIGQUIT) only sets a flag:
// the key wait sees it within a tenth of a second and ends the program
// through the normal path, so the terminal is restored by the same code as
// after Quit.  A crash signal cannot go that way; its handler writes the
// reset sequence saved at start-up and the saved terminal modes with
// async-signal-safe calls, then lets the signal take its default course.

volatile std::sig_atomic_t stop_signal = 0;

char crash_reset[1024];
std::size_t crash_reset_length = 0;
struct termios saved_modes;
bool have_saved_modes = false;

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int crash_signals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

extern "C" void on_stop_signal(int signo) { stop_signal = signo; }

extern "C" void on_crash_signal(int signo) {
    if (crash_reset_length > 0) {
        ssize_t ignored = write(STDOUT_FILENO, crash_reset, crash_reset_length);
        (void)ignored;
    }
    if (have_saved_modes) tcsetattr(STDIN_FILENO, TCSANOW, &saved_modes);
    signal(signo, SIG_DFL);
    raise(signo);
}

struct SignalGuard {
    struct sigaction previous_stop[std::size(stop_signals)];
    struct sigaction previous_crash[std::size(crash_signals)];

    SignalGuard() {
        stop_signal = 0;
        struct sigaction sa {};
        sigemptyset(&sa.sa_mask);
        sa.sa_handler = on_stop_signal;
        sa.sa_flags = 0;  // no restart: a blocked read returns at once
        for (std::size_t i = 0; i < std::size(stop_signals); ++i)
            sigaction(stop_signals[i], &sa, &previous_stop[i]);
        sa.sa_handler = on_crash_signal;
        sa.sa_flags = SA_RESETHAND | SA_NODEFER;
        for (std::size_t i = 0; i < std::size(crash_signals); ++i)
            sigaction(crash_signals[i], &sa, &previous_crash[i]);
    }
    ~SignalGuard() {
        for (std::size_t i = 0; i < std::size(stop_signals); ++i)
            sigaction(stop_signals[i], &previous_stop[i], nullptr);
        for (std::size_t i = 0; i < std::size(crash_signals); ++i)
            sigaction(crash_signals[i], &previous_crash[i], nullptr);
    }
};

// ------------------------------------------------------------ terminfo

std::optional<std::string> capability(const char* name) {
    char* s = tigetstr(name);
    if (s == nullptr || s == reinterpret_cast<char*>(-1)) return std::nullopt;
    return std::string(s);
}

// The sequences that set and reset the cursor's shape: the terminal
// description's, or the standard ones (DECSCUSR) for kitty, which knows
// them though its description lacks them.
std::pair<std::optional<std::string>, std::optional<std::string>> cursor_shape_sequences() {
    auto set = capability("Ss");
    auto reset = capability("Se");
    const char* term = std::getenv("TERM");
    bool kitty = (term != nullptr && std::string_view(term) == "xterm-kitty") || std::getenv("KITTY_WINDOW_ID") != nullptr;
    if (!set && kitty) {
        set = "\x1b[%p1%d q";
        reset = "\x1b[0 q";
    }
    return {set, reset};
}

void remember_crash_reset() {
    // What endwin would send, as far as a signal handler can: leave the
    // alternate screen, plain attributes, the terminal's own colours, the
    // normal cursor in its usual shape, the keypad back in normal mode.
    std::string seq;
    for (const char* name : {"sgr0", "op", "oc", "cnorm", "rmkx", "rmcup"}) {
        if (auto s = capability(name)) seq += *s;
        if (std::string_view(name) == "oc")
            if (auto reset = cursor_shape_sequences().second) seq += *reset;
    }
    std::size_t n = std::min(seq.size(), sizeof crash_reset);
    std::memcpy(crash_reset, seq.data(), n);
    crash_reset_length = n;
}

// Opens curses on the terminal, falling back to entries every system has
// when TERM names none (or nothing).
SCREEN* open_screen() {
    const char* term = std::getenv("TERM");
    std::vector<std::string> names;
    if (term != nullptr && *term != '\0') names.emplace_back(term);
    for (const char* fallback : {"xterm-256color", "xterm", "vt100"}) names.emplace_back(fallback);
    for (const std::string& name : names) {
        if (SCREEN* s = newterm(name.c_str(), stdout, stdin)) {
            if (name != names.front() || term == nullptr || *term == '\0') setenv("TERM", name.c_str(), 1);
            return s;
        }
    }
    return nullptr;
}

// Asks an xterm-like terminal that is too small for the graphics screen to
// grow to 80x30; terminals that do not allow it ignore the request.
void ask_for_room() {
    struct winsize ws {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0) return;
    if (ws.ws_col >= text_columns && ws.ws_row >= graphics_rows) return;
    const char* term = std::getenv("TERM");
    if (term != nullptr && std::string_view(term).starts_with("linux")) return;
    static constexpr char request[] = "\x1b[8;30;80t";
    ssize_t ignored = write(STDOUT_FILENO, request, sizeof request - 1);
    (void)ignored;
}

void choose_utf8_locale() {
    std::setlocale(LC_ALL, "");
    if (std::string_view(nl_langinfo(CODESET)) != "UTF-8") std::setlocale(LC_CTYPE, "C.UTF-8");
}

// Writes all of the bytes to the terminal, past interrupted and partial
// writes.
void write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Asks the terminal what it can show and collects its replies for up to a
// short while; the device-attributes reply, which every terminal sends,
// ends the wait at once.  The terminal is already in raw mode with no echo,
// so the replies do not show.
std::string probe_terminal() {
    std::string replies;
    std::fflush(stdout);
    write_all(graphics_queries);
    // Over a remote login the replies take a round trip; a reply that came
    // after the wait would arrive as typed keys.
    bool remote = std::getenv("SSH_CONNECTION") != nullptr || std::getenv("SSH_TTY") != nullptr;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(remote ? 1000 : 150);
    while (!replies_complete(replies) && replies.size() < 4096) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        struct pollfd p {STDIN_FILENO, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        char buffer[512];
        ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) break;
        replies.append(buffer, static_cast<std::size_t>(n));
    }
    return replies;
}

std::string_view environment(const char* name) {
    const char* v = std::getenv(name);
    return v == nullptr ? std::string_view{} : std::string_view{v};
}

// ------------------------------------------------------------ the host

// Key codes of our own for sequences the terminal description lacks.
constexpr int own_key_base = 0x7000;

class TerminalHost final : public ConsoleHost {
public:
    explicit TerminalHost(GraphicsMode graphics) : graphics_(graphics) {}

    void start();
    void stop();

    Key wait_key(KeyWait why) override;
    void beep() override { ::beep(); }
    void flush_keys() override { flushinp(); }
    void pause_briefly() override {
        present();
        napms(300);
    }

private:
    void set_up_colours();
    void set_up_keys();
    void bind(std::string_view sequence, KeyCode code);
    std::optional<Key> decode(int result, wint_t wch);

    void present();
    void present_text(const Console& c);
    void present_graphics(const Console& c);
    void present_graphics_cells(const Console& c);
    void send_graphics_image(const Console& c);
    void forget_graphics_image();
    void put_cell(int row, int col, std::uint8_t ch, std::uint8_t attr);
    void present_notice(int need_rows);
    void show_cursor(const Console& c, int rows);
    attr_t attributes_of(std::uint8_t attr, short& pair) const;
    attr_t colours_of(int fg, int bg, bool blink, short& pair) const;

    GraphicsMode graphics_;
    SymbolSet symbols_ = SymbolSet::unicode;
    int backgrounds_ = 8;
    bool started_ = false;
    bool image_shown_ = false;  // an image of the graphics screen is on the terminal
    bool image_due_ = false;    // the graphics screen changed since it was sent

    enum class Palette { exact, cube, ansi16, ansi8, none } palette_ = Palette::none;

    std::unordered_map<int, KeyCode> extra_keys_;
    int next_own_key_ = own_key_base;

    // What is on the terminal now, to skip the cells that did not change.
    std::array<Cell, text_columns * text_rows> shadow_{};
    CellFrame graphics_shadow_{};
    bool shadow_valid_ = false;
    ScreenMode shadow_mode_ = ScreenMode::text;
    std::uint64_t shown_revision_ = 0;
    bool notice_shown_ = false;
    int cursor_state_ = -1;  // -1 unknown, 0 hidden, 1 overwrite, 2 insert
    std::optional<std::string> shape_set_;
    std::optional<std::string> shape_reset_;
};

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
    if (term.starts_with("linux")) symbols_ = SymbolSet::console;
    if (graphics_ == GraphicsMode::automatic) {
        TerminalFacts facts{term, environment("TERM_PROGRAM"), !environment("KITTY_WINDOW_ID").empty(),
                            !environment("TMUX").empty()};
        // The Linux console would print the queries it does not know.
        graphics_ = term.starts_with("linux") ? GraphicsMode::cells : graphics_mode_for(facts, probe_terminal());
    }
    std::tie(shape_set_, shape_reset_) = cursor_shape_sequences();
    set_up_colours();
    set_up_keys();
}

void TerminalHost::stop() {
    if (!started_) return;
    started_ = false;
    forget_graphics_image();
    if (shape_reset_) putp(shape_reset_->c_str());
    curs_set(1);
    wattrset(stdscr, A_NORMAL);
    endwin();
    if (have_saved_modes) tcsetattr(STDIN_FILENO, TCSANOW, &saved_modes);
    std::fflush(stdout);
    crash_reset_length = 0;
}

// The PC palette: where the terminal lets its colours be redefined, its 16
// base colours take the PC's exact RGB values while koru runs (curses puts
// them back when it ends) and are set with the short 16-colour sequences;
// otherwise the nearest colours of the 256-colour palette; on older
// terminals the 16 or 8 ANSI colours, bold standing in for bright.
void TerminalHost::set_up_colours() {
    if (!has_colors() || start_color() == ERR || COLORS < 8) {
        palette_ = Palette::none;
        return;
    }
    use_default_colors();
    if (COLORS >= 256 && can_change_color() && COLOR_PAIRS > 128) {
        palette_ = Palette::exact;
        for (int i = 0; i < 16; ++i) {
            static constexpr short rgb[16][3] = {
                {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
                {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
                {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
                {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF}};
            // Rounded up, so that curses' own scaling back to 0..255 gives
            // the exact values.
            auto scale = [](short v) { return static_cast<short>((v * 1000 + 254) / 255); };
            init_color(static_cast<short>(i), scale(rgb[i][0]), scale(rgb[i][1]), scale(rgb[i][2]));
        }
    } else if (COLORS >= 256 && COLOR_PAIRS > 128) {
        palette_ = Palette::cube;
    } else if (COLORS >= 16 && COLOR_PAIRS > 128) {
        palette_ = Palette::ansi16;
    } else if (COLOR_PAIRS >= 64) {
        // The 8-colour xterm has exactly 64 pairs, pair 0 fixed: black on
        // black takes no pair of its own (see colours_of).
        palette_ = Palette::ansi8;
    } else {
        palette_ = Palette::none;
        return;
    }
    auto terminal_colour = [this](int pc) -> short {
        switch (palette_) {
            case Palette::exact: return static_cast<short>(pc);
            case Palette::cube: return static_cast<short>(pc_colours_in_256[pc]);
            case Palette::ansi16: return static_cast<short>(pc_hue_in_ansi[pc & 7] + (pc & 8));
            default: return static_cast<short>(pc_hue_in_ansi[pc & 7]);
        }
    };
    int foregrounds = palette_ == Palette::ansi8 ? 8 : 16;
    // Bright backgrounds too where there are pairs enough: the graphics
    // screen's cells may have any of the 16 colours behind them.
    backgrounds_ = foregrounds == 16 && COLOR_PAIRS > 256 ? 16 : 8;
    for (int bg = 0; bg < backgrounds_; ++bg)
        for (int fg = 0; fg < foregrounds; ++fg) {
            int n = foregrounds == 8 ? bg * 8 + fg : 1 + bg * 16 + fg;
            if (n > 0) init_pair(static_cast<short>(n), terminal_colour(fg), terminal_colour(bg));
        }
}

attr_t TerminalHost::attributes_of(std::uint8_t attr, short& pair) const {
    return colours_of(attr & 15, (attr >> 4) & 7, (attr & 128) != 0, pair);
}

attr_t TerminalHost::colours_of(int fg, int bg, bool blink, short& pair) const {
    if (bg >= backgrounds_) bg &= 7;
    attr_t a = blink ? A_BLINK : A_NORMAL;
    switch (palette_) {
        case Palette::exact:
        case Palette::cube:
        case Palette::ansi16: pair = static_cast<short>(1 + bg * 16 + fg); break;
        case Palette::ansi8:
            pair = static_cast<short>(bg * 8 + (fg & 7));
            if (fg >= 8) a |= A_BOLD;
            if (pair == 0) {
                // Black on black shows nothing but the black: grey on black
                // with the character hidden.
                pair = 7;
                a |= A_INVIS;
            }
            break;
        case Palette::none:
            pair = 0;
            if (bg != 0) a |= A_REVERSE;
            if (fg >= 8) a |= A_BOLD;
            break;
    }
    return a;
}

// Binds a key sequence to a key of the console: the code curses already
// gives the sequence, or one of our own where the terminal description does
// not have it.
void TerminalHost::bind(std::string_view sequence, KeyCode code) {
    std::string seq(sequence);
    int existing = key_defined(seq.c_str());
    if (existing > 0) {
        // Keep the standard keys' own meaning (a terminal whose Home key is
        // "find" still gets Home from the fallback below); bind the rest.
        if (existing > KEY_MAX || existing == KEY_FIND || existing == KEY_SELECT ||
            !extra_keys_.contains(existing))
            extra_keys_.try_emplace(existing, code);
        return;
    }
    if (existing < 0) return;  // a prefix of another key: leave it alone
    int own = next_own_key_++;
    if (define_key(seq.c_str(), own) == OK) extra_keys_[own] = code;
}

void TerminalHost::set_up_keys() {
    struct Extended {
        const char* capability;
        KeyCode code;
    };
    for (const Extended& e : {Extended{"kLFT5", KeyCode::ctrl_left}, Extended{"kRIT5", KeyCode::ctrl_right},
                              Extended{"kEND5", KeyCode::ctrl_end}, Extended{"kHOM5", KeyCode::ctrl_home},
                              Extended{"kNXT5", KeyCode::ctrl_page_down}})
        if (auto seq = capability(e.capability)) bind(*seq, e.code);

    struct Common {
        const char* sequence;
        KeyCode code;
    };
    static constexpr Common common[] = {
        // xterm's modified keys, then rxvt's and older forms.
        {"\x1b[1;5D", KeyCode::ctrl_left},      {"\x1b[1;5C", KeyCode::ctrl_right},
        {"\x1b[1;5F", KeyCode::ctrl_end},       {"\x1b[1;5H", KeyCode::ctrl_home},
        {"\x1b[6;5~", KeyCode::ctrl_page_down}, {"\x1b[5D", KeyCode::ctrl_left},
        {"\x1b[5C", KeyCode::ctrl_right},       {"\x1bOd", KeyCode::ctrl_left},
        {"\x1bOc", KeyCode::ctrl_right},        {"\x1b[8^", KeyCode::ctrl_end},
        {"\x1b[7^", KeyCode::ctrl_home},        {"\x1b[6^", KeyCode::ctrl_page_down},
        {"\x1b[1~", KeyCode::home},             {"\x1b[7~", KeyCode::home},
        {"\x1bOH", KeyCode::home},              {"\x1b[H", KeyCode::home},
        {"\x1b[4~", KeyCode::end},              {"\x1b[8~", KeyCode::end},
        {"\x1bOF", KeyCode::end},               {"\x1b[F", KeyCode::end},
        {"\x1b[2~", KeyCode::ins},              {"\x1b[3~", KeyCode::del},
        {"\x1b[5~", KeyCode::page_up},          {"\x1b[6~", KeyCode::page_down},
        {"\x1b[A", KeyCode::up},                {"\x1b[B", KeyCode::down},
        {"\x1b[C", KeyCode::right},             {"\x1b[D", KeyCode::left},
        {"\x1bOA", KeyCode::up},                {"\x1bOB", KeyCode::down},
        {"\x1bOC", KeyCode::right},             {"\x1bOD", KeyCode::left},
    };
    for (const Common& c : common) bind(c.sequence, c.code);
}

std::optional<Key> TerminalHost::decode(int result, wint_t wch) {
    if (result == KEY_CODE_YES) {
        int k = static_cast<int>(wch);
        if (auto it = extra_keys_.find(k); it != extra_keys_.end()) return Key::of(it->second);
        if (k >= KEY_F(1) && k <= KEY_F(12)) return Key::of(KeyCode::function, static_cast<std::uint8_t>(k - KEY_F0));
        switch (k) {
            case KEY_ENTER: return Key::of(KeyCode::enter);
            case KEY_BACKSPACE: return Key::of(KeyCode::backspace);
            case KEY_DC: return Key::of(KeyCode::del);
            case KEY_IC: return Key::of(KeyCode::ins);
            case KEY_HOME:
            case KEY_A1: return Key::of(KeyCode::home);
            case KEY_END:
            case KEY_C1: return Key::of(KeyCode::end);
            case KEY_LEFT: return Key::of(KeyCode::left);
            case KEY_RIGHT: return Key::of(KeyCode::right);
            case KEY_UP: return Key::of(KeyCode::up);
            case KEY_DOWN: return Key::of(KeyCode::down);
            case KEY_PPAGE:
            case KEY_A3: return Key::of(KeyCode::page_up);
            case KEY_NPAGE:
            case KEY_C3: return Key::of(KeyCode::page_down);
            case KEY_BREAK: return Key::of(KeyCode::ctrl_break);
            case KEY_B2: return std::nullopt;
            default: return Key::of(KeyCode::other_extended);
        }
    }
    switch (wch) {
        case 13:
        case 10: return Key::of(KeyCode::enter);
        case 9: return Key::of(KeyCode::tab);
        case 27: return Key::of(KeyCode::esc);
        case 8:
        case 127: return Key::of(KeyCode::backspace);
        case 3: return Key::of(KeyCode::ctrl_c);
        case 28: return Key::of(KeyCode::ctrl_break);  // Ctrl+\ stands in for Ctrl+Break
        default: break;
    }
    if (wch < 32) return std::nullopt;
    if (auto code = unicode_to_cp437(static_cast<char32_t>(wch))) return Key::printable(*code);
    return std::nullopt;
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
            forget_graphics_image();
            present();
            continue;
        }
        std::optional<Key> key = decode(result, wch);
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
    attr_t a = attributes_of(attr, pair);
    wchar_t w[2] = {static_cast<wchar_t>(cp437_to_unicode(ch)), L'\0'};
    cchar_t cc;
    setcchar(&cc, w, a, pair, nullptr);
    mvwadd_wch(stdscr, row, col, &cc);
}

// The graphics screen as character cells: block and line symbols for the
// drawing, the written characters as themselves; only the cells that
// changed are sent.
void TerminalHost::present_graphics_cells(const Console& c) {
    if (shadow_valid_ && c.revision == shown_revision_) return;
    CellFrame frame = cells_of_graphics(c, symbols_);
    for (std::size_t i = 0; i < frame.size(); ++i) {
        const FrameCell& cell = frame[i];
        if (shadow_valid_ && graphics_shadow_[i] == cell) continue;
        graphics_shadow_[i] = cell;
        short pair = 0;
        attr_t a = colours_of(cell.fg, cell.bg, false, pair);
        wchar_t w[2] = {static_cast<wchar_t>(cell.ch), L'\0'};
        cchar_t cc;
        setcchar(&cc, w, a, pair, nullptr);
        mvwadd_wch(stdscr, static_cast<int>(i) / text_columns, static_cast<int>(i) % text_columns, &cc);
    }
    shadow_valid_ = true;
}

// Where the terminal shows images, curses keeps the 80x30 cells blank and
// black and the picture goes on top of them, sent again whenever the screen
// changed.
void TerminalHost::present_graphics(const Console& c) {
    if (graphics_ == GraphicsMode::cells || graphics_ == GraphicsMode::automatic) {
        present_graphics_cells(c);
        return;
    }
    if (!shadow_valid_) {
        short pair = 0;
        attr_t a = colours_of(0, 0, false, pair);
        wattr_set(stdscr, a, pair, nullptr);
        for (int row = 0; row < graphics_rows; ++row) {
            wmove(stdscr, row, 0);
            for (int col = 0; col < text_columns; ++col) waddch(stdscr, ' ');
        }
        wattrset(stdscr, A_NORMAL);
        shadow_valid_ = true;
        image_due_ = true;
    }
    if (c.revision != shown_revision_) image_due_ = true;
}

void TerminalHost::send_graphics_image(const Console& c) {
    if (!image_due_) return;
    image_due_ = false;
    ScreenPicture picture = picture_of(c);
    std::string image;
    switch (graphics_) {
        case GraphicsMode::sixel: {
            // Pixel-exact where the terminal's cells are 8x16 or larger;
            // scaled down to fit 80x30 smaller cells.
            struct winsize ws {};
            if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_xpixel > 0 && ws.ws_ypixel > 0 && ws.ws_col > 0 &&
                ws.ws_row > 0)
                picture = fitted(picture, ws.ws_xpixel / ws.ws_col * text_columns,
                                 ws.ws_ypixel / ws.ws_row * graphics_rows);
            image = sixel_image(picture);
            // The cursor stays beside the image rather than below it, so
            // that an image reaching the bottom row does not scroll.
            if (!image.empty()) image = "\x1b[?8452h" + image + "\x1b[?8452l";
            break;
        }
        case GraphicsMode::kitty: image = kitty_image(png_data(picture)); break;
        case GraphicsMode::iterm: image = iterm_image(png_data(picture)); break;
        default: return;
    }
    if (image.empty()) return;
    std::fflush(stdout);
    // Saved cursor, the image at the top left, the cursor put back.
    write_all("\x1b" "7\x1b[H" + image + "\x1b" "8");
    image_shown_ = true;
}

// Takes the image off the terminal before the text screen comes back.
void TerminalHost::forget_graphics_image() {
    if (!image_shown_) return;
    image_shown_ = false;
    std::fflush(stdout);
    if (graphics_ == GraphicsMode::kitty) write_all(kitty_delete());
    // Curses clears the whole terminal with its next update.
    clearok(curscr, TRUE);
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
        forget_graphics_image();
        present_notice(need_rows);
        return;
    }
    if (notice_shown_) {
        notice_shown_ = false;
        werase(stdscr);
        shadow_valid_ = false;
    }
    if (c.mode != shadow_mode_) {
        forget_graphics_image();
        werase(stdscr);
        shadow_valid_ = false;
        shadow_mode_ = c.mode;
    }
    bool pixels = c.mode == ScreenMode::graphics && graphics_ != GraphicsMode::cells &&
                  graphics_ != GraphicsMode::automatic;
    if (c.mode == ScreenMode::text) {
        present_text(c);
    } else {
        present_graphics(c);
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
    if (pixels) send_graphics_image(c);
}

}  // namespace

int run_terminal(GraphicsMode graphics) {
    SignalGuard signals;
    TerminalHost host(graphics);
    std::string report;
    int status = 0;
    try {
        host.start();
        status = run_program(host, &report);
    } catch (...) {
        host.stop();
        reset_console(nullptr);
        throw;
    }
    host.stop();
    reset_console(nullptr);
    if (!report.empty()) std::cerr << report << (report.ends_with('\n') ? "" : "\n");
    return status;
}

}  // namespace koru
