// koru under a pseudo-terminal of the test's own: the bytes it sends, read
// as they come; keys typed; the size changed; signals sent; the terminal
// closed; and the way it ended.
#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace koru::testing {

struct PtyOptions {
    std::string term = "xterm-256color";
    std::vector<std::string> args = {"--graphics", "cells"};
    unsigned short rows = 30;
    unsigned short columns = 80;
    std::vector<std::pair<std::string, std::string>> environment;  // set in the child
    // Run through sh -c with this command ($KORU is the binary) instead.
    std::string shell;
};

class PtyRun {
public:
    using Clock = std::chrono::steady_clock;

    explicit PtyRun(const PtyOptions& options = {}) {
        struct winsize ws {};
        ws.ws_col = options.columns;
        ws.ws_row = options.rows;
        // A terminal in its usual cooked modes, to compare with at the end.
        cfmakeraw(&initial_);
        initial_.c_iflag = ICRNL | IXON | IUTF8;
        initial_.c_oflag = OPOST | ONLCR;
        initial_.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN | ECHOCTL | ECHOKE;
        initial_.c_cflag = CS8 | CREAD | B38400;
        initial_.c_cc[VINTR] = 3;
        initial_.c_cc[VQUIT] = 28;
        initial_.c_cc[VERASE] = 127;
        initial_.c_cc[VEOF] = 4;
        initial_.c_cc[VMIN] = 1;
        cfsetispeed(&initial_, B38400);
        cfsetospeed(&initial_, B38400);
        started_at_ = Clock::now();
        pid_ = forkpty(&fd_, nullptr, &initial_, &ws);
        if (pid_ == 0) {
            struct rlimit no_core {0, 0};
            setrlimit(RLIMIT_CORE, &no_core);  // the signals that dump core leave no file
            setenv("TERM", options.term.c_str(), 1);
            setenv("LC_ALL", "C.UTF-8", 1);
            unsetenv("KITTY_WINDOW_ID");
            unsetenv("TMUX");
            unsetenv("STY");
            unsetenv("TERM_PROGRAM");
            unsetenv("SSH_CONNECTION");
            unsetenv("SSH_TTY");
            for (const auto& [name, value] : options.environment) setenv(name.c_str(), value.c_str(), 1);
            if (!options.shell.empty()) {
                setenv("KORU", KORU_BINARY, 1);
                execl("/bin/sh", "sh", "-c", options.shell.c_str(), static_cast<char*>(nullptr));
            } else {
                std::vector<char*> argv;
                argv.push_back(const_cast<char*>(KORU_BINARY));
                for (const std::string& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
                argv.push_back(nullptr);
                execv(KORU_BINARY, argv.data());
            }
            _exit(127);
        }
    }
    ~PtyRun() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGTERM);
            for (int i = 0; i < 100 && !exited(); ++i) read_for(20);
            if (!status_) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
        }
        close_terminal();
    }
    PtyRun(const PtyRun&) = delete;
    PtyRun& operator=(const PtyRun&) = delete;

    bool started() const { return pid_ > 0 && fd_ >= 0; }
    pid_t pid() const { return pid_; }
    Clock::time_point started_at() const { return started_at_; }

    // Reads until the text has come (at or after `from` in the output), or
    // the time is up.
    bool read_until(const std::string& text, int ms = 10000, std::size_t from = 0) {
        auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        while (output.find(text, from) == std::string::npos) {
            if (Clock::now() > deadline || fd_ < 0) return false;
            read_for(20);
        }
        return true;
    }
    // Reads what comes for the time.
    void read_during(int ms) {
        auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        for (auto now = Clock::now(); now < deadline && fd_ >= 0; now = Clock::now())
            read_for(static_cast<int>(
                std::min<long long>(10, std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count())));
    }
    void send(const std::string& keys) {
        if (fd_ >= 0) {
            ssize_t n = write(fd_, keys.data(), keys.size());
            (void)n;
        }
    }
    void resize(unsigned short rows, unsigned short columns) {
        struct winsize ws {};
        ws.ws_row = rows;
        ws.ws_col = columns;
        ioctl(fd_, TIOCSWINSZ, &ws);
    }
    // The terminal goes away: the master side closes.
    void close_terminal() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

    // The wait status once koru has ended, reading its output meanwhile.
    std::optional<int> wait_exit(int ms = 10000) {
        auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        while (!exited()) {
            if (Clock::now() > deadline) return std::nullopt;
            if (fd_ >= 0) read_for(10);
            else usleep(10000);
        }
        // What it sent last is still on its way.
        for (std::size_t before = output.size() + 1; fd_ >= 0 && before != output.size();) {
            before = output.size();
            read_for(20);
        }
        return status_;
    }

    // The terminal's modes now (the master side shares them).
    std::optional<struct termios> modes() const {
        struct termios t {};
        if (fd_ < 0 || tcgetattr(fd_, &t) != 0) return std::nullopt;
        return t;
    }
    const struct termios& initial_modes() const { return initial_; }

    std::string output;

private:
    bool exited() {
        if (status_) return true;
        int status = 0;
        if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
        return status_.has_value();
    }
    void read_for(int ms) {
        struct pollfd p {fd_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return;
        char buffer[8192];
        ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n > 0) output.append(buffer, static_cast<std::size_t>(n));
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    struct termios initial_ {};
    Clock::time_point started_at_;
    std::optional<int> status_;
};

// The status as a shell shows it: the exit status, or 128 + the signal.
inline int shell_status(int wait_status) {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return -1;
}

// True when the terminal modes are those of the start (the flags and
// control characters that matter).
inline bool same_modes(const struct termios& a, const struct termios& b) {
    if (a.c_iflag != b.c_iflag || a.c_oflag != b.c_oflag || a.c_lflag != b.c_lflag || a.c_cflag != b.c_cflag)
        return false;
    for (int i : {VINTR, VQUIT, VERASE, VKILL, VEOF, VMIN, VTIME})
        if (a.c_cc[i] != b.c_cc[i]) return false;
    return true;
}

// What of the terminal's state koru left wrong, judged from the bytes it
// sent (xterm's sequences): the alternate screen, the hidden cursor, the
// keypad mode; empty when all were put back.
inline std::string left_wrong(const std::string& out) {
    std::string wrong;
    auto last = [&](const char* seq) {
        std::size_t at = out.rfind(seq);
        return at == std::string::npos ? -1L : static_cast<long>(at);
    };
    if (last("\x1b[?1049h") > last("\x1b[?1049l")) wrong += " alternate screen still on;";
    if (last("\x1b[?25l") > last("\x1b[?25h")) wrong += " cursor still hidden;";
    if (last("\x1b[?1h") > last("\x1b[?1l")) wrong += " keypad still in application mode;";
    return wrong;
}

}  // namespace koru::testing
