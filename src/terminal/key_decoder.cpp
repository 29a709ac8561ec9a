// Key decoding: the bytes a terminal sends, turned into the keys of the PC
// keyboard, and the terminal's replies to queries kept apart.
#include "terminal/key_decoder.hpp"

#include <algorithm>
#include <utility>

#include "platform/cp437.hpp"

namespace koru {

namespace {

constexpr char esc = '\x1b';

bool is_final_byte(unsigned char b) { return b >= 0x40 && b <= 0x7e; }
bool is_parameter_or_intermediate(unsigned char b) { return b >= 0x20 && b <= 0x3f; }

// The control characters the line input knows.
std::optional<Key> control_key(unsigned char b) {
    switch (b) {
        case 13:
        case 10: return Key::of(KeyCode::enter);
        case 9: return Key::of(KeyCode::tab);
        case 8:
        case 127: return Key::of(KeyCode::backspace);
        case 3: return Key::of(KeyCode::ctrl_c);
        case 28: return Key::of(KeyCode::ctrl_break);  // Ctrl+\ stands in for Ctrl+Break
        default: return std::nullopt;
    }
}

}  // namespace

KeyDecoder::KeyDecoder() { bind_common_keys(); }

void KeyDecoder::bind(std::string_view sequence, std::optional<Key> key) {
    if (sequence.empty()) return;
    table_.insert_or_assign(std::string(sequence), key);
    longest_sequence_ = std::max(longest_sequence_, sequence.size());
}

void KeyDecoder::bind_fallback(std::string_view sequence, Key key) {
    auto it = table_.find(sequence);
    if (it != table_.end() && it->second && it->second->code != KeyCode::other_extended) return;
    bind(sequence, key);
}

void KeyDecoder::bind_common_keys() {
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
        {"\x1bOM", KeyCode::enter},
    };
    for (const Common& c : common) bind_fallback(c.sequence, Key::of(c.code));
    // Function keys F1..F12 as xterm and VT220-like terminals send them.
    static constexpr const char* function_keys[12] = {"\x1bOP",   "\x1bOQ",   "\x1bOR",   "\x1bOS",
                                                      "\x1b[15~", "\x1b[17~", "\x1b[18~", "\x1b[19~",
                                                      "\x1b[20~", "\x1b[21~", "\x1b[23~", "\x1b[24~"};
    for (int n = 0; n < 12; ++n)
        bind_fallback(function_keys[n], Key::of(KeyCode::function, static_cast<std::uint8_t>(n + 1)));
}

void KeyDecoder::feed(std::string_view bytes, std::vector<Key>& keys) {
    held_.append(bytes);
    run(false, keys);
}

void KeyDecoder::time_out(std::vector<Key>& keys) { run(true, keys); }

int KeyDecoder::patience_ms() const {
    if (held_.empty()) return 0;
    // Inside a reply: an introducer and at least one byte after it.
    if (held_.size() > 2 && held_[0] == esc) {
        char c = held_[1];
        if (c == 'P' || c == '_' || c == ']' || c == '^' || c == 'X') return reply_patience_ms;
        if (c == '[' && (held_[2] == '?' || held_[2] == '>' || held_[2] == '=')) return reply_patience_ms;
    }
    return key_patience_ms;
}

void KeyDecoder::clear() {
    if (patience_ms() == reply_patience_ms) return;  // the reply goes on being read
    held_.clear();
}

std::string KeyDecoder::take_replies() { return std::exchange(replies_, {}); }

void KeyDecoder::run(bool final, std::vector<Key>& keys) {
    std::string_view s = held_;
    std::size_t at = 0;
    while (at < s.size()) {
        Step step = decode_one(s.substr(at), final);
        if (step.outcome == Outcome::incomplete) break;
        if (step.outcome == Outcome::key) keys.push_back(step.key);
        if (step.outcome == Outcome::reply && replies_.size() + step.length <= longest_reply)
            replies_.append(s.substr(at, step.length));
        at += step.length;
    }
    held_.erase(0, at);
}

