// How much the terminal front end sends and how fast it starts: koru runs
// under a pseudo-terminal of 80x30 with TERM=xterm-256color, and this program
// plays the terminal, counting the bytes of each screen update.
//
//   koru_bench [path-to-koru] [runs]
//
// Figures: bytes for typing one character into the main menu's selection
// field, bytes for drawing the main menu after the title screen, time from
// start to the title screen drawn (median and best of the runs), side by
// side with the time Debian's dialog takes to draw a message box under the
// same pseudo-terminal (goal: koru at most 1.2 times dialog's); bytes and
// time for one frame of the graphics screen as cells, sixel and kitty image.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Koru {
    pid_t pid = -1;
    int fd = -1;
    Clock::time_point started;
    std::string output;  // everything received so far
};

Koru start(const char* binary, const std::vector<std::string>& args) {
    Koru k;
    struct winsize ws {};
    ws.ws_col = 80;
    ws.ws_row = 30;
    k.started = Clock::now();
    k.pid = forkpty(&k.fd, nullptr, nullptr, &ws);
    if (k.pid < 0) {
        std::perror("forkpty");
        std::exit(1);
    }
    if (k.pid == 0) {
        setenv("TERM", "xterm-256color", 1);
        setenv("LC_ALL", "C.UTF-8", 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(binary));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(binary, argv.data());
        _exit(127);
    }
    return k;
}

// Answers the queries a terminal answers (the primary device attributes of
// an xterm without graphics), so that probing costs what it costs in a real
// terminal.
void answer_queries(Koru& k, std::size_t from) {
    std::size_t at = from;
    while ((at = k.output.find("\x1b[c", at)) != std::string::npos) {
        static constexpr char reply[] = "\x1b[?62;22c";
        ssize_t ignored = write(k.fd, reply, sizeof reply - 1);
        (void)ignored;
        at += 3;
    }
}

// Reads until the text has arrived and then nothing more for quiet_ms;
// returns the bytes read and the time of the last byte.
std::size_t read_until(Koru& k, const std::string& text, int quiet_ms, Clock::time_point* last_byte = nullptr) {
    std::size_t begin = k.output.size();
    bool seen = false;
    auto deadline = Clock::now() + std::chrono::seconds(10);
    for (;;) {
        struct pollfd p {k.fd, POLLIN, 0};
        int timeout = seen ? quiet_ms : 100;
        int r = poll(&p, 1, timeout);
        if (r > 0) {
            char buffer[65536];
            ssize_t n = read(k.fd, buffer, sizeof buffer);
            if (n <= 0) break;
            std::size_t before = k.output.size();
            k.output.append(buffer, static_cast<std::size_t>(n));
            if (last_byte) *last_byte = Clock::now();
            answer_queries(k, before >= 2 ? before - 2 : 0);
            if (!seen && k.output.find(text, begin) != std::string::npos) seen = true;
        } else if (seen) {
            break;
        }
        if (Clock::now() > deadline) {
            std::fprintf(stderr, "timed out waiting for \"%s\"\n", text.c_str());
            break;
        }
    }
    return k.output.size() - begin;
}

void send(Koru& k, const char* keys) {
    ssize_t ignored = write(k.fd, keys, std::strlen(keys));
    (void)ignored;
}

