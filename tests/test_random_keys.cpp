// Many runs of the whole program on keys chosen at random among the entries
// a hurried or careless user types: numbers good and bad, huge and tiny,
// hexadecimal and octal, quotes, commas, the menu escape, the editing keys.
// Every run must end the way the program ends (Quit, the break key, or the
// keys running out), never by a fatal error or anything else, and the
// console must stay in its bounds; under the sanitizers this also checks the
// memory of every path taken.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/main_loop.hpp"
#include "platform/drive.hpp"
#include "screen/console.hpp"

namespace koru {
namespace {

// Keys from a list; checks the console each time the program waits.
class RandomKeysHost final : public ConsoleHost {
public:
    std::vector<Key> keys;
    std::size_t next = 0;
    bool reached_graphics = false;
    std::string bad;

    Key wait_key(KeyWait) override {
        const Console& c = console();
        reached_graphics |= c.mode == ScreenMode::graphics;
        if (c.cursor_row < 1 || c.cursor_row > c.last_row() || c.cursor_column < 1 || c.cursor_column > 81)
            bad = "cursor at " + std::to_string(c.cursor_row) + "," + std::to_string(c.cursor_column);
        if (c.cursor_shown && (c.shown_cursor_row < 1 || c.shown_cursor_row > c.last_row() ||
                               c.shown_cursor_column < 1 || c.shown_cursor_column > text_columns))
            bad = "edit position at " + std::to_string(c.shown_cursor_row) + "," +
                  std::to_string(c.shown_cursor_column);
        if (next >= keys.size()) throw ProgramExit{3, "no keys left"};
        return keys[next++];
    }
};

const char* const entries[] = {
    "",      "0",     "-1",     "60",      "59.99",    "64000000", "64000001", "112000000", "1.12E8",
    "20000", "1",     "0.5",    "42",      "42.00001", "17.5",     "8.75",     "10",        "5",
    "15",    "22",    "22.001", "4.9",     "11",       "10000",    "1E+40",    "-1E+40",    "1D308",
    "9E999", "&HFF",  "&O17",   "&H",      "1,5",      "\"7\"",    "  12  ",   "1 2 3",     "abc",
    "M",     "m",     "Menu",   " m",      "1e-45",    "-0",       ".",        "E5",        "100000",
    "2",     "4",     "0.000001", "1e-30",  "21.5",     "8",        "9",
};

const Key editing_keys[] = {
    Key::of(KeyCode::backspace), Key::of(KeyCode::del),        Key::of(KeyCode::left),
    Key::of(KeyCode::right),     Key::of(KeyCode::home),       Key::of(KeyCode::end),
    Key::of(KeyCode::ins),       Key::of(KeyCode::esc),        Key::of(KeyCode::tab),
    Key::of(KeyCode::ctrl_left), Key::of(KeyCode::ctrl_right), Key::of(KeyCode::ctrl_end),
    Key::of(KeyCode::up),        Key::of(KeyCode::page_down),  Key::of(KeyCode::function, 3),
};

std::vector<Key> random_keys(std::mt19937& random) {
    std::vector<Key> keys{Key::of(KeyCode::enter)};  // the title screen
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<std::size_t> entry(0, std::size(entries) - 1);
    std::uniform_int_distribution<std::size_t> edit(0, std::size(editing_keys) - 1);
    std::uniform_int_distribution<int> printable(32, 254);
    int lines = 20 + percent(random);
    for (int line = 0; line < lines; ++line) {
        int kind = percent(random);
        if (line % 12 == 0) {
            // A menu choice, mostly a design.
            const char* choice = kind < 45 ? "1" : kind < 90 ? "2" : kind < 93 ? "3" : "x";
            for (const char* p = choice; *p; ++p) keys.push_back(Key::printable(static_cast<std::uint8_t>(*p)));
        } else if (kind < 80) {
            for (const char* p = entries[entry(random)]; *p; ++p)
                keys.push_back(Key::printable(static_cast<std::uint8_t>(*p)));
        } else if (kind < 95) {
            int n = 1 + percent(random) % 8;
            for (int i = 0; i < n; ++i) {
                if (percent(random) < 50) keys.push_back(editing_keys[edit(random)]);
                else keys.push_back(Key::printable(static_cast<std::uint8_t>(printable(random))));
            }
        } else {
            // A line longer than the screen is wide.
            for (int i = 0; i < 90 + percent(random); ++i) keys.push_back(Key::printable('9'));
        }
        if (percent(random) == 0 && percent(random) < 20)
            keys.push_back(Key::of(percent(random) < 50 ? KeyCode::ctrl_c : KeyCode::ctrl_break));
        keys.push_back(Key::of(KeyCode::enter));
    }
    return keys;
}

TEST(RandomKeys, EveryRunEndsAsTheProgramEnds) {
    std::filesystem::path previous = drive_c();
    set_drive_c(KORU_DRIVE_C);
    int quit = 0, ran_out = 0, graphics_seen = 0;
    for (unsigned seed = 1; seed <= 400; ++seed) {
        std::mt19937 random(seed);
        RandomKeysHost host;
        host.keys = random_keys(random);
        reset_console(&host);
        std::string report;
        int status = run_program(host, &report);
        reset_console(nullptr);
        ASSERT_TRUE(status == 0 || status == 3) << "seed " << seed << ": status " << status << "\n" << report;
        ASSERT_TRUE(host.bad.empty()) << "seed " << seed << ": " << host.bad;
        (status == 0 ? quit : ran_out) += 1;
        graphics_seen += host.reached_graphics;
    }
    set_drive_c(previous);
    // The runs went both ways, and some of them as far as the schematic.
    std::printf("%d runs quit, %d ran out of keys, %d reached the schematic\n", quit, ran_out, graphics_seen);
    EXPECT_GT(quit, 0);
    EXPECT_GT(ran_out, 0);
    EXPECT_GT(graphics_seen, 0);
}

}  // namespace
}  // namespace koru
