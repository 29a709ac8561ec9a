// Texts of any bytes through the numeric value of a text, and single values
// of any bit pattern through the number output format: no crash, blanks
// that change no value, the format's shape always, and a written number that reads back within its rounding (7
// significant digits: not always the same single, 1E+28 reads back as the
// single just below 1e28).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "screen/console.hpp"

namespace {

// The shape of a written number: a sign place, the number, one blank.
void check_written(float value) {
    std::string written = koru::format_number(value);
    FUZZ_CHECK(written.size() >= 3 && written.size() <= 14);
    FUZZ_CHECK(written.back() == ' ');
    if (!std::isfinite(value)) return;  // never a design value; no format is defined
    FUZZ_CHECK(written.front() == (value < 0 ? '-' : ' '));
    std::string_view number(written.data() + 1, written.size() - 2);
    FUZZ_CHECK(number.find_first_not_of("0123456789.E+-") == std::string_view::npos);
    FUZZ_CHECK(number.find(' ') == std::string_view::npos);
    // Read back, the text is the value rounded to 7 significant digits.
    double back = koru::numeric_value(written);
    double exact = static_cast<double>(value);
    FUZZ_CHECK(std::fabs(back - exact) <= 5.000001e-7 * std::fabs(exact));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    double value = koru::numeric_value(text);
    FUZZ_CHECK(!std::isnan(value));
    // Blanks, tabs, line feeds and carriage returns count for nothing,
    // wherever they stand.
    std::string packed;
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') packed += c;
    double packed_value = koru::numeric_value(packed);
    FUZZ_CHECK(std::memcmp(&packed_value, &value, sizeof value) == 0);
    if (std::fabs(value) <= 3.4e38) check_written(static_cast<float>(value));

    if (size >= 4) {
        float bits;
        std::memcpy(&bits, data, sizeof bits);
        check_written(bits);
    }
    return 0;
}
