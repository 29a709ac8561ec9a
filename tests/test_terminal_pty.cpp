// The terminal front end under a pseudo-terminal: the bytes koru sends, read
// as they come, for what an emulator's screen does not keep (the cursor's
// shape).
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

class PtyRun {
public:
    explicit PtyRun(const char* term) {
        struct winsize ws {};
        ws.ws_col = 80;
        ws.ws_row = 30;
        pid_ = forkpty(&fd_, nullptr, nullptr, &ws);
        if (pid_ == 0) {
            setenv("TERM", term, 1);
            setenv("LC_ALL", "C.UTF-8", 1);
            unsetenv("KITTY_WINDOW_ID");
            unsetenv("TMUX");
            execl(KORU_BINARY, KORU_BINARY, "--graphics", "cells", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~PtyRun() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            for (int i = 0; i < 100 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) read_for(20);
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) close(fd_);
    }
    bool started() const { return pid_ > 0 && fd_ >= 0; }

    // Reads until the text has come, or the time is up.
    bool read_until(const std::string& text, int ms = 10000) {
        auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        while (output.find(text) == std::string::npos) {
            if (Clock::now() > deadline) return false;
            read_for(50);
        }
        return true;
    }
    void send(const std::string& keys) { ASSERT_EQ(write(fd_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }

    std::string output;

private:
    void read_for(int ms) {
        struct pollfd p {fd_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return;
        char buffer[8192];
        ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n > 0) output.append(buffer, static_cast<std::size_t>(n));
    }

    pid_t pid_ = -1;
    int fd_ = -1;
};

// The shape goes out when the line input starts, not later: an underline
// while typing over, a block after Ins.
TEST(TerminalCursorShape, ChangesWhileTheLineIsRead) {
    // tmux's description has the shape sequences; kitty's lacks them and
    // gets the standard ones.
    int tried = 0;
    for (const char* term : {"tmux-256color", "xterm-kitty"}) {
        if (std::system((std::string("infocmp ") + term + " >/dev/null 2>&1").c_str()) != 0) continue;
        ++tried;
        PtyRun koru(term);
        ASSERT_TRUE(koru.started());
        ASSERT_TRUE(koru.read_until("continue.")) << term;
        ASSERT_TRUE(koru.read_until("\x1b[3 q", 2000)) << term << ": no underline cursor at the title's prompt";
        koru.send("\r");
        ASSERT_TRUE(koru.read_until("Selection is")) << term;
        koru.send("\x1b[2~");  // Ins
        EXPECT_TRUE(koru.read_until("\x1b[1 q", 2000)) << term << ": no block cursor in insert mode";
    }
    if (tried == 0) GTEST_SKIP() << "no terminal description with cursor shapes";
}

}  // namespace
