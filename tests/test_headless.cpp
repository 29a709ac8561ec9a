// Headless runs of the program: key scripts in, snapshots and exit statuses
// out, through the real binary.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "headless/headless.hpp"
#include "support/run_koru.hpp"
#include "screen/console.hpp"

namespace koru {
namespace {

namespace fs = std::filesystem;

using Outcome = testing::KoruOutcome;

class HeadlessRun : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/koru-headless-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path write(const std::string& name, const std::string& content) {
        fs::path p = dir / name;
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }

    // Runs koru with the arguments, standard input from stdin_text, no
    // terminal anywhere.
    Outcome run(const std::vector<std::string>& args, const std::string& stdin_text = "") {
        testing::KoruRun koru_run;
        koru_run.args = args;
        koru_run.stdin_file = write("stdin", stdin_text);
        return testing::run_koru(dir, koru_run);
    }

    std::vector<std::string> lines_of(const fs::path& p) {
        std::vector<std::string> lines;
        std::istringstream s(testing::file_text(p));
        for (std::string line; std::getline(s, line);) lines.push_back(line);
        return lines;
    }

    fs::path dir;
};

// Width and height from a PNG file's header.
std::pair<int, int> png_size(const fs::path& p) {
    std::string s = testing::file_text(p);
    if (s.size() < 24 || s.compare(1, 3, "PNG") != 0) return {0, 0};
    auto be32 = [&](std::size_t at) {
        int v = 0;
        for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
        return v;
    };
    return {be32(16), be32(20)};
}

// The number of characters in a UTF-8 line.
std::size_t characters(const std::string& utf8) {
    std::size_t n = 0;
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

TEST_F(HeadlessRun, MenuInvalidSelectionAndQuitGiveTheDocumentedSnapshots) {
    fs::path keys = write("keys.txt", "\n4\n\n3\n");
    fs::path dump = dir / "dump";
    Outcome r = run({"--keys", keys.string(), "--dump", dump.string()});
    EXPECT_EQ(r.status, 0) << r.err;

    // Title, menu, invalid selection, menu again, and the screen the
    // program ended on.
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dump)) files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    std::vector<std::string> expected_files;
    for (const char* stem : {"0001", "0002", "0003", "0004", "0005"})
        for (const char* ext : {".attr", ".png", ".txt"}) expected_files.push_back(std::string(stem) + ext);
    EXPECT_EQ(files, expected_files);
    EXPECT_EQ(png_size(dump / "0001.png"), std::make_pair(640, 400));

    for (int n = 1; n <= 5; ++n) {
        char stem[16];
        std::snprintf(stem, sizeof stem, "%04d", n);
        auto text = lines_of(dump / (std::string(stem) + ".txt"));
        auto attr = lines_of(dump / (std::string(stem) + ".attr"));
        ASSERT_EQ(text.size(), 25u) << stem;
        ASSERT_EQ(attr.size(), 25u) << stem;
        for (int row = 0; row < 25; ++row) {
            EXPECT_EQ(characters(text[row]), 80u) << stem << " row " << row + 1;
            ASSERT_EQ(attr[row].size(), 160u) << stem << " row " << row + 1;
            EXPECT_EQ(attr[row].find_first_not_of("0123456789ABCDEF"), std::string::npos);
        }
    }

    auto title = lines_of(dump / "0001.txt");
    EXPECT_NE(title[24].find("Press <ENTER> to continue."), std::string::npos);
    EXPECT_EQ(title[3].substr(19, 3), "\xE2\x95\x94");  // ╔ at column 20 of row 4

    auto menu = lines_of(dump / "0002.txt");
    auto menu_attr = lines_of(dump / "0002.attr");
    EXPECT_NE(menu[0].find("KORU - CAPACITOR-COUPLED INVERTING OP-AMP"), std::string::npos);
    EXPECT_NE(menu[14].find("Selection is"), std::string::npos);
    // Row 15: the light grey panel (black on grey, 70) from column 20, the
    // selection box bright white on blue (1F) at columns 43 to 45.
    EXPECT_EQ(menu_attr[14].substr(19 * 2, 2), "70");
    EXPECT_EQ(menu_attr[14].substr(42 * 2, 6), "1F1F1F");
    std::string blue_row;
    for (int i = 0; i < 80; ++i) blue_row += "1F";
    EXPECT_EQ(menu_attr[23], blue_row);

