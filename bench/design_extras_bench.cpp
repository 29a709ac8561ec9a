// What the netlist, the Bode plot and the simulation add to one koru design
// run: the median wall time of whole processes with and without each option.
#include <sys/resource.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "process_run.hpp"

namespace {

struct Times {
    double wall_ms = 0, cpu_ms = 0;
};

Times run_ms(const std::vector<std::string>& args) {
    const koru::bench::ProcessTimes t = koru::bench::run_process(args);
    return {t.wall_ms, t.cpu_ms};
}

// Medians of the wall time and of the CPU time (the process's own and its
// children's), the second steadier on a busy machine.
Times median_ms(const std::vector<std::string>& args, int runs) {
    std::vector<double> wall, cpu;
    for (int i = 0; i < runs; ++i) {
        const Times t = run_ms(args);
        wall.push_back(t.wall_ms);
        cpu.push_back(t.cpu_ms);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::stoi(argv[1]) : 101;
    const std::string dir = (std::filesystem::temp_directory_path() / ("koru-extras-bench-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
    const std::vector<std::string> base = {KORU_BINARY, "design", "--supply", "dual", "--f-high", "20k", "--vin", "1",
                                           "--vout", "10", "--vcc", "15", "--load", "10k", "--tolerance", "5",
                                           "--gbw", "1M", "--slew-rate", "35"};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> a = base;
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    };
    const Times plain = median_ms(base, runs);
    std::printf("koru design, median of %d runs: %.2f ms wall, %.2f ms CPU\n", runs, plain.wall_ms, plain.cpu_ms);
    struct Variant {
        const char* name;
        std::vector<std::string> extra;
        int runs;
    };
    const Variant variants[] = {{"--spice", {"--spice", dir + "/amp.cir"}, runs},
                                {"--bode .svg", {"--bode", dir + "/b.svg"}, runs},
                                {"--bode .png", {"--bode", dir + "/b.png"}, runs},
                                {"--bode .pdf", {"--bode", dir + "/b.pdf"}, runs},
                                {"--simulate", {"--simulate"}, std::max(5, runs / 5)}};
    for (const Variant& v : variants) {
        const Times t = median_ms(with(v.extra), v.runs);
        std::printf("  %-12s adds %6.2f ms wall, %6.2f ms CPU\n", v.name, t.wall_ms - plain.wall_ms,
                    t.cpu_ms - plain.cpu_ms);
    }
    std::filesystem::remove_all(dir);
}
