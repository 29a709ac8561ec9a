// Key scripts: the text of a headless run turned into key presses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "headless/key_script.hpp"
#include "platform/options.hpp"

namespace koru {
namespace {

Key ch(char c) { return Key::printable(static_cast<std::uint8_t>(c)); }
Key key(KeyCode code, std::uint8_t n = 0) { return Key::of(code, n); }

std::string describe(const std::vector<Key>& keys) {
    std::string s;
    for (const Key& k : keys)
        s += "(" + std::to_string(static_cast<int>(k.code)) + "," + std::to_string(k.ch) + ")";
    return s;
}

struct Accepted {
    const char* script;
    std::vector<Key> keys;
};

TEST(KeyScript, GivesTheKeyPressesOfEachCharacterAndName) {
    const Accepted cases[] = {
        {"", {}},
        {"1\n", {ch('1'), key(KeyCode::enter)}},
        {"ab c", {ch('a'), ch('b'), ch(' '), ch('c')}},
        {"\r\n\n", {key(KeyCode::enter), key(KeyCode::enter)}},
        {"\t", {key(KeyCode::tab)}},
        {"{{", {ch('{')}},
        {"{{Enter}", {ch('{'), ch('E'), ch('n'), ch('t'), ch('e'), ch('r'), ch('}')}},
        {"}", {ch('}')}},
        {"{Enter}{Esc}{Tab}{Bksp}{Del}{Ins}",
         {key(KeyCode::enter), key(KeyCode::esc), key(KeyCode::tab), key(KeyCode::backspace),
          key(KeyCode::del), key(KeyCode::ins)}},
        {"{Home}{End}{Left}{Right}{Up}{Down}{PgUp}{PgDn}",
         {key(KeyCode::home), key(KeyCode::end), key(KeyCode::left), key(KeyCode::right),
          key(KeyCode::up), key(KeyCode::down), key(KeyCode::page_up), key(KeyCode::page_down)}},
        {"{Ctrl+Left}{Ctrl+Right}{Ctrl+Home}{Ctrl+End}{Ctrl+PgDn}{Ctrl+C}{Ctrl+Break}",
         {key(KeyCode::ctrl_left), key(KeyCode::ctrl_right), key(KeyCode::ctrl_home),
          key(KeyCode::ctrl_end), key(KeyCode::ctrl_page_down), key(KeyCode::ctrl_c),
          key(KeyCode::ctrl_break)}},
        {"{F1}{F9}{F10}{F12}",
         {key(KeyCode::function, 1), key(KeyCode::function, 9), key(KeyCode::function, 10),
          key(KeyCode::function, 12)}},
        {"{esc}{ctrl+left}", {key(KeyCode::esc), key(KeyCode::ctrl_left)}},
        // Characters beyond ASCII take their code page 437 codes.
        {"\xCE\xA9", {Key::printable(234)}},          // Ω
        {"\xE2\x95\x94\xC3\xA9", {Key::printable(201), Key::printable(130)}},  // ╔ é
        {"\xE2\x98\xBA", {Key::printable(1)}},        // ☺
        {"\xE2\x8C\x82", {Key::printable(127)}},      // ⌂
        {"\xC2\xA0", {Key::printable(255)}},          // no-break space
        {"4.7{Left}{Ins}0\n", {ch('4'), ch('.'), ch('7'), key(KeyCode::left), key(KeyCode::ins), ch('0'),
                               key(KeyCode::enter)}},
    };
    for (const Accepted& c : cases) {
        KeyScript s = parse_key_script(c.script);
        EXPECT_EQ(s.error, "") << "script: " << c.script;
        EXPECT_EQ(describe(s.keys), describe(c.keys)) << "script: " << c.script;
    }
}

struct Refused {
    const char* script;
    const char* error_part;
};

TEST(KeyScript, RefusesUnknownNamesAndCharactersOutsideTheCodePage) {
    const Refused cases[] = {
        {"12{Foo}", "line 1, column 3: unknown key name {Foo}"},
        {"{F13}", "unknown key name {F13}"},
        {"{F0}", "unknown key name {F0}"},
        {"{F01}", "unknown key name {F01}"},
        {"{}", "unknown key name {}"},
        {"{Enter", "without its closing"},
        {"{Ent\ner}", "without its closing"},
        {"1\n2\n\xE2\x82\xAC", "line 3, column 1: character U+20AC"},  // €
        {"\xE4\xB8\xAD", "not in code page 437"},                     // a CJK character
        {"a\x01", "character U+0001"},
        {"\x7F", "character U+007F"},
        {"\xFF", "not valid UTF-8"},
        {"\xC3", "not valid UTF-8"},
        {"\xC0\xAF", "not valid UTF-8"},  // an overlong form of '/'
        {"\xED\xA0\x80", "not valid UTF-8"},
    };
    for (const Refused& c : cases) {
        KeyScript s = parse_key_script(c.script);
        EXPECT_NE(s.error.find(c.error_part), std::string::npos)
            << "script: " << c.script << "\nerror: " << s.error;
        EXPECT_TRUE(s.keys.empty());
    }
}

TEST(KeyScript, ExcerptsForMessagesShowNoControlCharacters) {
    const std::string forty(40, 'x');
    const std::pair<std::string, std::string> cases[] = {
        {"Enterr", "Enterr"},
        {"\x1B[2J", "\\e[2J"},
        {std::string("a\x07\x7F\x00" "b", 5), "aU+0007U+007FU+0000b"},
        {"\xC2\x9B\xC2\xA0", "U+009B\xC2\xA0"},  // the C1 control escaped, a no-break space kept
        {"\x9B\xFF", "\\x9b\\xff"},                 // bytes that are not UTF-8
        {"\xE2\x82", "\\xe2\\x82"},                 // a sequence cut short
        {"\xEF\xBB\xBF\xE2\x80\x8B", "U+FEFFU+200B"},  // invisible format characters
        {"\xCE\xA9\xE2\x95\x94", "\xCE\xA9\xE2\x95\x94"},  // printable: as they are
        {forty, forty},
        {forty + "y", forty + "\xE2\x80\xA6"},
        {std::string(100000, '\x1B'), [] {
             std::string e;
             for (int i = 0; i < 40; ++i) e += "\\e";
             return e + "\xE2\x80\xA6";
         }()},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(printable_excerpt(text, 40), shown) << shown;
}

TEST(KeyScript, SkipsAByteOrderMarkAtTheStartOnly) {
    KeyScript script = parse_key_script("\xEF\xBB\xBF" "1\n");
    EXPECT_EQ(script.error, "");
    EXPECT_EQ(script.keys, (std::vector<Key>{Key::printable('1'), Key::of(KeyCode::enter)}));
    script = parse_key_script("1\xEF\xBB\xBF");
    EXPECT_EQ(script.error, "line 1, column 2: character U+FEFF is not in code page 437");
}

TEST(CommandLine, TakesEachOptionAndRefusesTheRest) {
    auto parse = [](std::vector<std::string_view> args) { return parse_options(args); };

    ParsedOptions p = parse({"--keys", "k.txt", "--dump", "out", "--drive-c=/data", "--graphics", "cells"});
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.options.keys_file, "k.txt");
    EXPECT_EQ(p.options.dump_dir, "out");
    EXPECT_EQ(p.options.drive_c, "/data");
    EXPECT_EQ(p.options.graphics, GraphicsMode::cells);

    EXPECT_EQ(parse({"--keys", "-"}).options.keys_file, "-");
    EXPECT_TRUE(parse({"--help"}).options.help);
    EXPECT_TRUE(parse({"--version"}).options.version);
    EXPECT_EQ(parse({}).options.graphics, GraphicsMode::automatic);
    EXPECT_EQ(parse({"--graphics=kitty"}).options.graphics, GraphicsMode::kitty);

    const std::vector<std::string_view> refused[] = {
        {"--bogus"}, {"-x"}, {"stray"}, {"--keys"}, {"--dump", "out"}, {"--graphics", "vga"},
        {"--help=yes"}, {"--keys", "a", "--graphics"},
    };
    for (const auto& args : refused) {
        ParsedOptions r = parse(args);
        EXPECT_NE(r.error, "") << "first argument: " << args.front();
    }
}

}  // namespace
}  // namespace koru
