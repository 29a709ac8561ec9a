// The key sequences of the terminal in use, read from its description: the
// standard key capabilities with the meaning the line input gives them, the
// Ctrl forms of the cursor keys from the extended ones; every other key it
// names is a key the program does not use.
#include "terminal/key_table.hpp"

#include <cstdio>
#include <string>
#include <string_view>

#include "terminal/terminal_io.hpp"

// After every other header: the terminal description's variables are macros
// with short common names.
#include <term.h>

namespace koru {

namespace {

std::optional<Key> meaning_of(std::string_view name) {
    struct Named {
        const char* name;
        std::optional<Key> key;
    };
    static const Named named[] = {
        {"kcuu1", Key::of(KeyCode::up)},       {"kcud1", Key::of(KeyCode::down)},
        {"kcub1", Key::of(KeyCode::left)},     {"kcuf1", Key::of(KeyCode::right)},
        {"khome", Key::of(KeyCode::home)},     {"kend", Key::of(KeyCode::end)},
        {"kich1", Key::of(KeyCode::ins)},      {"kdch1", Key::of(KeyCode::del)},
        {"kpp", Key::of(KeyCode::page_up)},    {"knp", Key::of(KeyCode::page_down)},
        {"kent", Key::of(KeyCode::enter)},     {"kbs", Key::of(KeyCode::backspace)},
        {"ka1", Key::of(KeyCode::home)},       {"kc1", Key::of(KeyCode::end)},
        {"ka3", Key::of(KeyCode::page_up)},    {"kc3", Key::of(KeyCode::page_down)},
        {"kb2", std::nullopt},  // the keypad's centre: nothing
    };
    for (const Named& n : named)
        if (name == n.name) return n.key;
    if (name.size() >= 3 && name.substr(0, 2) == "kf") {
        int n = 0;
        if (std::sscanf(std::string(name.substr(2)).c_str(), "%d", &n) == 1 && n >= 1 && n <= 12)
            return Key::of(KeyCode::function, static_cast<std::uint8_t>(n));
    }
    return Key::of(KeyCode::other_extended);
}

}  // namespace

void bind_terminal_keys(KeyDecoder& decoder) {
    for (int i = 0; strnames[i] != nullptr; ++i) {
        std::string_view name = strnames[i];
        if (!name.starts_with("k") || name == "kmous") continue;
        if (auto seq = capability(strnames[i])) decoder.bind(*seq, meaning_of(name));
    }
    // The modified cursor and editing keys (2 Shift, 3 Alt, 5 Ctrl, ...).
    struct Ctrl {
        const char* base;
        KeyCode ctrl;
    };
    static constexpr Ctrl modified[] = {
        {"kLFT", KeyCode::ctrl_left},       {"kRIT", KeyCode::ctrl_right},    {"kEND", KeyCode::ctrl_end},
        {"kHOM", KeyCode::ctrl_home},       {"kNXT", KeyCode::ctrl_page_down}, {"kPRV", KeyCode::other_extended},
        {"kUP", KeyCode::other_extended},   {"kDN", KeyCode::other_extended}, {"kDC", KeyCode::other_extended},
        {"kIC", KeyCode::other_extended},
    };
    for (const Ctrl& m : modified)
        for (int mod = 2; mod <= 8; ++mod) {
            std::string name = m.base + std::to_string(mod);
            if (auto seq = capability(name.c_str()))
                decoder.bind(*seq, Key::of(mod == 5 ? m.ctrl : KeyCode::other_extended));
        }
    decoder.bind_common_keys();
}

}  // namespace koru
