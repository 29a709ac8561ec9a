// Key scripts of any bytes: the parser never crashes; what it refuses it
// says in a message a terminal can show safely; what it accepts means the
// same keys when written out again as a script.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "headless/key_script.hpp"
#include "platform/cp437.hpp"

namespace {

using koru::Key;
using koru::KeyCode;

// A key as a script writes it.
std::string script_of(const Key& k) {
    switch (k.code) {
        case KeyCode::character:
            if (k.ch == '{') return "{{";
            return koru::utf8_encode(koru::cp437_to_unicode(k.ch));
        case KeyCode::enter: return "\n";
        case KeyCode::esc: return "{Esc}";
        case KeyCode::tab: return "\t";
        case KeyCode::backspace: return "{Bksp}";
        case KeyCode::del: return "{Del}";
        case KeyCode::ins: return "{Ins}";
        case KeyCode::home: return "{Home}";
        case KeyCode::end: return "{End}";
        case KeyCode::left: return "{Left}";
        case KeyCode::right: return "{Right}";
        case KeyCode::up: return "{Up}";
        case KeyCode::down: return "{Down}";
        case KeyCode::page_up: return "{PgUp}";
        case KeyCode::page_down: return "{PgDn}";
        case KeyCode::ctrl_left: return "{Ctrl+Left}";
        case KeyCode::ctrl_right: return "{Ctrl+Right}";
        case KeyCode::ctrl_home: return "{Ctrl+Home}";
        case KeyCode::ctrl_end: return "{Ctrl+End}";
        case KeyCode::ctrl_page_down: return "{Ctrl+PgDn}";
        case KeyCode::ctrl_c: return "{Ctrl+C}";
        case KeyCode::ctrl_break: return "{Ctrl+Break}";
        case KeyCode::function: return "{F" + std::to_string(k.ch) + "}";
        case KeyCode::other_extended: break;
    }
    FUZZ_CHECK(false);  // a key no script can name
    return {};
}

// Valid UTF-8 without a character a terminal would act on: no C0 control,
// DEL or C1 control.
bool safe_to_show(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto b = static_cast<unsigned char>(text[i]);
        int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
        if (extra < 0 || i + static_cast<std::size_t>(extra) >= text.size() + (extra == 0 ? 1 : 0)) return false;
        char32_t c = extra == 0 ? b : b & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            auto n = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((n & 0xC0) != 0x80) return false;
            c = (c << 6) | (n & 0x3F);
        }
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    std::string excerpt = koru::printable_excerpt(text, 40);
    FUZZ_CHECK(safe_to_show(excerpt));
    FUZZ_CHECK(excerpt.size() <= 40 * 6 + 3);

    koru::KeyScript script = koru::parse_key_script(text);
    if (!script.error.empty()) {
        FUZZ_CHECK(script.keys.empty());
        FUZZ_CHECK(safe_to_show(script.error));
        FUZZ_CHECK(script.error.size() < 400);
        return 0;
    }
    std::string again;
    for (const Key& k : script.keys) again += script_of(k);
    koru::KeyScript reparsed = koru::parse_key_script(again);
    FUZZ_CHECK(reparsed.error.empty());
    FUZZ_CHECK(reparsed.keys == script.keys);
    return 0;
}
