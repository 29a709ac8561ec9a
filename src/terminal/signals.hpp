// Signals while koru owns the terminal: a signal from outside asks the key
// wait to end the program through the normal path; a crash puts the
// terminal back with async-signal-safe calls before the process dies.
#pragma once

#include <csignal>
#include <iterator>

#include <signal.h>
#include <termios.h>

namespace koru {

// The signal from outside that asks the program to end, 0 while none came.
extern volatile std::sig_atomic_t stop_signal;

// Set when the terminal's size changed; the key wait clears it.
extern volatile std::sig_atomic_t resize_pending;

// The terminal modes found at start, put back at the end and after a crash.
extern struct termios saved_modes;
extern bool have_saved_modes;

// The bytes a crash handler writes to the terminal before the process dies
// (see remember_crash_reset); cleared once the terminal is put back.
void set_crash_reset(const char* bytes, std::size_t length);
void clear_crash_reset();

inline constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
inline constexpr int crash_signals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

// Installs the handlers for as long as it lives; before curses starts, so
// that the change of size is ours to act on.
struct SignalGuard {
    struct sigaction previous_stop[std::size(stop_signals)];
    struct sigaction previous_crash[std::size(crash_signals)];
    struct sigaction previous_resize;

    SignalGuard();
    ~SignalGuard();
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;
};

}  // namespace koru
