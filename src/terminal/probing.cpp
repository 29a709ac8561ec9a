// Probing: the terminal's replies read, and the way to show the graphics
// screen chosen from them and from the environment.
#include "terminal/probing.hpp"

#include <algorithm>
#include <optional>
#include <vector>

namespace koru {

const std::string_view graphics_queries =
    "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\"  // kitty graphics: can it show images?
    "\x1b[>0q"                                   // the terminal's name and version
    "\x1b[c";                                    // device attributes

namespace {

// The parameters of the device-attributes reply "ESC [ ? n ; n ... c", if
// the replies hold one.
std::optional<std::vector<int>> device_attributes(std::string_view replies) {
    for (std::size_t at = replies.find("\x1b[?"); at != std::string_view::npos; at = replies.find("\x1b[?", at + 1)) {
        std::vector<int> params;
        int value = 0;
        bool digits = false;
        for (std::size_t i = at + 3; i < replies.size(); ++i) {
            char ch = replies[i];
            if (ch >= '0' && ch <= '9') {
                value = value * 10 + (ch - '0');
                digits = true;
                if (value > 100000) break;
            } else if (ch == ';') {
                params.push_back(value);
                value = 0;
                digits = false;
            } else if (ch == 'c') {
                if (digits) params.push_back(value);
                return params;
            } else {
                break;
            }
        }
    }
    return std::nullopt;
}

}  // namespace

std::string_view queries_for(const TerminalFacts& facts) {
    bool multiplexer = facts.inside_tmux || facts.term.starts_with("screen") || facts.term.starts_with("tmux");
    if (!multiplexer) return graphics_queries;
    return graphics_queries.substr(graphics_queries.find("\x1b[>0q"));
}

bool replies_complete(std::string_view replies) { return device_attributes(replies).has_value(); }

bool environment_names_kitty(std::string_view term, bool kitty_window) { return kitty_window || term == "xterm-kitty"; }

GraphicsMode graphics_mode_for(const TerminalFacts& facts, std::string_view replies) {
    if (facts.term.starts_with("linux")) return GraphicsMode::cells;
    if (replies.find("\x1b_Gi=31;OK") != std::string_view::npos) return GraphicsMode::kitty;
    std::string_view version;
    if (auto at = replies.find("\x1bP>|"); at != std::string_view::npos) {
        auto end = replies.find("\x1b\\", at);
        version = replies.substr(at + 4, end == std::string_view::npos ? std::string_view::npos : end - at - 4);
    }
    if (version.find("iTerm2") != std::string_view::npos) return GraphicsMode::iterm;
    if (auto attributes = device_attributes(replies)) {
        // Attribute 4: the terminal draws sixel graphics.
        if (std::find(attributes->begin() + std::min<std::size_t>(1, attributes->size()), attributes->end(), 4) !=
            attributes->end())
            return GraphicsMode::sixel;
    }
    // Image protocols do not pass through a multiplexer.
    if (facts.inside_tmux || facts.term.starts_with("screen") || facts.term.starts_with("tmux"))
        return GraphicsMode::cells;
    if (environment_names_kitty(facts.term, facts.kitty_window)) return GraphicsMode::kitty;
    if (facts.term_program == "iTerm.app") return GraphicsMode::iterm;
    return GraphicsMode::cells;
}

}  // namespace koru
