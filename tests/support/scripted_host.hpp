// A console host for tests: keys from a queue, a copy of the console taken
// at every wait for a line or a single key (the screens a user would see).
#pragma once

#include <deque>
#include <string_view>
#include <vector>

#include "screen/console.hpp"

namespace koru::testing {

class ScriptedHost : public ConsoleHost {
public:
    std::deque<Key> keys;
    std::vector<Console> screens;  // one per line input started or key awaited
    int beeps = 0;

    // Each character a key press; '\n' is Enter.
    ScriptedHost& type(std::string_view text) {
        for (char c : text) {
            if (c == '\n') keys.push_back(Key::of(KeyCode::enter));
            else keys.push_back(Key::printable(static_cast<std::uint8_t>(c)));
        }
        return *this;
    }
    ScriptedHost& press(KeyCode code, std::uint8_t n = 0) {
        keys.push_back(Key::of(code, n));
        return *this;
    }

    Key wait_key(KeyWait why) override {
        if (why != KeyWait::line_edit) screens.push_back(console());
        if (keys.empty()) throw ProgramExit{3, "no keys left"};
        Key k = keys.front();
        keys.pop_front();
        return k;
    }
    void beep() override { ++beeps; }
    void flush_keys() override { flushed = true; }
    bool flushed = false;
};

// Attaches a fresh console to the host for the length of a test.
struct ConsoleFixtureGuard {
    explicit ConsoleFixtureGuard(ScriptedHost& host) { reset_console(&host); }
    ~ConsoleFixtureGuard() { reset_console(nullptr); }
};

// The text of one row of the text screen, columns first..last.
inline std::string row_text(const Console& c, int row, int first = 1, int last = 80) {
    std::string s;
    for (int col = first; col <= last; ++col) s += static_cast<char>(c.cell(row, col).ch);
    return s;
}

}  // namespace koru::testing
