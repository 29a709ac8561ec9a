// Key scripts: the key presses of a headless run written as UTF-8 text.
//
// Each character is one key press of its code page 437 code, a newline is
// Enter, named keys stand in braces ({Esc}, {Ctrl+Left}, {F5}...) and "{{"
// is a literal "{".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "screen/console.hpp"

namespace koru {

struct KeyScript {
    std::vector<Key> keys;
    std::string error;  // empty when the whole script was understood
};

KeyScript parse_key_script(std::string_view utf8);

}  // namespace koru
