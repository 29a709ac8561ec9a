// The keys of the PC keyboard from what the terminal sends: the keys of the
// terminal description, the sequences common terminals send for the keys
// it lacks, and the control characters of the line input.
#include "terminal/key_decoder.hpp"

#include <string>

#include "platform/cp437.hpp"
#include "terminal/terminal_io.hpp"

namespace koru {

// Binds a key sequence to a key of the console: the code curses already
// gives the sequence, or one of our own where the terminal description does
// not have it.
void KeyDecoder::bind(std::string_view sequence, KeyCode code) {
    std::string seq(sequence);
    int existing = key_defined(seq.c_str());
    if (existing > 0) {
        // Keep the standard keys' own meaning (a terminal whose Home key is
        // "find" still gets Home from the fallback below); bind the rest.
        if (existing > KEY_MAX || existing == KEY_FIND || existing == KEY_SELECT ||
            !extra_keys_.contains(existing))
            extra_keys_.try_emplace(existing, code);
        return;
    }
    if (existing < 0) return;  // a prefix of another key: leave it alone
    int own = next_own_key_++;
    if (define_key(seq.c_str(), own) == OK) extra_keys_[own] = code;
}

void KeyDecoder::set_up() {
    struct Extended {
        const char* capability;
        KeyCode code;
    };
    for (const Extended& e : {Extended{"kLFT5", KeyCode::ctrl_left}, Extended{"kRIT5", KeyCode::ctrl_right},
                              Extended{"kEND5", KeyCode::ctrl_end}, Extended{"kHOM5", KeyCode::ctrl_home},
                              Extended{"kNXT5", KeyCode::ctrl_page_down}})
        if (auto seq = capability(e.capability)) bind(*seq, e.code);

    struct Common {
        const char* sequence;
        KeyCode code;
    };
    static constexpr Common common[] = {
        // xterm's modified keys, then rxvt's and older forms.
        {"\x1b[1;5D", KeyCode::ctrl_left},      {"\x1b[1;5C", KeyCode::ctrl_right},
        {"\x1b[1;5F", KeyCode::ctrl_end},       {"\x1b[1;5H", KeyCode::ctrl_home},
        {"\x1b[6;5~", KeyCode::ctrl_page_down}, {"\x1b[5D", KeyCode::ctrl_left},
        {"\x1b[5C", KeyCode::ctrl_right},       {"\x1bOd", KeyCode::ctrl_left},
        {"\x1bOc", KeyCode::ctrl_right},        {"\x1b[8^", KeyCode::ctrl_end},
        {"\x1b[7^", KeyCode::ctrl_home},        {"\x1b[6^", KeyCode::ctrl_page_down},
        {"\x1b[1~", KeyCode::home},             {"\x1b[7~", KeyCode::home},
        {"\x1bOH", KeyCode::home},              {"\x1b[H", KeyCode::home},
        {"\x1b[4~", KeyCode::end},              {"\x1b[8~", KeyCode::end},
        {"\x1bOF", KeyCode::end},               {"\x1b[F", KeyCode::end},
        {"\x1b[2~", KeyCode::ins},              {"\x1b[3~", KeyCode::del},
        {"\x1b[5~", KeyCode::page_up},          {"\x1b[6~", KeyCode::page_down},
        {"\x1b[A", KeyCode::up},                {"\x1b[B", KeyCode::down},
        {"\x1b[C", KeyCode::right},             {"\x1b[D", KeyCode::left},
        {"\x1bOA", KeyCode::up},                {"\x1bOB", KeyCode::down},
        {"\x1bOC", KeyCode::right},             {"\x1bOD", KeyCode::left},
    };
    for (const Common& c : common) bind(c.sequence, c.code);
}

std::optional<Key> KeyDecoder::decode(int result, wint_t wch) {
    if (result == KEY_CODE_YES) {
        int k = static_cast<int>(wch);
        if (auto it = extra_keys_.find(k); it != extra_keys_.end()) return Key::of(it->second);
        if (k >= KEY_F(1) && k <= KEY_F(12)) return Key::of(KeyCode::function, static_cast<std::uint8_t>(k - KEY_F0));
        switch (k) {
            case KEY_ENTER: return Key::of(KeyCode::enter);
            case KEY_BACKSPACE: return Key::of(KeyCode::backspace);
            case KEY_DC: return Key::of(KeyCode::del);
            case KEY_IC: return Key::of(KeyCode::ins);
            case KEY_HOME:
            case KEY_A1: return Key::of(KeyCode::home);
            case KEY_END:
            case KEY_C1: return Key::of(KeyCode::end);
            case KEY_LEFT: return Key::of(KeyCode::left);
            case KEY_RIGHT: return Key::of(KeyCode::right);
            case KEY_UP: return Key::of(KeyCode::up);
            case KEY_DOWN: return Key::of(KeyCode::down);
            case KEY_PPAGE:
            case KEY_A3: return Key::of(KeyCode::page_up);
            case KEY_NPAGE:
            case KEY_C3: return Key::of(KeyCode::page_down);
            case KEY_BREAK: return Key::of(KeyCode::ctrl_break);
            case KEY_B2: return std::nullopt;
            default: return Key::of(KeyCode::other_extended);
        }
    }
    switch (wch) {
        case 13:
        case 10: return Key::of(KeyCode::enter);
        case 9: return Key::of(KeyCode::tab);
        case 27: return Key::of(KeyCode::esc);
        case 8:
        case 127: return Key::of(KeyCode::backspace);
        case 3: return Key::of(KeyCode::ctrl_c);
        case 28: return Key::of(KeyCode::ctrl_break);  // Ctrl+\ stands in for Ctrl+Break
        default: break;
    }
    if (wch < 32) return std::nullopt;
    if (auto code = unicode_to_cp437(static_cast<char32_t>(wch))) return Key::printable(*code);
    return std::nullopt;
}

}  // namespace koru
