// Any bytes from a terminal through the key decoder: no crash, nothing held
// without end, the same keys and replies however the bytes are split
// between reads, and a reply to a query in front of them changing no key.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "terminal/key_decoder.hpp"

namespace {

struct Decoded {
    std::vector<koru::Key> keys;
    std::string replies;
};

// Feeds the bytes in pieces cut at the given points, then lets the pause
// run out.
Decoded decode(std::string_view bytes, const std::vector<std::size_t>& cuts) {
    koru::KeyDecoder d;
    Decoded out;
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
        if (cut <= at || cut >= bytes.size()) continue;
        d.feed(bytes.substr(at, cut - at), out.keys);
        FUZZ_CHECK(d.patience_ms() <= koru::KeyDecoder::reply_patience_ms);
        at = cut;
    }
    d.feed(bytes.substr(at), out.keys);
    d.time_out(out.keys);
    FUZZ_CHECK(d.patience_ms() == 0);  // nothing is left held after the pause
    out.replies = d.take_replies();
    return out;
}

void check_keys(const std::vector<koru::Key>& keys) {
    for (const koru::Key& k : keys) {
        FUZZ_CHECK(k.code <= koru::KeyCode::other_extended);
        if (k.code == koru::KeyCode::character) FUZZ_CHECK(k.ch >= 32);
        if (k.code == koru::KeyCode::function) FUZZ_CHECK(k.ch >= 1 && k.ch <= 12);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte chooses where the rest is cut.
    std::size_t step = 1 + data[0] % 7;
    std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    Decoded whole = decode(bytes, {});
    check_keys(whole.keys);
    FUZZ_CHECK(whole.keys.size() <= bytes.size());

    std::vector<std::size_t> cuts;
    for (std::size_t at = step; at < bytes.size(); at += step) cuts.push_back(at);
    Decoded pieces = decode(bytes, cuts);
    FUZZ_CHECK(pieces.keys == whole.keys);
    FUZZ_CHECK(pieces.replies == whole.replies);

    // A device-attributes reply before the bytes is no key and leaves theirs.
    std::string reply = "\x1b[?62;4;22c";
    Decoded after_reply = decode(reply + std::string(bytes), {reply.size()});
    FUZZ_CHECK(after_reply.keys == whole.keys);
    FUZZ_CHECK(std::string_view(after_reply.replies).starts_with(reply));
    return 0;
}
