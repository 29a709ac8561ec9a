// Runs the koru binary as a user would from a shell: arguments, standard
// input from a file, standard output and error captured, no terminal
// anywhere; with a time limit, so that a run that hangs or spins fails its
// test instead of blocking the suite.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace koru::testing {

struct KoruRun {
    std::vector<std::string> args;
    std::filesystem::path stdin_file = "/dev/null";
    std::optional<std::filesystem::path> stdout_file;  // default: captured
    unsigned time_limit_seconds = 30;
    long file_size_limit = -1;  // bytes any file written may reach (RLIMIT_FSIZE)
};

struct KoruOutcome {
    int status = -1;  // exit status, or 1000 + the signal that ended it
    bool timed_out = false;
    std::string out;
    std::string err;
    double seconds = 0;
};

inline std::string file_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// `scratch`: a directory of the test's own for the captured output.
inline KoruOutcome run_koru(const std::filesystem::path& scratch, const KoruRun& run) {
    std::filesystem::path out = scratch / "koru.stdout";
    std::filesystem::path err = scratch / "koru.stderr";
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int fd_in = open(run.stdin_file.c_str(), O_RDONLY);
        int fd_out = run.stdout_file ? open(run.stdout_file->c_str(), O_WRONLY)
                                     : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int fd_err = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd_in < 0 || fd_out < 0 || fd_err < 0) _exit(126);
        dup2(fd_in, 0);
        dup2(fd_out, 1);
        dup2(fd_err, 2);
        if (run.file_size_limit >= 0) {
            signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
            rlimit limit{static_cast<rlim_t>(run.file_size_limit), static_cast<rlim_t>(run.file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        alarm(run.time_limit_seconds);  // kept across exec
        std::vector<std::string> copies = run.args;
        std::string binary = KORU_BINARY;
        std::vector<char*> argv{binary.data()};
        for (std::string& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    KoruOutcome r;
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (WIFEXITED(wstatus)) {
        r.status = WEXITSTATUS(wstatus);
    } else {
        r.status = 1000 + WTERMSIG(wstatus);
        r.timed_out = WTERMSIG(wstatus) == SIGALRM;
    }
    if (!run.stdout_file) r.out = file_text(out);
    r.err = file_text(err);
    return r;
}

}  // namespace koru::testing