KeyDecoder::Step KeyDecoder::decode_one(std::string_view s, bool final) const {
    auto b = static_cast<unsigned char>(s[0]);
    if (b == esc) return decode_escape(s, final);
    if (b < 0x20 || b == 0x7f) {
        if (auto k = control_key(b)) return {Outcome::key, 1, *k};
        return {Outcome::dropped, 1};
    }
    if (b < 0x80) {
        if (auto code = unicode_to_cp437(b)) return {Outcome::key, 1, Key::printable(*code)};
        return {Outcome::dropped, 1};
    }
    // UTF-8: a lead byte and its continuation bytes; anything malformed is
    // dropped a byte at a time.
    std::size_t length = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0) return {Outcome::dropped, 1};
    char32_t c = length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < length; ++k) {
        if (k >= s.size()) return final ? Step{Outcome::dropped, 1} : Step{Outcome::incomplete, 0};
        auto cb = static_cast<unsigned char>(s[k]);
        if ((cb & 0xC0) != 0x80) return {Outcome::dropped, 1};
        c = (c << 6) | (cb & 0x3F);
    }
    static constexpr char32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {Outcome::dropped, length};
    if (c < 0xA0) return {Outcome::dropped, length};  // C1 controls
    // The glyphs code page 437 shows for the control codes (U+203C for 19)
    // are no printable keys: a PC keyboard types codes 32 to 255.
    if (auto code = unicode_to_cp437(c); code && *code >= 32)
        return {Outcome::key, length, Key::printable(*code)};
    return {Outcome::dropped, length};
}

KeyDecoder::Step KeyDecoder::decode_escape(std::string_view s, bool final) const {
    const Step lone_esc{Outcome::key, 1, Key::of(KeyCode::esc)};
    if (s.size() == 1) return final ? lone_esc : Step{Outcome::incomplete, 0};
    char c = s[1];

    // Replies: control strings (DCS, APC, OSC, PM, SOS) up to the string
    // terminator or BEL, and control sequences with a private marker (the
    // device attributes "ESC [ ? ... c" and the like), which no key sends.
    if (c == 'P' || c == '_' || c == ']' || c == '^' || c == 'X') {
        for (std::size_t i = 2; i < s.size(); ++i) {
            if (s[i] == '\x07') return {Outcome::reply, i + 1};
            if (s[i] == esc && i + 1 < s.size() && s[i + 1] == '\\') return {Outcome::reply, i + 2};
            if (i + 1 >= longest_reply) return {Outcome::dropped, i + 1};
        }
        if (!final) return {Outcome::incomplete, 0};
        // Esc and a key typed after the pause; or a reply cut short.
        return s.size() == 2 ? lone_esc : Step{Outcome::dropped, s.size()};
    }
    if (c == '[' && s.size() >= 3 && (s[2] == '?' || s[2] == '>' || s[2] == '=')) {
        for (std::size_t i = 3; i < s.size(); ++i) {
            auto b = static_cast<unsigned char>(s[i]);
            if (is_final_byte(b)) return {Outcome::reply, i + 1};
            if (!is_parameter_or_intermediate(b) || i + 1 >= longest_reply) return {Outcome::dropped, i};
        }
        return final ? Step{Outcome::dropped, s.size()} : Step{Outcome::incomplete, 0};
    }

    // The bound sequences: the longest that begins the bytes, unless more
    // bytes may still make a longer one.
    if (!final) {
        auto it = table_.lower_bound(s);
        if (it != table_.end() && it->first.size() > s.size() && std::string_view(it->first).starts_with(s))
            return {Outcome::incomplete, 0};
    }
    for (std::size_t n = std::min(s.size(), longest_sequence_); n >= 2; --n) {
        auto it = table_.find(s.substr(0, n));
        if (it == table_.end()) continue;
        if (it->second) return {Outcome::key, n, *it->second};
        return {Outcome::dropped, n};
    }

    // Any other control sequence is a key the program does not use; a
    // broken one is Esc followed by what was typed.
    if (c == '[') {
        for (std::size_t i = 2; i < s.size(); ++i) {
            auto b = static_cast<unsigned char>(s[i]);
            if (is_final_byte(b)) return {Outcome::key, i + 1, Key::of(KeyCode::other_extended)};
            if (!is_parameter_or_intermediate(b)) return lone_esc;
            if (i >= 64) return lone_esc;
        }
        return final ? lone_esc : Step{Outcome::incomplete, 0};
    }
    if (c == 'O') {
        if (s.size() < 3) return final ? lone_esc : Step{Outcome::incomplete, 0};
        if (is_final_byte(static_cast<unsigned char>(s[2]))) return {Outcome::key, 3, Key::of(KeyCode::other_extended)};
        return lone_esc;
    }
    // Esc then another key (Alt+key, or Esc pressed twice).
    return lone_esc;
}

}  // namespace koru
