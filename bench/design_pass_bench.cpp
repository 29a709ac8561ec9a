// What one whole design pass costs in a headless run: the main menu, the
// parameter form, the calculation with its table look-ups, the schematic on
// the graphics screen and the results panel, back to the main menu.
//
//   koru_design_bench [--koru PATH] [--passes N] [--runs R] [--callgrind]
//                     [--callgrind-passes M]
//
// Two key scripts are written, one with N design passes and one with 2N
// (dual and single supply in turn, each ending with Enter on the results
// panel), both starting at the title screen and ending with Quit. koru runs
// each script R times (the two interleaved, no snapshots, output to
// /dev/null); the cost of one pass is (t(2N) - t(N)) / N, so that starting
// the program, reading the title screen and quitting fall out of the figure.
// Before timing, one run with snapshots checks that the keys really reach
// both results panels and come back to the main menu.
//
// With --callgrind the same difference is taken of the instructions counted
// by valgrind's callgrind tool, with M and 2M passes (the count does not vary
// from run to run, so fewer passes are enough).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "process_run.hpp"

namespace {

namespace fs = std::filesystem;

// One dual-supply design from the main menu: selection 1, the lowest
// frequency left at its default, highest 20 000 Hz, input 1 V, output 10 V,
// supply 15 V, load 10 000 ohm, tolerance 5 %, Enter on the results panel.
constexpr const char* dual_pass = "1\n\n20000\n1\n10\n15\n10000\n5\n\n";
// The same design on a single supply rail (selection 2): output at most
// 21 V for 20 000 Hz, supply from 11 to 22 V.
constexpr const char* single_pass = "2\n\n20000\n1\n10\n15\n10000\n5\n\n";

std::string key_script(int passes) {
    std::string keys = "\n";  // the title screen
    for (int i = 0; i < passes; ++i) keys += (i % 2 == 0) ? dual_pass : single_pass;
    keys += "3\n";  // Quit
    return keys;
}

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

// Runs argv with standard input, output and error on /dev/null; returns the
// exit status (or 128 + signal) and the wall time in milliseconds.
int run(const std::vector<std::string>& args, double* ms) {
    const koru::bench::ProcessTimes t = koru::bench::run_process(args);
    if (ms) *ms = t.wall_ms;
    return t.status;
}

void require_quit(int status, const std::string& what) {
    if (status != 0) {
        std::fprintf(stderr, "%s: koru ended with status %d, not 0 after Quit\n", what.c_str(), status);
        std::exit(1);
    }
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One dual and one single pass with snapshots: the dual results panel, the
// single results panel and the main menu after each must all be there, in
// that order, or the timed scripts would not measure what they claim.
void check_script(const std::string& koru, const fs::path& dir) {
    fs::path keys = dir / "check.keys";
    fs::path dump = dir / "check-dump";
    write_file(keys, key_script(2));
    require_quit(run({koru, "--keys", keys.string(), "--dump", dump.string()}, nullptr), "check run");

    std::vector<fs::path> snapshots;
    for (const fs::directory_entry& e : fs::directory_iterator(dump))
        if (e.path().extension() == ".txt") snapshots.push_back(e.path());
    std::sort(snapshots.begin(), snapshots.end());

    const std::vector<std::string> wanted = {
        "Vcc/ee  +- 15 Volts",                        // dual results panel
        "Press <ENTER> to return to MAIN MENU.",      // its prompt
        "(1) Use a dual supply rail.",                // back at the menu
        "Vcc       15 Volts",                         // single results panel
        "Press <ENTER> to return to the MAIN MENU.",  // its prompt
        "(1) Use a dual supply rail.",                // back at the menu
    };
    std::size_t next = 0;
    for (const fs::path& s : snapshots) {
        std::string text = read_text(s);
        // A snapshot can satisfy several steps (the panel and its prompt).
        while (next < wanted.size() && text.find(wanted[next]) != std::string::npos) ++next;
        if (next == wanted.size()) break;
    }
    if (next != wanted.size()) {
        std::fprintf(stderr, "check run: the key script did not reach \"%s\" (snapshots in %s)\n",
                     wanted[next].c_str(), dump.c_str());
        std::exit(1);
    }
    fs::remove_all(dump);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// The total instruction count of a callgrind run ("summary:" or "totals:").
unsigned long long callgrind_instructions(const std::string& koru, const fs::path& dir, int passes) {
    fs::path keys = dir / ("callgrind-" + std::to_string(passes) + ".keys");
    fs::path out = dir / ("callgrind-" + std::to_string(passes) + ".out");
    write_file(keys, key_script(passes));
    int status = run({"valgrind", "--tool=callgrind", "--callgrind-out-file=" + out.string(), koru, "--keys",
                      keys.string()},
                     nullptr);
    require_quit(status, "callgrind run with " + std::to_string(passes) + " passes");
    std::ifstream in(out);
    std::string line;
    unsigned long long total = 0;
    while (std::getline(in, line)) {
        for (const char* key : {"summary:", "totals:"}) {
            std::size_t len = std::strlen(key);
            if (line.compare(0, len, key) == 0) total = std::strtoull(line.c_str() + len, nullptr, 10);
        }
    }
    if (total == 0) {
        std::fprintf(stderr, "no instruction total in %s\n", out.c_str());
        std::exit(1);
    }
    return total;
}

int positive(const char* text, const char* option) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (*end != '\0' || v < 1 || v > 1000000) {
        std::fprintf(stderr, "%s wants a whole number from 1 up, not \"%s\"\n", option, text);
        std::exit(2);
    }
    return static_cast<int>(v);
}

}  // namespace

int main(int argc, char** argv) {
    std::string koru = KORU_BINARY;
    int passes = 200;
    int runs = 7;
    bool callgrind = false;
    int callgrind_passes = 20;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool has_value = i + 1 < argc;
        if (a == "--koru" && has_value) koru = argv[++i];
        else if (a == "--passes" && has_value) passes = positive(argv[++i], "--passes");
        else if (a == "--runs" && has_value) runs = positive(argv[++i], "--runs");
        else if (a == "--callgrind") callgrind = true;
        else if (a == "--callgrind-passes" && has_value) callgrind_passes = positive(argv[++i], "--callgrind-passes");
        else {
            std::fprintf(stderr,
                         "usage: %s [--koru PATH] [--passes N] [--runs R] [--callgrind] [--callgrind-passes M]\n",
                         argv[0]);
            return 2;
        }
    }

