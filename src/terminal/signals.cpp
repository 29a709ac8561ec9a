// Signals while koru owns the terminal.
//
// A signal from outside (SIGINT, SIGTERM, SIGHUP, SIGQUIT) only sets a flag:
// the key wait sees it within a tenth of a second and ends the program
// through the normal path, so the terminal is restored by the same code as
// after Quit.  A crash signal cannot go that way; its handler writes the
// reset sequence saved at start-up and the saved terminal modes with
// async-signal-safe calls, then lets the signal take its default course.
#include "terminal/signals.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace koru {

volatile std::sig_atomic_t stop_signal = 0;
volatile std::sig_atomic_t resize_pending = 0;
struct termios saved_modes;
bool have_saved_modes = false;

namespace {

char crash_reset[1024];
std::size_t crash_reset_length = 0;

extern "C" void on_stop_signal(int signo) { stop_signal = signo; }
extern "C" void on_resize(int) { resize_pending = 1; }

extern "C" void on_crash_signal(int signo) {
    if (crash_reset_length > 0) {
        ssize_t ignored = write(STDOUT_FILENO, crash_reset, crash_reset_length);
        (void)ignored;
    }
    if (have_saved_modes) tcsetattr(STDIN_FILENO, TCSANOW, &saved_modes);
    signal(signo, SIG_DFL);
    raise(signo);
}

}  // namespace

void set_crash_reset(const char* bytes, std::size_t length) {
    std::size_t n = std::min(length, sizeof crash_reset);
    std::memcpy(crash_reset, bytes, n);
    crash_reset_length = n;
}

void clear_crash_reset() { crash_reset_length = 0; }

SignalGuard::SignalGuard() {
    stop_signal = 0;
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_stop_signal;
    sa.sa_flags = 0;  // no restart: a blocked read returns at once
    for (std::size_t i = 0; i < std::size(stop_signals); ++i) sigaction(stop_signals[i], &sa, &previous_stop[i]);
    sa.sa_handler = on_resize;
    sigaction(SIGWINCH, &sa, &previous_resize);
    sa.sa_handler = on_crash_signal;
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (std::size_t i = 0; i < std::size(crash_signals); ++i) sigaction(crash_signals[i], &sa, &previous_crash[i]);
}

SignalGuard::~SignalGuard() {
    sigaction(SIGWINCH, &previous_resize, nullptr);
    for (std::size_t i = 0; i < std::size(stop_signals); ++i) sigaction(stop_signals[i], &previous_stop[i], nullptr);
    for (std::size_t i = 0; i < std::size(crash_signals); ++i)
        sigaction(crash_signals[i], &previous_crash[i], nullptr);
}

}  // namespace koru
