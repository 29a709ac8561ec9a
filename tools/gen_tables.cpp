// Writes the four standard-value table files into a directory:
//   1RESARY.DAT   1% resistors, E96, 1.00 ohm to 22.1 megohm   (8-byte records)
//   5RESARY.DAT   5% resistors, E24, 1.0 ohm to 22 megohm      (8-byte records)
//   10RESARY.DAT  10% resistors, E12, 1.0 ohm to 22 megohm     (8-byte records)
//   CAPTRARY.DAT  capacitors, E12, 1.0 pF to 1.0 F             (12-byte records)
// Each record starts with the value as a little-endian IEEE 754 double, the
// double nearest to the decimal value; the rest of a capacitor record is zero.
// The values ascend from record to record.
//
// Usage: gen_tables OUTPUT_DIRECTORY
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// IEC 60063 series, as the significant figures of one decade.
const std::vector<int> e96 = {
    100, 102, 105, 107, 110, 113, 115, 118, 121, 124, 127, 130, 133, 137, 140, 143, 147, 150, 154, 158,
    162, 165, 169, 174, 178, 182, 187, 191, 196, 200, 205, 210, 215, 221, 226, 232, 237, 243, 249, 255,
    261, 267, 274, 280, 287, 294, 301, 309, 316, 324, 332, 340, 348, 357, 365, 374, 383, 392, 402, 412,
    422, 432, 442, 453, 464, 475, 487, 499, 511, 523, 536, 549, 562, 576, 590, 604, 619, 634, 649, 665,
    681, 698, 715, 732, 750, 768, 787, 806, 825, 845, 866, 887, 909, 931, 953, 976};
// E24 and E12 with their historical values 27, 30, 33, 36, 39, 43, 47 and 82.
const std::vector<int> e24 = {10, 11, 12, 13, 15, 16, 18, 20, 22, 24, 27, 30,
                              33, 36, 39, 43, 47, 51, 56, 62, 68, 75, 82, 91};
const std::vector<int> e12 = {10, 12, 15, 18, 22, 27, 33, 39, 47, 56, 68, 82};

// The decades of a table: from the decade whose first value is 10^first_exponent
// units up to the value last_figures in the decade of 10^last_exponent.
struct Range {
    int first_exponent;
    int last_figures;
    int last_exponent;
};

std::vector<double> series_values(const std::vector<int>& figures, int digits, Range range) {
    std::vector<double> values;
    for (int exponent = range.first_exponent; exponent <= range.last_exponent; ++exponent) {
        for (int f : figures) {
            if (exponent == range.last_exponent && f > range.last_figures) break;
            // figures carry (digits - 1) decimals: 4.7 is 47e-1, 4.75 is 475e-2
            std::string text = std::to_string(f) + "e" + std::to_string(exponent - (digits - 1));
            values.push_back(std::strtod(text.c_str(), nullptr));  // nearest double
        }
    }
    return values;
}

bool write_table(const std::filesystem::path& file, const std::vector<double>& values, std::size_t record_length) {
    std::vector<unsigned char> bytes;
    for (double v : values) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<unsigned char>(bits >> (8 * i)));
        for (std::size_t i = 8; i < record_length; ++i) bytes.push_back(0);
    }
    std::filesystem::path partial = file;
    partial += ".part";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) return false;
    }
    std::error_code ec;
    std::filesystem::rename(partial, file, ec);
    return !ec;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIRECTORY\n", argv[0]);
        return 2;
    }
    if (e96.size() != 96 || e24.size() != 24 || e12.size() != 12) {
        std::fprintf(stderr, "gen_tables: a series has the wrong number of values\n");
        return 1;
    }
    std::filesystem::path dir = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "gen_tables: cannot create %s: %s\n", dir.c_str(), ec.message().c_str());
        return 1;
    }

    struct Table {
        const char* name;
        std::vector<double> values;
        std::size_t record_length;
    };
    const Table tables[] = {
        {"1RESARY.DAT", series_values(e96, 3, {0, 221, 7}), 8},    // 1.00 ohm .. 22.1 megohm
        {"5RESARY.DAT", series_values(e24, 2, {0, 22, 7}), 8},     // 1.0 ohm .. 22 megohm
        {"10RESARY.DAT", series_values(e12, 2, {0, 22, 7}), 8},    // 1.0 ohm .. 22 megohm
        {"CAPTRARY.DAT", series_values(e12, 2, {-12, 10, 0}), 12}, // 1.0 pF .. 1.0 F
    };
    for (const Table& t : tables) {
        if (!write_table(dir / t.name, t.values, t.record_length)) {
            std::fprintf(stderr, "gen_tables: cannot write %s\n", (dir / t.name).c_str());
            return 1;
        }
    }
    return 0;
}
