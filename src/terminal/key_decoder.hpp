// The keys of the PC keyboard from what the terminal sends.
#pragma once

#include <optional>
#include <string_view>
#include <unordered_map>

#include "screen/console.hpp"
#include "terminal/curses.hpp"

namespace koru {

class KeyDecoder {
public:
    // Teaches curses the sequences of the keys its description lacks.
    void set_up();
    // The console's key for what curses read, if it is one.
    std::optional<Key> decode(int result, wint_t wch);

private:
    void bind(std::string_view sequence, KeyCode code);

    std::unordered_map<int, KeyCode> extra_keys_;
    int next_own_key_ = 0x7000;  // key codes of our own
};

}  // namespace koru