void finish(Koru& k) {
    kill(k.pid, SIGTERM);
    int status = 0;
    // Drain so that koru's restore output does not block it.
    for (int i = 0; i < 50; ++i) {
        char buffer[4096];
        struct pollfd p {k.fd, POLLIN, 0};
        if (poll(&p, 1, 20) > 0 && read(k.fd, buffer, sizeof buffer) <= 0) break;
        if (waitpid(k.pid, &status, WNOHANG) == k.pid) {
            k.pid = -1;
            break;
        }
    }
    if (k.pid > 0) waitpid(k.pid, &status, 0);
    close(k.fd);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const char* binary = argc > 1 ? argv[1] : KORU_BINARY;
    int runs = argc > 2 ? std::atoi(argv[2]) : 15;
    if (runs < 1) runs = 1;

    std::vector<double> title_ms;
    std::vector<double> dialog_ms;
    // The share of loading the program alone: start to --version printed.
    std::vector<double> version_ms;
    std::vector<double> dialog_version_ms;
    std::vector<double> menu_bytes;
    std::vector<double> key_bytes;
    std::size_t title_bytes = 0;
    const char* dialog = "/usr/bin/dialog";
    bool have_dialog = access(dialog, X_OK) == 0;
    for (int i = 0; i < runs; ++i) {
        if (have_dialog) {
            // The yardstick, run in turn with koru: a curses program's
            // first screen, a message box.
            Koru d = start(dialog, {"--msgbox", "Press <ENTER> to continue.", "10", "40"});
            Clock::time_point last{};
            read_until(d, "continue.", 60, &last);
            dialog_ms.push_back(std::chrono::duration<double, std::milli>(last - d.started).count());
            finish(d);
            Koru dv = start(dialog, {"--version"});
            read_until(dv, "\n", 30, &last);
            dialog_version_ms.push_back(std::chrono::duration<double, std::milli>(last - dv.started).count());
            finish(dv);
        }
        {
            Koru kv = start(binary, {"--version"});
            Clock::time_point last{};
            read_until(kv, "\n", 30, &last);
            version_ms.push_back(std::chrono::duration<double, std::milli>(last - kv.started).count());
            finish(kv);
        }
        Koru k = start(binary, {});
        Clock::time_point last{};
        title_bytes = read_until(k, "continue.", 60, &last);
        title_ms.push_back(std::chrono::duration<double, std::milli>(last - k.started).count());

        send(k, "\r");
        menu_bytes.push_back(static_cast<double>(read_until(k, "Selection is", 60)));

        send(k, "1");
        key_bytes.push_back(static_cast<double>(read_until(k, "1", 60)));
        finish(k);
    }

    // One graphics frame in each way of showing it: the bytes and the time
    // from the Enter that ends the last field of a design (the calculation,
    // the drawing and the results panel are a fraction of a millisecond of
    // it) to the last byte of the frame.
    struct FrameFigures {
        const char* mode;
        const char* ends_with;
        std::vector<double> bytes;
        std::vector<double> ms;
    };
    std::vector<FrameFigures> frames = {
        {"cells", "MENU.", {}, {}}, {"sixel", "\x1b[?8452l", {}, {}}, {"kitty", "m=0;", {}, {}}};
    for (FrameFigures& f : frames) {
        for (int i = 0; i < runs; ++i) {
            Koru k = start(binary, {"--graphics", f.mode});
            read_until(k, "continue.", 60);
            for (const char* field : {"\r", "1\r", "\r", "20000\r", "1\r", "10\r", "15\r", "10000\r"}) {
                send(k, field);
                read_until(k, "", 40);
            }
            send(k, "5");
            read_until(k, "", 40);
            Clock::time_point sent = Clock::now();
            Clock::time_point last{};
            send(k, "\r");
            std::size_t bytes = read_until(k, f.ends_with, 100, &last);
            f.bytes.push_back(static_cast<double>(bytes));
            f.ms.push_back(std::chrono::duration<double, std::milli>(last - sent).count());
            finish(k);
        }
    }

    std::printf("koru under a pseudo-terminal, 80x30, TERM=xterm-256color, %d runs\n", runs);
    std::printf("  start to title screen drawn : %.2f ms median, %.2f ms best (goal <= 10 ms)\n",
                median(title_ms), *std::min_element(title_ms.begin(), title_ms.end()));
    if (!dialog_ms.empty())
        std::printf("  dialog's message box drawn  : %.2f ms median, %.2f ms best; koru / dialog %.2f (goal <= 1.2)\n",
                    median(dialog_ms), *std::min_element(dialog_ms.begin(), dialog_ms.end()),
                    median(title_ms) / median(dialog_ms));
    else
        std::printf("  dialog's message box drawn  : dialog is not installed (apt-get install dialog)\n");
    std::printf("  start to --version printed  : koru %.2f ms median", median(version_ms));
    if (!dialog_version_ms.empty()) std::printf(", dialog %.2f ms median", median(dialog_version_ms));
    std::printf(" (loading the program alone)\n");
    std::printf("  title screen                : %zu bytes\n", title_bytes);
    std::printf("  main menu after the title   : %.0f bytes (goal <= 8192)\n", median(menu_bytes));
    std::printf("  one character typed in menu : %.0f bytes (goal <= 24)\n", median(key_bytes));
    for (const FrameFigures& f : frames)
        std::printf("  graphics frame, %-5s       : %.0f bytes, %.2f ms median (goal <= 65536 bytes, <= 20 ms)\n",
                    f.mode, median(f.bytes), median(f.ms));
    return 0;
}