    auto invalid = lines_of(dump / "0003.txt");
    EXPECT_NE(invalid[11].find("You must select 1, 2, or 3 from the MAIN MENU."), std::string::npos);
    EXPECT_EQ(lines_of(dump / "0004.txt"), menu);

    // Quit: rows 1 to 24 blue, the menu's footer still on row 25.
    auto last = lines_of(dump / "0005.txt");
    auto last_attr = lines_of(dump / "0005.attr");
    for (int row = 0; row < 24; ++row) EXPECT_EQ(last_attr[row].substr(0, 2), "1F") << row + 1;
    EXPECT_NE(last[24].find("Make a selection from the MAIN MENU then <ENTER>."), std::string::npos);
}

TEST_F(HeadlessRun, AWholeDesignEndsOnTheGraphicsScreenWithThirtyRowsAndAPicture) {
    fs::path dump = dir / "dump";
    Outcome r = run({"--keys", "-", "--dump", dump.string()}, "\n1\n\n20000\n1\n10\n15\n10000\n5\n\n3\n");
    EXPECT_EQ(r.status, 0) << r.err;
    // The results panel's wait for Enter: the first snapshot on the
    // graphics screen.
    int results = 0;
    for (int n = 1; fs::exists(dump / (std::to_string(10000 + n).substr(1) + ".txt")); ++n)
        if (lines_of(dump / (std::to_string(10000 + n).substr(1) + ".txt")).size() == 30u) {
            results = n;
            break;
        }
    ASSERT_NE(results, 0) << "no snapshot of the graphics screen";
    std::string stem = std::to_string(10000 + results).substr(1);
    auto text = lines_of(dump / (stem + ".txt"));
    for (const auto& line : text) EXPECT_EQ(characters(line), 80u);
    EXPECT_FALSE(fs::exists(dump / (stem + ".attr")));
    EXPECT_EQ(png_size(dump / (stem + ".png")), std::make_pair(640, 480));
    std::string all;
    for (const auto& line : text) all += line + "\n";
    EXPECT_NE(all.find("Press <ENTER> to return to MAIN MENU."), std::string::npos) << all;
    // Enter goes back to the main menu, drawn whole on the text screen.
    std::string next = std::to_string(10000 + results + 1).substr(1);
    EXPECT_EQ(lines_of(dump / (next + ".txt")).size(), 25u);
    EXPECT_EQ(png_size(dump / (next + ".png")), std::make_pair(640, 400));
    EXPECT_EQ(lines_of(dump / (next + ".txt")), lines_of(dump / "0002.txt"));
}

TEST_F(HeadlessRun, KeysFromStandardInputWithoutSnapshots) {
    Outcome r = run({"--keys", "-"}, "hello{Bksp}\n3\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_F(HeadlessRun, RunningOutOfKeysEndsWithStatusThree) {
    fs::path dump = dir / "dump";
    Outcome r = run({"--keys", "-", "--dump", dump.string()}, "\n12");
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("no keys left"), std::string::npos) << r.err;
    // The title, the menu waiting for its first key, and the end: the menu
    // with the typed "12" in the selection box.
    ASSERT_TRUE(fs::exists(dump / "0003.txt"));
    EXPECT_FALSE(fs::exists(dump / "0004.txt"));
    auto end = lines_of(dump / "0003.txt");
    EXPECT_EQ(end[14].substr(43, 2), "12");
}

TEST_F(HeadlessRun, TheBreakKeyEndsAfterItsMessage) {
    fs::path dump = dir / "dump";
    Outcome r = run({"--keys", "-", "--dump", dump.string()}, "\n12{Ctrl+C}x");
    EXPECT_EQ(r.status, 0) << r.err;
    auto end = lines_of(dump / "0004.txt");
    std::string all;
    for (auto& l : end) all += l + "\n";
    EXPECT_NE(all.find("*Break*"), std::string::npos) << all;
    EXPECT_NE(all.find("Hit any key to return to system"), std::string::npos) << all;
}

