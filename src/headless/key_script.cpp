#include "headless/key_script.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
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

// Characters a terminal would act on rather than show: C0 and C1 controls,
// DEL, and the invisible format characters (soft hyphen, zero-width and
// direction marks, line and paragraph separators, the byte-order mark).
bool is_unprintable(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF ||
           (c >= 0xFFF9 && c <= 0xFFFB);
}

std::string where(int line, int column) {
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace

std::string printable_excerpt(std::string_view text, std::size_t most) {
    std::string out;
    std::size_t shown = 0;
    std::size_t pos = 0;
    char code[16];
    while (pos < text.size()) {
        if (shown == most) return out + "\xE2\x80\xA6";  // an ellipsis
        std::size_t start = pos;
        std::optional<char32_t> c = decode_utf8(text, pos);
        if (!c) {
            std::snprintf(code, sizeof code, "\\x%02x", static_cast<unsigned>(static_cast<unsigned char>(text[pos])));
            out += code;
            ++pos;
        } else if (*c == 0x1B) {
            out += "\\e";
        } else if (is_unprintable(*c)) {
            std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(*c));
            out += code;
        } else {
            out += text.substr(start, pos - start);
        }
        ++shown;
    }
    return out;
}

KeyScriptText read_key_script(const std::string& name) {
    KeyScriptText result;
    auto failed = [&](int error) {
        result.text.clear();
        result.error = "cannot read the key script " + name + ": " + std::strerror(error);
        return result;
    };
    int fd = STDIN_FILENO;
    if (name != "-") {
        do fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        while (fd < 0 && errno == EINTR);
        if (fd < 0) return failed(errno);
    }
    struct Closer {
        int fd;
        ~Closer() {
            if (fd != STDIN_FILENO) ::close(fd);
        }
    } closer{fd};

    // One byte past the limit tells a script that is too long.
    std::size_t got = 0;
    result.text.resize(64 * 1024);
    for (;;) {
        if (got == result.text.size()) {
            if (got > key_script_size_limit) break;
            result.text.resize(std::min(result.text.size() * 2, key_script_size_limit + 1));
        }
        ssize_t r = ::read(fd, result.text.data() + got, result.text.size() - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return failed(errno);
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    result.text.resize(got);
    if (got > key_script_size_limit) {
        result.text.clear();
        result.error = "the key script " + name + " is longer than the limit of 16 MB (" +
                       std::to_string(key_script_size_limit) + " bytes)";
    }
    return result;
}

KeyScript parse_key_script(std::string_view text) {
    KeyScript script;
    int line = 1;
    int column = 1;
    std::size_t pos = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;  // a byte-order mark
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
            if (!key) return fail("unknown key name {" + printable_excerpt(name, 40) + "}");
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
            std::string_view shown = text.substr(start, pos - start);
            char hex[16];
            std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(*c));
            return fail(std::string("character ") + hex +
                        (is_unprintable(*c) ? std::string() : " '" + std::string(shown) + "'") +
                        " is not in code page 437");
        }
        script.keys.push_back(Key::printable(*code));
        ++column;
    }
    return script;
}

}  // namespace koru
