// The nearest standard value and the two selection steps.
#include <gtest/gtest.h>

#include "app/design_record.hpp"
#include "test_standard_values_fixture.hpp"
#include "values/standard_values.hpp"

namespace koru::testing {
namespace {

namespace fs = std::filesystem;

struct Lookup {
    float target;
    float expected;
};

// Every lookup against one table file of `record_length` bytes per record.
void expect_lookups(const char* file, int record_length, const std::vector<Lookup>& lookups) {
    open_record_file(std::string("C:\\QUARNEL\\") + file, 1, record_length);
    for (const Lookup& l : lookups) {
        SCOPED_TRACE(::testing::Message() << file << " target " << l.target);
        EXPECT_EQ(nearest_standard_value(1, l.target), l.expected);
    }
    close_record_file(1);
}

const std::vector<Lookup> short_table_lookups = {
    {11, 10},     // 1 up, 1 down: the smaller wins
    {11.5f, 12},  // 0.5 up against 1.5 down
    {13.5f, 12},  // 1.5 each way
    {12, 12},     // a table value is its own nearest
    {10, 10},     // the first value
    {21.9f, 22},  // just below the last
    {16.5f, 15},  // midway again
    {16.6f, 18},
    {9, 10},      // below the first value: the first
    {0, 10},
    {-5, 10},
    {22, 22},     // at the last value: the last
    {1e30f, 22},  // far above it
};

TEST(NearestStandardValue, FindsTheNearerNeighbourAndTakesTheSmallerAtMidpoints) {
    TemporaryDriveC drive;
    write_bytes(drive.folder() / "T.DAT", table_bytes({10, 12, 15, 18, 22}));
    expect_lookups("T.DAT", 8, short_table_lookups);
}

TEST(NearestStandardValue, EqualNeighboursChangeNothing) {
    TemporaryDriveC drive;
    write_bytes(drive.folder() / "T.DAT", table_bytes({10, 12, 12, 15, 18, 22}));
    write_bytes(drive.folder() / "U.DAT", table_bytes({10, 10, 12, 15, 15, 18, 22, 22}));
    expect_lookups("T.DAT", 8, short_table_lookups);
    expect_lookups("U.DAT", 8, short_table_lookups);
}

TEST(NearestStandardValue, CapacitorRecordsIgnoreTheirLastFourBytes) {
    TemporaryDriveC drive;
    std::vector<double> caps = {1e-9, 2.2e-9, 4.7e-9, 1e-8};
    write_bytes(drive.folder() / "ZERO.DAT", table_bytes(caps, 12, 0));
    write_bytes(drive.folder() / "JUNK.DAT", table_bytes(caps, 12, 0xF7));  // bytes 0xFF, 0x00, ...
    std::vector<Lookup> lookups = {
        {1.5e-9f, 1e-9f},  {1.7e-9f, 2.2e-9f}, {3.3e-9f, 2.2e-9f}, {3.6e-9f, 4.7e-9f},
        {4.7e-9f, 4.7e-9f}, {1e-12f, 1e-9f},   {1.0f, 1e-8f},
    };
    expect_lookups("ZERO.DAT", 12, lookups);
    expect_lookups("JUNK.DAT", 12, lookups);
}

TEST(NearestStandardValue, OneRecordTableGivesItsValue) {
    TemporaryDriveC drive;
    write_bytes(drive.folder() / "T.DAT", table_bytes({47}));
    expect_lookups("T.DAT", 8, {{1, 47}, {47, 47}, {100, 47}});
}

// A whole selection step that must end the program naming its table.
void expect_table_refused(const std::function<void()>& step, const char* table) {
    ProgramExit exit = expect_program_end(step);
    EXPECT_EQ(exit.status, 255);
    EXPECT_NE(exit.report.find(table), std::string::npos) << exit.report;
    EXPECT_FALSE(record_file_open(1));
}

DesignRecord some_design() {
    DesignRecord d;
    d.r1 = 25000;
    d.r2 = 250000;
    d.r_bias = 12000;
    d.c1 = 1.06e-6f;
    d.c2 = 2.65e-7f;
    return d;
}

TEST(StandardValueTables, MissingEmptyShortOrUnreadableTableEndsTheProgram) {
    TemporaryDriveC drive;
    DesignRecord d = some_design();
    auto resistors = [&] { select_standard_resistors(ResistorSeries::percent_5, dual_supply, d); };
    auto capacitors = [&] { select_standard_capacitors(d); };

    // Missing: the open leaves an empty file of that name, which has no values.
    expect_table_refused(resistors, "C:\\QUARNEL\\5RESARY.DAT");
    EXPECT_TRUE(fs::exists(drive.folder() / "5RESARY.DAT"));
    // Empty.
    expect_table_refused(resistors, "C:\\QUARNEL\\5RESARY.DAT");
    // Shorter than one record.
    write_bytes(drive.folder() / "5RESARY.DAT", {0, 0, 0, 0, 0, 0, 0x24});
    expect_table_refused(resistors, "C:\\QUARNEL\\5RESARY.DAT");
    write_bytes(drive.folder() / "CAPTRARY.DAT", table_bytes({1e-9}, 8));  // 8 of 12 bytes
    expect_table_refused(capacitors, "C:\\QUARNEL\\CAPTRARY.DAT");
    // Unreadable: a folder stands where the file should be.
    fs::create_directory(drive.folder() / "10RESARY.DAT");
    expect_table_refused([&] { select_standard_resistors(ResistorSeries::percent_10, single_supply, d); },
                         "C:\\QUARNEL\\10RESARY.DAT");
    // A table of zeros would give a standard value of 0.
    write_bytes(drive.folder() / "1RESARY.DAT", table_bytes({0, 0, 0}));
    expect_table_refused([&] { select_standard_resistors(ResistorSeries::percent_1, dual_supply, d); },
                         "C:\\QUARNEL\\1RESARY.DAT");
    EXPECT_EQ(d.r1_std, 0);  // nothing half-chosen is shown
}

TEST(StandardValueTables, MissingFolderIsPathNotFound) {
    TemporaryDriveC drive(false);
    DesignRecord d = some_design();
    ProgramExit exit = expect_program_end([&] { select_standard_capacitors(d); });
    EXPECT_EQ(exit.status, 255);
    EXPECT_EQ(exit.report.rfind("Path not found", 0), 0u);
}

struct SelectionCase {
    ResistorSeries series;
    const char* file;
};

TEST(SelectStandardResistors, UsesTheSeriesTableAndFillsTheSupplysFields) {
    const SelectionCase cases[] = {{ResistorSeries::percent_1, "1RESARY.DAT"},
                                   {ResistorSeries::percent_5, "5RESARY.DAT"},
                                   {ResistorSeries::percent_10, "10RESARY.DAT"}};
    for (const SelectionCase& c : cases) {
        SCOPED_TRACE(c.file);
        TemporaryDriveC drive;
        // Only this series' table exists: any other open would fail.
        write_bytes(drive.folder() / c.file, table_bytes({1000, 10000, 22000, 100000}));

        DesignRecord dual = some_design();
        dual.r1 = 20000;
        dual.r2 = 9000;  // smaller than r1: every lookup starts at record 1
        select_standard_resistors(c.series, dual_supply, dual);
        EXPECT_EQ(dual.r1_std, 22000);
        EXPECT_EQ(dual.r2_std, 10000);
        EXPECT_EQ(dual.r_bias_std, 0);  // no divider in a dual supply design
        EXPECT_FALSE(record_file_open(1));

        DesignRecord single = dual;
        single.r_bias = 1200;
        select_standard_resistors(c.series, single_supply, single);
        EXPECT_EQ(single.r1_std, 22000);
        EXPECT_EQ(single.r2_std, 10000);
        EXPECT_EQ(single.r_bias_std, 1000);
        EXPECT_FALSE(record_file_open(1));
        EXPECT_EQ(std::distance(fs::directory_iterator(drive.folder()), fs::directory_iterator()), 1);
    }
}

TEST(SelectStandardCapacitors, FillsBothCapacitorsFromTheCapacitorTable) {
    TemporaryDriveC drive;
    write_bytes(drive.folder() / "CAPTRARY.DAT", table_bytes({1e-7, 2.2e-7, 2.7e-7, 1e-6, 1.2e-6}, 12, 0x40));
    DesignRecord d = some_design();
    select_standard_capacitors(d);
    EXPECT_EQ(d.c1_std, 1e-6f);
    EXPECT_EQ(d.c2_std, 2.7e-7f);
    EXPECT_EQ(d.r1_std, 0);
    EXPECT_FALSE(record_file_open(1));
}

TEST(StandardValueSelection, DoesNothingAfterTheMenuEscape) {
    TemporaryDriveC drive;  // an empty data folder: an open would leave a file
    DesignRecord d = some_design();
    d.back_to_menu = "TRUE";
    select_standard_resistors(ResistorSeries::percent_5, single_supply, d);
    select_standard_capacitors(d);
    EXPECT_EQ(d.r1_std, 0);
    EXPECT_EQ(d.r2_std, 0);
    EXPECT_EQ(d.r_bias_std, 0);
    EXPECT_EQ(d.c1_std, 0);
    EXPECT_EQ(d.c2_std, 0);
    EXPECT_TRUE(fs::is_empty(drive.folder()));
}

}  // namespace
}  // namespace koru::testing
