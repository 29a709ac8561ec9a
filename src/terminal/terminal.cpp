// The terminal front end's entry: runs the program with the terminal host,
// the signal handlers in place, and the terminal put back however it ends.
#include "terminal/terminal.hpp"

#include <iostream>
#include <string>

#include "app/main_loop.hpp"
#include "terminal/host.hpp"
#include "terminal/signals.hpp"

namespace koru {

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
