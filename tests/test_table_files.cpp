// Whole runs of the program against damaged or unusual table files: what the
// user sees is a fatal report naming the file (or the right values), soon,
// and never a hang.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_koru.hpp"
#include "test_standard_values_fixture.hpp"

namespace koru::testing {
namespace {

namespace fs = std::filesystem;

// A dual-supply design: 60 Hz to 20 kHz, 1 V in, 10 V out, 15 V, 10 kilo-ohm
// load, 5 % resistors (R1 = 25 000, R2 = 250 000), then Quit.
const char* dual_design_keys = "\n1\n\n20000\n1\n10\n15\n10000\n5\n\n3\n";

class TableFileRun : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/koru-tables-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        scratch = pattern;
        fs::create_directories(folder());
        for (const char* name : {"1RESARY.DAT", "5RESARY.DAT", "10RESARY.DAT", "CAPTRARY.DAT"})
            fs::copy_file(fs::path(KORU_DRIVE_C) / "QUARNEL" / name, folder() / name);
        std::ofstream(scratch / "keys", std::ios::binary) << dual_design_keys;
    }
    void TearDown() override { fs::remove_all(scratch); }

    fs::path folder() const { return scratch / "drive" / "QUARNEL"; }

    KoruOutcome run_design(std::optional<fs::path> dump = std::nullopt, unsigned time_limit = 20) {
        KoruRun run;
        run.args = {"--keys", (scratch / "keys").string(), "--drive-c", (scratch / "drive").string()};
        if (dump) {
            run.args.push_back("--dump");
            run.args.push_back(dump->string());
        }
        run.time_limit_seconds = time_limit;
        return run_koru(scratch, run);
    }

    // The run must end at once with the fatal report naming the table.
    void expect_fatal_naming(const KoruOutcome& r, const std::string& message) {
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 255) << r.err;
        EXPECT_EQ(r.err.rfind(message + " in module QUARNEL  at address ", 0), 0u) << r.err;
    }

    fs::path scratch;
};

TEST_F(TableFileRun, TableThatIsNoRegularFileIsAFatalErrorNamingIt) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        {"dangling symbolic link", [&](const fs::path& p) { fs::create_symlink(folder() / "gone.dat", p); }},
        {"symbolic link loop",
         [&](const fs::path& p) {
             fs::create_symlink(folder() / "loop.dat", p);
             fs::create_symlink(p, folder() / "loop.dat");
         }},
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
        {"directory", [](const fs::path& p) { fs::create_directory(p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path table = folder() / "5RESARY.DAT";
        fs::remove(table);
        fs::remove(folder() / "loop.dat");
        c.make(table);
        KoruOutcome r = run_design(std::nullopt, 10);
        expect_fatal_naming(r, "Cannot open C:\\QUARNEL\\5RESARY.DAT");
        EXPECT_LT(r.seconds, 5);
        // Nothing was made through the link.
        EXPECT_FALSE(fs::exists(folder() / "gone.dat"));
        fs::remove_all(table);
    }
    // A link to a good table is followed as before.
    fs::copy_file(fs::path(KORU_DRIVE_C) / "QUARNEL" / "5RESARY.DAT", folder() / "real.dat");
    fs::create_symlink(folder() / "real.dat", folder() / "5RESARY.DAT");
    KoruOutcome r = run_design();
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(TableFileRun, NanOrFallingTablesAreFatalInsteadOfWrongValues) {
    write_bytes(folder() / "5RESARY.DAT", table_bytes({24000, std::nan(""), 30000, 1e7}));
    expect_fatal_naming(run_design(), "Bad value in table C:\\QUARNEL\\5RESARY.DAT");

    // Every table in falling order.
    for (const auto& entry : fs::directory_iterator(folder())) {
        bool capacitor = entry.path().filename() == "CAPTRARY.DAT";
        std::size_t length = capacitor ? 12 : 8;
        std::vector<std::uint8_t> bytes = read_bytes(entry.path());
        std::vector<std::uint8_t> reversed;
        for (std::size_t at = bytes.size(); at >= length; at -= length)
            reversed.insert(reversed.end(), bytes.begin() + static_cast<long>(at - length),
                            bytes.begin() + static_cast<long>(at));
        write_bytes(entry.path(), reversed);
    }
    expect_fatal_naming(run_design(), "Bad value in table C:\\QUARNEL\\5RESARY.DAT");
}

// A 100 MB resistor table (sparse: zeros, then the values a design needs) is
// scanned in about the time it takes to read it, with the same results as a
// short table holding the same values.
TEST_F(TableFileRun, LargeTableGivesTheSameResultsSoon) {
    std::vector<std::uint8_t> tail = table_bytes({1000, 27000, 270000, 1e7});
    write_bytes(folder() / "5RESARY.DAT", table_bytes({0}));
    {
        std::ofstream out(folder() / "5RESARY.DAT", std::ios::binary | std::ios::app);
        out.write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
    }
    KoruOutcome small = run_design(scratch / "small");
    ASSERT_EQ(small.status, 0) << small.err;

    const off_t zeros = 100L * 1000 * 1000;
    fs::path table = folder() / "5RESARY.DAT";
    fs::remove(table);
    {
        std::ofstream out(table, std::ios::binary);
    }
    ASSERT_EQ(truncate(table.c_str(), zeros), 0);
    {
        std::ofstream out(table, std::ios::binary | std::ios::app);
        out.write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
    }
    KoruOutcome large = run_design(scratch / "large");
    ASSERT_FALSE(large.timed_out);
    ASSERT_EQ(large.status, 0) << large.err;
    EXPECT_LT(large.seconds, 10);

    std::vector<fs::path> snapshots;
    for (const auto& entry : fs::directory_iterator(scratch / "small"))
        if (entry.path().extension() == ".txt") snapshots.push_back(entry.path().filename());
    std::sort(snapshots.begin(), snapshots.end());
    ASSERT_GE(snapshots.size(), 5u);
    for (const fs::path& name : snapshots)
        EXPECT_EQ(file_text(scratch / "large" / name), file_text(scratch / "small" / name)) << name;
    // The results: R1 27 kilo-ohm, R2 270 kilo-ohm, from the table's tail.
    std::string results = file_text(scratch / "small" / snapshots[snapshots.size() - 3]);
    EXPECT_NE(results.find("R1        27 K"), std::string::npos) << results;
    EXPECT_NE(results.find("R2        270 K"), std::string::npos) << results;
}

}  // namespace
}  // namespace koru::testing
