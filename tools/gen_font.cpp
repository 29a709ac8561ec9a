// Builds the 8x16 code page 437 character shapes from PC console fonts.
//
//   koru_gen_font OUTPUT FONT.psf.gz [MORE.psf.gz ...]
//
// Each font is either a PSF (version 1 or 2, optionally gzip-compressed)
// 8 pixels wide and 16 high with a Unicode table, or a GNU Unifont .hex file
// (one character a line, "CODE:HEX", of which the 8-pixel-wide ones are used).  Every code page 437 code is turned
// into its Unicode character and its shape is taken from the first font that
// has that character.  OUTPUT receives a C++ initialiser of 256 glyphs of 16
// bytes each, with a comment naming the source of every glyph.  The tool
// fails when any code is left without a shape.
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/cp437.hpp"

namespace {

using Glyph = std::array<std::uint8_t, 16>;

struct Font {
    std::string name;
    std::map<char32_t, Glyph> by_unicode;
};

std::optional<std::vector<std::uint8_t>> read_gz(const std::string& path) {
    gzFile f = gzopen(path.c_str(), "rb");
    if (f == nullptr) return std::nullopt;
    std::vector<std::uint8_t> data;
    std::array<std::uint8_t, 65536> chunk{};
    for (;;) {
        int n = gzread(f, chunk.data(), static_cast<unsigned>(chunk.size()));
        if (n < 0) {
            gzclose(f);
            return std::nullopt;
        }
        if (n == 0) break;
        data.insert(data.end(), chunk.begin(), chunk.begin() + n);
    }
    gzclose(f);
    return data;
}

std::uint32_t le32(const std::vector<std::uint8_t>& d, std::size_t at) {
    return static_cast<std::uint32_t>(d[at]) | static_cast<std::uint32_t>(d[at + 1]) << 8 |
           static_cast<std::uint32_t>(d[at + 2]) << 16 | static_cast<std::uint32_t>(d[at + 3]) << 24;
}

// Decodes one UTF-8 character of a PSF2 Unicode table.
char32_t next_utf8(const std::vector<std::uint8_t>& d, std::size_t& at, std::size_t end) {
    std::uint8_t b = d[at++];
    int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    char32_t c = extra == 3 ? (b & 0x07u) : extra == 2 ? (b & 0x0Fu) : extra == 1 ? (b & 0x1Fu) : b;
    for (int i = 0; i < extra && at < end; ++i) c = (c << 6) | (d[at++] & 0x3Fu);
    return c;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::optional<Font> load_hex_font(const std::string& path, std::string& why) {
    std::ifstream in(path);
    if (!in) {
        why = "cannot read";
        return std::nullopt;
    }
    Font font;
    font.name = path.substr(path.find_last_of('/') + 1);
    std::string line;
    while (std::getline(in, line)) {
        auto colon = line.find(':');
        if (colon == std::string::npos || line.size() - colon - 1 != 32) continue;  // 16-wide or malformed
        char32_t u = static_cast<char32_t>(std::stoul(line.substr(0, colon), nullptr, 16));
        Glyph g{};
        bool ok = true;
        for (int i = 0; i < 16; ++i) {
            int hi = hex_digit(line[colon + 1 + 2 * i]), lo = hex_digit(line[colon + 2 + 2 * i]);
            if (hi < 0 || lo < 0) ok = false;
            g[i] = static_cast<std::uint8_t>(hi * 16 + lo);
        }
        if (ok) font.by_unicode.emplace(u, g);
    }
    if (font.by_unicode.empty()) {
        why = "no 8 by 16 characters";
        return std::nullopt;
    }
    return font;
}

std::optional<Font> load_font(const std::string& path, std::string& why) {
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".hex") == 0) return load_hex_font(path, why);
    auto data = read_gz(path);
    if (!data) {
        why = "cannot read";
        return std::nullopt;
    }
    const auto& d = *data;
    Font font;
    font.name = path.substr(path.find_last_of('/') + 1);
    auto add = [&](char32_t c, std::size_t glyph_at) {
        Glyph g{};
        for (int i = 0; i < 16; ++i) g[i] = d[glyph_at + i];
        font.by_unicode.emplace(c, g);  // the first glyph named for a character wins
    };