    char dir_template[] = "/tmp/koru-design-bench-XXXXXX";
    if (!mkdtemp(dir_template)) {
        std::perror("mkdtemp");
        return 1;
    }
    fs::path dir = dir_template;

    check_script(koru, dir);

    fs::path keys_n = dir / "passes-n.keys";
    fs::path keys_2n = dir / "passes-2n.keys";
    write_file(keys_n, key_script(passes));
    write_file(keys_2n, key_script(2 * passes));

    // One untimed run of each to bring the program and its tables into the
    // page cache, then the timed runs, the two scripts in turn so that a
    // slow spell of the machine falls on both alike.
    double ms = 0;
    require_quit(run({koru, "--keys", keys_n.string()}, &ms), "warm-up");
    require_quit(run({koru, "--keys", keys_2n.string()}, &ms), "warm-up");
    std::vector<double> t_n, t_2n;
    for (int r = 0; r < runs; ++r) {
        require_quit(run({koru, "--keys", keys_n.string()}, &ms), std::to_string(passes) + " passes");
        t_n.push_back(ms);
        require_quit(run({koru, "--keys", keys_2n.string()}, &ms), std::to_string(2 * passes) + " passes");
        t_2n.push_back(ms);
    }

    double per_pass_median = (median(t_2n) - median(t_n)) / passes;
    double per_pass_best = (best(t_2n) - best(t_n)) / passes;
    constexpr double goal_ms = 1.0;

    std::printf("koru headless design passes (dual and single in turn, no snapshots), %d runs each\n", runs);
    std::printf("  %5d passes : %8.2f ms median, %8.2f ms best\n", passes, median(t_n), best(t_n));
    std::printf("  %5d passes : %8.2f ms median, %8.2f ms best\n", 2 * passes, median(t_2n), best(t_2n));
    std::printf("  one pass     : %8.3f ms median, %8.3f ms best (goal <= %.0f ms): %s\n", per_pass_median,
                per_pass_best, goal_ms, per_pass_median <= goal_ms ? "met" : "NOT met");

    if (callgrind) {
        unsigned long long i_n = callgrind_instructions(koru, dir, callgrind_passes);
        unsigned long long i_2n = callgrind_instructions(koru, dir, 2 * callgrind_passes);
        double per_pass = (static_cast<double>(i_2n) - static_cast<double>(i_n)) / callgrind_passes;
        std::printf("  callgrind    : %llu instructions for %d passes, %llu for %d\n", i_n, callgrind_passes, i_2n,
                    2 * callgrind_passes);
        std::printf("  one pass     : %.0f instructions\n", per_pass);
    }

    fs::remove_all(dir);
    return 0;
}
