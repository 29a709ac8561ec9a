// The key decoder fed the bytes terminals send: keys of the PC keyboard
// come out, replies to the start-up queries never do, however the bytes are
// split between reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/key_decoder.hpp"

namespace koru {
namespace {

Key ch(char c) { return Key::printable(static_cast<std::uint8_t>(c)); }
Key code(KeyCode c) { return Key::of(c); }

std::string describe(const std::vector<Key>& keys) {
    std::string s;
    for (const Key& k : keys) s += "(" + std::to_string(static_cast<int>(k.code)) + "," + std::to_string(k.ch) + ")";
    return s;
}

// Feeds the bytes in pieces of the given size, lets the pause run out at
// the end, and returns the keys.
std::vector<Key> decode(KeyDecoder& d, const std::string& bytes, std::size_t piece) {
    std::vector<Key> keys;
    for (std::size_t at = 0; at < bytes.size(); at += piece) d.feed(bytes.substr(at, piece), keys);
    d.time_out(keys);
    return keys;
}

struct Case {
    const char* name;
    std::string bytes;
    std::vector<Key> keys;
};

const std::vector<Case> cases = {
    {"letters and digits", "aZ5 ", {ch('a'), ch('Z'), ch('5'), ch(' ')}},
    {"Enter as CR and LF", "\r\n", {code(KeyCode::enter), code(KeyCode::enter)}},
    {"Tab, Backspace both ways", "\t\x7f\b", {code(KeyCode::tab), code(KeyCode::backspace), code(KeyCode::backspace)}},
    {"Ctrl+C and Ctrl+\\", "\x03\x1c", {code(KeyCode::ctrl_c), code(KeyCode::ctrl_break)}},
    {"other control characters are nothing", "\x01\x02\x1a", {}},
    {"UTF-8 into code page 437", "\xc3\xa9\xce\xa9", {Key::printable(130), Key::printable(234)}},
    {"a character code page 437 lacks", "\xe2\x82\xac" "a", {ch('a')}},
    {"a glyph of a control code is no key", "\xe2\x80\xbc\xe2\x99\xa5" "a", {ch('a')}},
    {"malformed UTF-8 is dropped", "\xff\xc3(\x80" "b", {ch('('), ch('b')}},
    {"a lone Esc after the pause", "\x1b", {code(KeyCode::esc)}},
    {"Esc then a letter (Alt+x)", "\x1bx", {code(KeyCode::esc), ch('x')}},
    {"cursor keys, both modes", "\x1b[A\x1bOB\x1b[C\x1bOD",
     {code(KeyCode::up), code(KeyCode::down), code(KeyCode::right), code(KeyCode::left)}},
    {"editing keys", "\x1b[2~\x1b[3~\x1b[H\x1b[F\x1b[1~\x1b[4~",
     {code(KeyCode::ins), code(KeyCode::del), code(KeyCode::home), code(KeyCode::end), code(KeyCode::home),
      code(KeyCode::end)}},
    {"Ctrl forms", "\x1b[1;5D\x1b[1;5C\x1b[1;5F\x1bOd",
     {code(KeyCode::ctrl_left), code(KeyCode::ctrl_right), code(KeyCode::ctrl_end), code(KeyCode::ctrl_left)}},
    {"function keys", "\x1bOP\x1b[24~", {Key::of(KeyCode::function, 1), Key::of(KeyCode::function, 12)}},
    {"an unknown key is one other key", "\x1b[99;3~x", {code(KeyCode::other_extended), ch('x')}},
    {"device attributes reply", "\x1b[?62;22c", {}},
    {"secondary device attributes reply", "\x1b[>41;390;0c", {}},
    {"name and version reply", "\x1bP>|xterm(390)\x1b\\", {}},
    {"kitty graphics reply", "\x1b_Gi=31;OK\x1b\\", {}},
    {"an OSC reply ended by BEL", "\x1b]11;rgb:0000/0000/0000\x07", {}},
    {"replies among keys", "1\x1b_Gi=31;OK\x1b\\\x1bP>|kitty(0.26)\x1b\\\x1b[?62;c\r",
     {ch('1'), code(KeyCode::enter)}},
};

TEST(KeyDecoder, TurnsTerminalBytesIntoKeysHoweverTheyAreSplit) {
    for (const Case& c : cases)
        for (std::size_t piece : {c.bytes.size(), std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
            if (piece == 0) piece = 1;
            KeyDecoder d;
            std::vector<Key> keys = decode(d, c.bytes, piece);
            EXPECT_EQ(describe(keys), describe(c.keys)) << c.name << ", fed " << piece << " bytes at a time";
        }
}

TEST(KeyDecoder, WaitsAfterWhatMayStartASequenceAndKeepsReplies) {
    KeyDecoder d;
    std::vector<Key> keys;
    d.feed("\x1b", keys);
    EXPECT_TRUE(keys.empty()) << "a lone Esc may be the start of a key";
    EXPECT_EQ(d.patience_ms(), KeyDecoder::key_patience_ms);
    d.feed("[", keys);
    d.feed("B", keys);
    EXPECT_EQ(describe(keys), describe({code(KeyCode::down)}));
    EXPECT_EQ(d.patience_ms(), 0);

    keys.clear();
    d.feed("\x1b[?62;2", keys);
    EXPECT_EQ(d.patience_ms(), KeyDecoder::reply_patience_ms) << "inside a reply the wait is longer";
    // Emptying the keyboard in the middle of a reply does not let its tail
    // out as keys.
    d.clear();
    d.feed("2c", keys);
    EXPECT_TRUE(keys.empty()) << describe(keys);
    d.feed("\x1b_Gi=31;OK\x1b\\", keys);
    EXPECT_EQ(d.take_replies(), "\x1b[?62;22c\x1b_Gi=31;OK\x1b\\");
    EXPECT_EQ(d.take_replies(), "");
}

TEST(KeyDecoder, BindingsOfTheTerminalComeFirstAndCommonOnesFallBack) {
    KeyDecoder d;
    d.bind("\x1b[1~", Key::of(KeyCode::other_extended));  // "find" on some terminals
    d.bind("\x1b[Z", Key::of(KeyCode::other_extended));
    d.bind("\x1bOA", Key::of(KeyCode::up));
    d.bind("\x1b[E", std::nullopt);  // the keypad's centre
    d.bind_common_keys();
    d.bind_fallback("\x1bOA", code(KeyCode::down));
    std::vector<Key> keys = decode(d, "\x1b[1~\x1b[Z\x1bOA\x1b[E", 64);
    EXPECT_EQ(describe(keys), describe({code(KeyCode::home), code(KeyCode::other_extended), code(KeyCode::up)}));
}

}  // namespace
}  // namespace koru
