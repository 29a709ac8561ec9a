// A shell command line run as a user would type it, standard input from
// /dev/null, standard output and standard error captured; and koru design
// so run with the test tables.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "scratch_dir.hpp"

namespace koru::testing {

struct ShellRun {
    int status = -1;  // exit status, or -1 where the command did not end normally
    std::string out, err;
};

// A word for the shell: in single quotes, any quote in it closed and opened again.
inline std::string shell_quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline ShellRun run_shell(const std::string& command) {
    ScratchDir dir{"koru-shell"};
    ShellRun run;
    const std::string line = command + " </dev/null 2>" + shell_quoted((dir.path / "err").string());
    FILE* pipe = popen(line.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = read_file(dir.path / "err");
    return run;
}

// koru with the arguments, each one word.
inline ShellRun run_koru_words(const std::vector<std::string>& args) {
    std::string command = shell_quoted(KORU_BINARY);
    for (const std::string& a : args) command += " " + shell_quoted(a);
    return run_shell(command);
}

// koru design with the test tables: `args` as the shell splits them after
// "design", `prefix` before the program (an environment, for example).
inline ShellRun koru_design_line(const std::string& args, const std::string& prefix = "") {
    return run_shell(prefix + " '" KORU_BINARY "' design --drive-c '" KORU_DRIVE_C "' " + args);
}

}  // namespace koru::testing