    if (d.size() >= 4 && d[0] == 0x36 && d[1] == 0x04) {
        // Version 1: mode byte, height byte, then 256 or 512 glyphs of height bytes.
        int mode = d[2];
        int height = d[3];
        std::size_t count = (mode & 1) ? 512 : 256;
        if (height != 16) {
            why = "not 16 pixels high";
            return std::nullopt;
        }
        if (!(mode & 2)) {
            why = "no Unicode table";
            return std::nullopt;
        }
        std::size_t at = 4 + count * 16;
        for (std::size_t glyph = 0; glyph < count && at + 1 < d.size(); ++glyph) {
            bool in_sequence = false;
            while (at + 1 < d.size()) {
                char32_t u = static_cast<char32_t>(d[at] | d[at + 1] << 8);
                at += 2;
                if (u == 0xFFFF) break;
                if (u == 0xFFFE) in_sequence = true;  // combining sequences follow: not single characters
                else if (!in_sequence) add(u, 4 + glyph * 16);
            }
        }
        return font;
    }
    if (d.size() >= 32 && le32(d, 0) == 0x864AB572u) {
        std::uint32_t header = le32(d, 8), flags = le32(d, 12), count = le32(d, 16);
        std::uint32_t bytes = le32(d, 20), height = le32(d, 24), width = le32(d, 28);
        if (width != 8 || height != 16 || bytes != 16) {
            why = "not 8 by 16";
            return std::nullopt;
        }
        if (!(flags & 1)) {
            why = "no Unicode table";
            return std::nullopt;
        }
        std::size_t at = header + static_cast<std::size_t>(count) * bytes;
        for (std::uint32_t glyph = 0; glyph < count && at < d.size(); ++glyph) {
            bool in_sequence = false;
            while (at < d.size()) {
                std::uint8_t b = d[at];
                if (b == 0xFF) {
                    ++at;
                    break;
                }
                if (b == 0xFE) {
                    ++at;
                    in_sequence = true;
                    continue;
                }
                char32_t u = next_utf8(d, at, d.size());
                if (!in_sequence) add(u, header + static_cast<std::size_t>(glyph) * bytes);
            }
        }
        return font;
    }
    why = "not a PSF font";
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: koru_gen_font OUTPUT FONT.psf.gz [MORE.psf.gz ...]\n";
        return 2;
    }
    std::vector<Font> fonts;
    for (int i = 2; i < argc; ++i) {
        std::string why;
        auto f = load_font(argv[i], why);
        if (!f) {
            std::cerr << "koru_gen_font: " << argv[i] << ": " << why << "\n";
            return 1;
        }
        fonts.push_back(std::move(*f));
    }

    std::string out = "// Generated by koru_gen_font: the 8x16 code page 437 shapes.\n";
    int missing = 0;
    for (int code = 0; code < 256; ++code) {
        char32_t u = koru::cp437_to_unicode(static_cast<std::uint8_t>(code));
        const Glyph* found = nullptr;
        const Font* source = nullptr;
        for (const auto& f : fonts) {
            auto it = f.by_unicode.find(u);
            if (it != f.by_unicode.end()) {
                found = &it->second;
                source = &f;
                break;
            }
        }
        if (found == nullptr) {
            std::fprintf(stderr, "koru_gen_font: no shape for code %d (U+%04X)\n", code, static_cast<unsigned>(u));
            ++missing;
            continue;
        }
        char line[160];
        std::snprintf(line, sizeof line, "/* %3d U+%04X %s */ {{", code, static_cast<unsigned>(u), source->name.c_str());
        out += line;
        for (int i = 0; i < 16; ++i) {
            std::snprintf(line, sizeof line, "0x%02X%s", (*found)[i], i < 15 ? "," : "");
            out += line;
        }
        out += "}},\n";
    }
    if (missing > 0) return 1;

    std::ofstream file(argv[1], std::ios::binary);
    file << out;
    if (!file) {
        std::cerr << "koru_gen_font: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
