// The standard-value tables built and shipped with the program.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "test_standard_values_fixture.hpp"
#include "values/standard_values.hpp"

namespace koru::testing {
namespace {

struct ShippedTable {
    const char* name;
    int record_length;
    long count;
    double first, last;
};

const ShippedTable shipped[] = {
    {resistor_table_1_percent, 8, 706, 1.0, 22.1e6},   // E96, 1 ohm to 22.1 megohm
    {resistor_table_5_percent, 8, 177, 1.0, 22e6},     // E24, 1 ohm to 22 megohm
    {resistor_table_10_percent, 8, 89, 1.0, 22e6},     // E12, 1 ohm to 22 megohm
    {capacitor_table, 12, 145, 1e-12, 1.0},            // E12, 1 pF to 1 F
};

class ShippedTables : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = drive_c();
        set_drive_c(KORU_DRIVE_C);
    }
    void TearDown() override {
        close_all_record_files();
        set_drive_c(previous_);
    }

    static std::vector<double> values_of(const ShippedTable& t) {
        open_record_file(t.name, 1, t.record_length);
        std::vector<double> values;
        long count = count_records(1);
        for (long n = 1; n <= count; ++n) {
            double v = 0;
            read_record(1, static_cast<double>(n), v);
            values.push_back(v);
        }
        close_record_file(1);
        return values;
    }

private:
    std::filesystem::path previous_;
};

bool holds(const std::vector<double>& values, double v) {
    for (double x : values)
        if (x == v) return true;
    return false;
}

TEST_F(ShippedTables, CountsEndsAndOrder) {
    for (const ShippedTable& t : shipped) {
        SCOPED_TRACE(t.name);
        std::optional<std::filesystem::path> file = host_path(t.name);
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(std::filesystem::file_size(*file), static_cast<std::uintmax_t>(t.count * t.record_length));
        std::vector<double> values = values_of(t);
        ASSERT_EQ(static_cast<long>(values.size()), t.count);
        EXPECT_EQ(values.front(), t.first);
        EXPECT_EQ(values.back(), t.last);
        for (std::size_t i = 1; i < values.size(); ++i) {
            ASSERT_LT(values[i - 1], values[i]) << "record " << i + 1;
            // Still strictly rising in single precision, as the lookup reads them.
            ASSERT_LT(static_cast<float>(values[i - 1]), static_cast<float>(values[i])) << "record " << i + 1;
        }
    }
}

// The double nearest to figures x 10^exponent, as the decimal literal gives it.
double decimal(int figures, int exponent) {
    return std::strtod((std::to_string(figures) + "e" + std::to_string(exponent)).c_str(), nullptr);
}

TEST_F(ShippedTables, SeriesHoldTheirDecadeValuesInEveryDecade) {
    const std::vector<int> e24 = {10, 11, 12, 13, 15, 16, 18, 20, 22, 24, 27, 30,
                                  33, 36, 39, 43, 47, 51, 56, 62, 68, 75, 82, 91};
    const std::vector<int> e12 = {10, 12, 15, 18, 22, 27, 33, 39, 47, 56, 68, 82};
    struct Series {
        const ShippedTable& table;
        const std::vector<int>& figures;  // one decade, two digits
        int first_exponent;               // of the first value, 1.0 x 10^first_exponent
        int decades;                      // full decades from the first value
    };
    const Series series[] = {
        {shipped[1], e24, 0, 7},
        {shipped[2], e12, 0, 7},
        {shipped[3], e12, -12, 12},
    };
    for (const Series& s : series) {
        SCOPED_TRACE(s.table.name);
        std::vector<double> values = values_of(s.table);
        for (int decade = 0; decade < s.decades; ++decade)
            for (std::size_t i = 0; i < s.figures.size(); ++i)
                ASSERT_EQ(values[decade * s.figures.size() + i],
                          decimal(s.figures[i], s.first_exponent + decade - 1))
                    << "decade " << decade;
    }
}

TEST_F(ShippedTables, HistoricalE24AndE12Values) {
    std::vector<double> e24 = values_of(shipped[1]);
    std::vector<double> e12 = values_of(shipped[2]);
    for (double v : {27.0, 30.0, 33.0, 36.0, 39.0, 43.0, 47.0, 82.0, 270.0, 3000.0, 33000.0, 3.6e5, 3.9e6, 4.3e3})
        EXPECT_TRUE(holds(e24, v)) << v;
    // The values the rounded formula would give instead are not there.
    for (double v : {28.0, 29.0, 32.0, 35.0, 38.0, 42.0, 46.0, 83.0}) EXPECT_FALSE(holds(e24, v)) << v;
    for (double v : {27.0, 33.0, 39.0, 47.0, 82.0}) EXPECT_TRUE(holds(e12, v)) << v;
    for (double v : {28.0, 32.0, 38.0, 46.0, 83.0}) EXPECT_FALSE(holds(e12, v)) << v;
}

TEST_F(ShippedTables, E96Values) {
    std::vector<double> e96 = values_of(shipped[0]);
    for (double v : {1.0, 1.02, 2.21, 4.99, 9.76, 10.0, 24.9, 255.0, 4990.0, 97600.0, 1e6, 10e6, 22.1e6})
        EXPECT_TRUE(holds(e96, v)) << v;
}

TEST_F(ShippedTables, RecordsAreLittleEndianDoublesWithTheCapacitorTailZero) {
    // Record 25 of the 5% table is 10 ohms.
    open_record_file(resistor_table_5_percent, 1, 8);
    std::array<std::uint8_t, 8> bytes{};
    read_record(1, 25, bytes);
    EXPECT_EQ(bytes, (std::array<std::uint8_t, 8>{0, 0, 0, 0, 0, 0, 0x24, 0x40}));
    close_record_file(1);

    open_record_file(capacitor_table, 1, 4);
    for (int n = 3; n <= 145 * 3; n += 3) {
        std::array<std::uint8_t, 4> tail{};
        read_record(1, n, tail);
        ASSERT_EQ(tail, (std::array<std::uint8_t, 4>{})) << "record " << n / 3;
    }
    close_record_file(1);
}

}  // namespace
}  // namespace koru::testing
