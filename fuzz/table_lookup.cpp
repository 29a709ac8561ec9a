// A table file of any bytes through the record-file reader and the nearest
// standard value.  Input: one byte choosing the record length (8 or 12), two
// single-precision targets (4 bytes each, little-endian), then the file.  A
// lookup either ends the program with a fatal report (ProgramExit, which is
// how the program ends, not a crash) or gives a positive, finite value that
// is one of the table's values rounded to single precision, the nearest of
// them to the target among the neighbours around it.  The same bytes read as
// records of another length, in a run and one by one, give the same values.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "platform/drive.hpp"
#include "screen/console.hpp"
#include "screen/record_file.hpp"
#include "values/standard_values.hpp"

namespace {

// Answers the fatal report's "Hit any key" wait.
struct AnyKeyHost : koru::ConsoleHost {
    koru::Key wait_key(koru::KeyWait) override { return koru::Key::of(koru::KeyCode::enter); }
};

// A drive C: of the fuzzer's own, removed at exit.
struct Drive {
    std::filesystem::path root;
    Drive() {
        std::string pattern = (std::filesystem::temp_directory_path() / "koru-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        root = pattern;
        std::filesystem::create_directory(root / "QUARNEL");
        koru::set_drive_c(root);
    }
    ~Drive() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
};

float single_of(const std::uint8_t* bytes) {
    double v;
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | bytes[i];
    std::memcpy(&v, &bits, sizeof v);
    if (std::isnan(v) || std::fabs(v) >= 0x1.ffffffp+127) return NAN;  // refused as the table's values
    if (std::fabs(v) > FLT_MAX) return std::signbit(v) ? -FLT_MAX : FLT_MAX;
    return static_cast<float>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Drive drive;
    static AnyKeyHost host;
    static bool attached = [] {
        koru::reset_console(&host);
        return true;
    }();
    (void)attached;
    if (size < 9) return 0;
    int length = (data[0] & 1) ? 12 : 8;
    float targets[2];
    std::memcpy(targets, data + 1, sizeof targets);
    const std::uint8_t* table = data + 9;
    std::size_t table_size = size - 9;
    {
        std::ofstream out(drive.root / "QUARNEL" / "T.DAT", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(table), static_cast<std::streamsize>(table_size));
    }
    // The values as the lookup takes them: every record whose 8 value bytes
    // are in the file.
    std::vector<float> values;
    for (std::size_t at = 0; at + 8 <= table_size; at += static_cast<std::size_t>(length))
        values.push_back(single_of(table + at));

    // Any record length from 8 up: a run of records read at once is what
    // reading them one by one gives.
    {
        int any_length = 8 + (data[0] >> 1) % 40;
        koru::open_record_file("C:\\QUARNEL\\T.DAT", 1, any_length);
        std::size_t count = table_size / static_cast<std::size_t>(any_length) + 2;
        std::vector<double> run(count, -1);
        std::size_t whole = koru::read_record_values(1, 1, run);
        FUZZ_CHECK(whole == (table_size >= 8 ? (table_size - 8) / static_cast<std::size_t>(any_length) + 1 : 0));
        for (std::size_t i = 0; i < count; ++i) {
            double one = -2;
            koru::read_record(1, static_cast<double>(i + 1), one);
            FUZZ_CHECK(std::memcmp(&one, &run[i], sizeof one) == 0);
        }
        koru::close_record_file(1);
    }

    for (float target : targets) {
        if (std::isnan(target)) continue;
        try {
            koru::open_record_file("C:\\QUARNEL\\T.DAT", 1, length);
            float chosen = koru::nearest_standard_value(1, target);
            koru::close_record_file(1);
            FUZZ_CHECK(chosen > 0 && std::isfinite(chosen));
            // The upper neighbour: the first value above the target.
            std::size_t k = 0;
            while (k < values.size() && !(values[k] > target)) ++k;
            FUZZ_CHECK(!values.empty());
            // The scan checks each value it reads, up to the one after the upper neighbour.
            for (std::size_t i = 0; i < std::min(k + 2, values.size()); ++i) {
                FUZZ_CHECK(!std::isnan(values[i]));  // a NaN the scan met would have been refused
                if (i > 0) FUZZ_CHECK(values[i] >= values[i - 1]);
            }
            if (k == values.size()) {
                FUZZ_CHECK(chosen == values.back());
            } else if (k == 0) {
                FUZZ_CHECK(chosen == values[0]);
            } else {
                float up = values[k] - target, low = target - values[k - 1];
                FUZZ_CHECK(chosen == (up >= low ? values[k - 1] : values[k]));
            }
        } catch (const koru::ProgramExit& exit) {
            FUZZ_CHECK(exit.status == 255);
            FUZZ_CHECK(!koru::record_file_open(1));
        }
    }
    return 0;
}
