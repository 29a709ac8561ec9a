// PNG files and data read back with libpng, for checking pictures.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace koru::testing {

struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
    std::vector<png_color> palette;
};

// Decodes to 8-bit RGB; false on a libpng error.
inline bool decode(std::FILE* f, Decoded& out) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    png_colorp colours = nullptr;
    int count = 0;
    if (png_get_PLTE(png, info, &colours, &count) != 0) out.palette.assign(colours, colours + count);
    png_set_palette_to_rgb(png);
    png_set_packing(png);
    png_read_update_info(png, info);
    out.width = static_cast<int>(png_get_image_width(png, info));
    out.height = static_cast<int>(png_get_image_height(png, info));
    std::size_t row_bytes = png_get_rowbytes(png, info);
    out.rgb.resize(row_bytes * static_cast<std::size_t>(out.height));
    std::vector<png_bytep> rows(static_cast<std::size_t>(out.height));
    for (int y = 0; y < out.height; ++y) rows[y] = &out.rgb[row_bytes * y];
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

inline Decoded read_back(const std::string& path) {
    Decoded out;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return out;
    if (!decode(f, out)) out = Decoded{};
    std::fclose(f);
    return out;
}

// A PNG held in memory.
inline Decoded decode_png_data(const std::string& data) {
    Decoded out;
    std::FILE* f = fmemopen(const_cast<char*>(data.data()), data.size(), "rb");
    if (f == nullptr) return out;
    if (!decode(f, out)) out = Decoded{};
    std::fclose(f);
    return out;
}

}  // namespace koru::testing
