// Probing: the queries that ask a terminal what it can show, the parsing
// of its replies, and the choice of how the graphics screen is shown.
#pragma once

#include <string_view>

#include "platform/options.hpp"

namespace koru {

// The queries sent before the screen is taken over: the kitty graphics
// query, the terminal's name and version, and the device attributes last,
// which every terminal answers, so that its reply ends the wait.
extern const std::string_view graphics_queries;

// True once the replies hold the answer to the device-attributes query.
bool replies_complete(std::string_view replies);

struct TerminalFacts {
    std::string_view term;          // $TERM
    std::string_view term_program;  // $TERM_PROGRAM
    bool kitty_window = false;      // $KITTY_WINDOW_ID set
    bool inside_tmux = false;       // $TMUX set
};

// True where the environment says the terminal is kitty ($TERM
// xterm-kitty, or $KITTY_WINDOW_ID set); the one test for it.
bool environment_names_kitty(std::string_view term, bool kitty_window);

// The queries to send: all of them, but inside a multiplexer (tmux, screen)
// not the kitty graphics query, which it would take for the pane's title;
// it answers the others itself.
std::string_view queries_for(const TerminalFacts& facts);

// The way to show the graphics screen: what the terminal said it can do,
// then what its environment says; character cells when nothing shows
// images.
GraphicsMode graphics_mode_for(const TerminalFacts& facts, std::string_view replies);

}  // namespace koru
