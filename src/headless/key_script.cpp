#include "headless/key_script.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <optional>

#include "platform/cp437.hpp"

namespace koru {
namespace {

struct NamedKey {
    std::string_view name;
    Key key;
};

constexpr std::array<NamedKey, 22> named_keys = {{
    {"Enter", Key::of(KeyCode::enter)},
    {"Esc", Key::of(KeyCode::esc)},
    {"Tab", Key::of(KeyCode::tab)},
    {"Bksp", Key::of(KeyCode::backspace)},
    {"Del", Key::of(KeyCode::del)},
    {"Ins", Key::of(KeyCode::ins)},
    {"Home", Key::of(KeyCode::home)},
    {"End", Key::of(KeyCode::end)},
    {"Left", Key::of(KeyCode::left)},
    {"Right", Key::of(KeyCode::right)},
    {"Up", Key::of(KeyCode::up)},
    {"Down", Key::of(KeyCode::down)},
    {"PgUp", Key::of(KeyCode::page_up)},
    {"PgDn", Key::of(KeyCode::page_down)},
    {"Ctrl+Left", Key::of(KeyCode::ctrl_left)},
    {"Ctrl+Right", Key::of(KeyCode::ctrl_right)},
    {"Ctrl+Home", Key::of(KeyCode::ctrl_home)},
    {"Ctrl+End", Key::of(KeyCode::ctrl_end)},
    {"Ctrl+PgDn", Key::of(KeyCode::ctrl_page_down)},
    {"Ctrl+C", Key::of(KeyCode::ctrl_c)},
    {"Ctrl+Break", Key::of(KeyCode::ctrl_break)},
    {"Space", Key::printable(' ')},
}};

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::optional<Key> key_named(std::string_view name) {
    for (const NamedKey& k : named_keys)
        if (same_name(k.name, name)) return k.key;
    if (name.size() >= 2 && name.size() <= 3 && (name[0] == 'F' || name[0] == 'f')) {
        int n = 0;
        for (char c : name.substr(1)) {
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + (c - '0');
        }
        if (name[1] != '0' && n >= 1 && n <= 12) return Key::of(KeyCode::function, static_cast<std::uint8_t>(n));
    }
    return std::nullopt;
}

// One UTF-8 character from text at pos; advances pos.  Nothing for a
// malformed sequence.
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& pos) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char b0 = byte(pos);
    int extra = 0;
    char32_t c = 0;
    if (b0 < 0x80) { c = b0; }
    else if ((b0 & 0xE0) == 0xC0) { c = b0 & 0x1F; extra = 1; }
    else if ((b0 & 0xF0) == 0xE0) { c = b0 & 0x0F; extra = 2; }
    else if ((b0 & 0xF8) == 0xF0) { c = b0 & 0x07; extra = 3; }
    else return std::nullopt;
    if (pos + extra >= text.size()) return std::nullopt;
    for (int k = 1; k <= extra; ++k) {
        unsigned char b = byte(pos + k);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        c = (c << 6) | (b & 0x3F);
    }
    constexpr char32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (c < least[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    pos += static_cast<std::size_t>(extra) + 1;
    return c;
}

std::string where(int line, int column) {
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace

KeyScript parse_key_script(std::string_view text) {
    KeyScript script;
    int line = 1;
    int column = 1;
    std::size_t pos = 0;
    auto fail = [&](std::string message) {
        script.keys.clear();
        script.error = where(line, column) + ": " + message;
        return script;
    };
    while (pos < text.size()) {
        char b = text[pos];
        if (b == '\n' || b == '\r') {
            // A newline is Enter; a CR LF pair (a script saved with DOS line
            // ends) is one Enter too.
            script.keys.push_back(Key::of(KeyCode::enter));
            pos += (b == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ? 2 : 1;
            ++line;
            column = 1;
            continue;
        }
        if (b == '\t') {
            script.keys.push_back(Key::of(KeyCode::tab));
            ++pos;
            ++column;
            continue;
        }
        if (b == '{') {
            if (pos + 1 < text.size() && text[pos + 1] == '{') {
                script.keys.push_back(Key::printable('{'));
                pos += 2;
                column += 2;
                continue;
            }
            std::size_t close = text.find('}', pos + 1);
            std::size_t newline = text.find_first_of("\r\n", pos + 1);
            if (close == std::string_view::npos || (newline != std::string_view::npos && newline < close))
                return fail("'{' without its closing '}' (write {{ for a literal '{')");
            std::string_view name = text.substr(pos + 1, close - pos - 1);
            std::optional<Key> key = key_named(name);
            if (!key) return fail("unknown key name {" + std::string(name) + "}");
            script.keys.push_back(*key);
            column += static_cast<int>(close - pos + 1);
            pos = close + 1;
            continue;
        }
        std::size_t start = pos;
        std::optional<char32_t> c = decode_utf8(text, pos);
        if (!c) return fail("the text is not valid UTF-8");
        std::optional<std::uint8_t> code;
        if (*c >= 0x20 && *c != 0x7F) code = unicode_to_cp437(*c);
        if (!code) {
            std::string shown(text.substr(start, pos - start));
            char hex[16];
            std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(*c));
            return fail(std::string("character ") + hex +
                        (*c >= 0x20 && *c != 0x7F ? " '" + shown + "'" : std::string()) +
                        " is not in code page 437");
        }
        script.keys.push_back(Key::printable(*code));
        ++column;
    }
    return script;
}

}  // namespace koru