TEST_F(HeadlessRun, BadCommandLinesAndScriptsAreRefusedWithStatusTwo) {
    fs::path good = write("good.txt", "3\n");
    struct Case {
        std::vector<std::string> args;
        std::string script;  // written to bad.txt when not empty
        std::string message_part;
    };
    const Case cases[] = {
        {{"--frobnicate"}, "", "unknown option --frobnicate"},
        {{"--keys"}, "", "needs an argument"},
        {{"--keys", (dir / "missing.txt").string()}, "", "cannot read the key script"},
        {{"--keys", dir.string()}, "", "cannot read the key script"},
        {{"--keys", (dir / "bad.txt").string()}, "1\n{Enterr}", "unknown key name {Enterr}"},
        {{"--keys", (dir / "bad.txt").string()}, "\xE2\x82\xAC", "not in code page 437"},
        {{"--graphics", "vga", "--keys", good.string()}, "", "unknown graphics mode"},
        {{"--dump", (dir / "d").string()}, "", "--dump needs --keys"},
        {{"--keys", good.string(), "--drive-c", (dir / "nowhere").string()}, "", "not a directory"},
        {{"--keys", good.string(), "--dump", (good / "sub").string()}, "", "cannot write"},
        {{}, "", "must be a terminal"},
    };
    for (const Case& c : cases) {
        if (!c.script.empty()) write("bad.txt", c.script);
        Outcome r = run(c.args, "");
        EXPECT_EQ(r.status, 2) << (c.args.empty() ? "" : c.args.front());
        EXPECT_NE(r.err.find(c.message_part), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

TEST_F(HeadlessRun, HelpAndVersion) {
    Outcome help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--keys FILE"), std::string::npos);
    EXPECT_NE(help.out.find("--graphics MODE"), std::string::npos);
    Outcome version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("koru ") + KORU_VERSION + "\n");
}

TEST_F(HeadlessRun, HelpAndVersionThatCannotBeWrittenFail) {
    for (const char* option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        testing::KoruRun run;
        run.args = {option};
        run.stdout_file = "/dev/full";
        testing::KoruOutcome r = testing::run_koru(dir, run);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("cannot write to standard output: No space left on device"), std::string::npos) << r.err;
    }
}

TEST_F(HeadlessRun, KeyScriptsBeyondSixteenMegabytesAreRefused) {
    // Exactly 16 MB is read whole: "\n3\n" and NUL bytes, refused for the NUL
    // at line 3 and not for its length.
    fs::path at_limit = write("limit.txt", "\n3\n");
    ASSERT_EQ(truncate(at_limit.c_str(), 16 << 20), 0);
    fs::path over = write("over.txt", "\n3\n");
    ASSERT_EQ(truncate(over.c_str(), (16 << 20) + 1), 0);

    struct Case {
        std::vector<std::string> args;
        fs::path stdin_file;
        std::string message;
    };
    const std::string too_long = " is longer than the limit of 16 MB (16777216 bytes)";
    const Case cases[] = {
        {{"--keys", "/dev/zero"}, "/dev/null", "the key script /dev/zero" + too_long},
        {{"--keys", "-"}, "/dev/zero", "the key script -" + too_long},
        {{"--keys", over.string()}, "/dev/null", "the key script " + over.string() + too_long},
        {{"--keys", at_limit.string()}, "/dev/null", "line 3, column 1: character U+0000 is not in code page 437"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        testing::KoruRun run;
        run.args = c.args;
        run.stdin_file = c.stdin_file;
        run.time_limit_seconds = 20;
        testing::KoruOutcome r = testing::run_koru(dir, run);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

TEST_F(HeadlessRun, KeyScriptMessagesShowControlCharactersEscapedAndLongNamesCut) {
    struct Case {
        std::string script;
        std::string shown;
    };
    const Case cases[] = {
        {"{\x1B]2;X\x07\x1B[2J}", "unknown key name {\\e]2;XU+0007\\e[2J}"},
        {"{\xC2\x9B" "2J}", "unknown key name {U+009B2J}"},       // the 8-bit CSI as UTF-8
        {"{\x9B" "2J}", "unknown key name {\\x9b2J}"},             // and as a lone byte
        {"{a\xE2\x80\xAE" "b}", "unknown key name {aU+202Eb}"},  // a right-to-left override
        {"\xC2\x9B", "character U+009B is not in code page 437"},
        {"{" + std::string(100000, 'x') + "}", "unknown key name {" + std::string(40, 'x') + "\xE2\x80\xA6}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        write("bad.txt", c.script);
        Outcome r = run({"--keys", (dir / "bad.txt").string()});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.shown), std::string::npos) << r.err;
        EXPECT_LT(r.err.size(), 200u);
        // Nothing a terminal would act on: no control byte but the line end,
        // no C1 control in UTF-8, no lone byte above 127 outside UTF-8.
        for (std::size_t i = 0; i + 1 < r.err.size(); ++i) {
            auto b = static_cast<unsigned char>(r.err[i]);
            EXPECT_TRUE(b >= 0x20 && b != 0x7F && b != 0x9B) << "byte " << i << " of " << r.err;
            if (b == 0xC2) {
                EXPECT_GE(static_cast<unsigned char>(r.err[i + 1]), 0xA0) << r.err;
            }
        }
    }
}

TEST_F(HeadlessRun, KeyScriptMayStartWithAByteOrderMark) {
    EXPECT_EQ(run({"--keys", "-"}, "\xEF\xBB\xBF\n3\n").status, 0);
    EXPECT_EQ(run({"--keys", "-"}, "\xEF\xBB\xBF\xEF\xBB\xBF\n3\n").status, 2);  // only at the start
}

// A snapshot that cannot be written whole (here: past a file size limit)
// ends the run with status 4 and leaves only complete snapshot files.
TEST_F(HeadlessRun, SnapshotWriteErrorRemovesThePartialFileAndHasItsOwnStatus) {
    fs::path whole = dir / "whole";
    ASSERT_EQ(run({"--keys", "-", "--dump", whole.string()}, "\n3\n").status, 0);

    fs::path cut = dir / "cut";
    testing::KoruRun run;
    run.args = {"--keys", write("keys.txt", "\n3\n").string(), "--dump", cut.string()};
    run.file_size_limit = 3000;  // 0001.txt fits, 0001.attr does not
    testing::KoruOutcome r = testing::run_koru(dir, run);
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(r.err.find("cannot write the snapshot " + (cut / "0001.attr").string() + ": File too large"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(cut / "0001.attr"));
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(cut)) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<fs::path>{"0001.txt"});
    for (const fs::path& name : left) EXPECT_EQ(testing::file_text(cut / name), testing::file_text(whole / name)) << name;
}

// The graphics screen's text: the 30 rows of its grid, a blank where no
// character was written.
TEST(Snapshot, GraphicsScreenTextHasThirtyRowsOfItsGrid) {
    Console c;
    c.mode = ScreenMode::graphics;
    c.grid_chars[0] = 'R';
    c.grid_chars[1] = '1';
    c.grid_chars[29 * 80 + 79] = 234;
    std::string text = snapshot_text(c);
    std::vector<std::string> lines;
    std::istringstream s(text);
    for (std::string line; std::getline(s, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 30u);
    EXPECT_EQ(lines[0], "R1" + std::string(78, ' '));
    EXPECT_EQ(lines[29], std::string(79, ' ') + "\xCE\xA9");
    for (int row = 1; row < 29; ++row) EXPECT_EQ(lines[row], std::string(80, ' '));
}

TEST(Snapshot, TextScreenAttributesAreUpperCaseHex) {
    Console c;
    c.cells[0] = Cell{'A', 0x1F};
    c.cells[79] = Cell{'B', 0xCE};
    c.cells[24 * 80] = Cell{0, 0x00};
    std::string attr = snapshot_attributes(c);
    std::vector<std::string> lines;
    std::istringstream s(attr);
    for (std::string line; std::getline(s, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 25u);
    EXPECT_EQ(lines[0].substr(0, 4), "1F07");
    EXPECT_EQ(lines[0].substr(158, 2), "CE");
    EXPECT_EQ(lines[24].substr(0, 4), "0007");
    std::string text = snapshot_text(c);
    EXPECT_EQ(text.substr(0, 1), "A");
    EXPECT_EQ(text.size(), 25u * 81u);  // a code 0 shows as a blank
}

}  // namespace
}  // namespace koru
