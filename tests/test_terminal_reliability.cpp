// The terminal front end when the terminal misbehaves or goes away, and
// when signals come: koru never hangs or spins, and always leaves the
// terminal as it found it.
#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "support/pty_run.hpp"

namespace {

using koru::testing::left_wrong;
using koru::testing::PtyOptions;
using koru::testing::PtyRun;
using koru::testing::same_modes;
using koru::testing::shell_status;

// The terminal closes while no hang-up signal reaches koru (the shell that
// started it ignores it and stays): koru sees the end of its input and ends
// as after a hang-up.
TEST(TerminalGone, EndOfInputEndsKoruAsAHangUp) {
    PtyOptions o;
    o.shell = "trap '' HUP; \"$KORU\" --graphics cells; exit $?";
    PtyRun koru(o);
    ASSERT_TRUE(koru.started());
    ASSERT_TRUE(koru.read_until("continue."));
    koru.close_terminal();
    auto status = koru.wait_exit(3000);
    ASSERT_TRUE(status.has_value()) << "koru goes on waiting for a terminal that is gone";
    EXPECT_EQ(shell_status(*status), 128 + SIGHUP);
}

// Every signal whose default ends the process: the terminal modes, the
// normal screen, the cursor and the keypad are put back, and koru ends by
// the signal (128 + N, as a shell reports it).
TEST(TerminalSignals, EverySignalThatEndsKoruRestoresTheTerminalFirst) {
    const int signals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,      SIGPIPE,
                           SIGXCPU, SIGXFSZ,   SIGVTALRM, SIGPROF, SIGTRAP, SIGSYS, SIGPOLL, SIGPWR,
                           SIGABRT, SIGRTMIN, SIGRTMIN + 5, SIGRTMAX};
    std::vector<std::unique_ptr<PtyRun>> runs;
    for (int signo : signals) {
        runs.push_back(std::make_unique<PtyRun>());
        (void)signo;
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        ASSERT_TRUE(runs[i]->started());
        ASSERT_TRUE(runs[i]->read_until("continue.")) << "signal " << signals[i];
        // Into the main menu's line input first.
        runs[i]->send("\r");
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        ASSERT_TRUE(runs[i]->read_until("Selection is")) << "signal " << signals[i];
        kill(runs[i]->pid(), signals[i]);
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        PtyRun& koru = *runs[i];
        int signo = signals[i];
        auto status = koru.wait_exit(5000);
        ASSERT_TRUE(status.has_value()) << "signal " << signo << ": koru did not end";
        EXPECT_EQ(shell_status(*status), 128 + signo) << "signal " << signo << " (" << strsignal(signo) << ")";
        auto modes = koru.modes();
        ASSERT_TRUE(modes.has_value());
        EXPECT_TRUE(same_modes(*modes, koru.initial_modes()))
            << "signal " << signo << " (" << strsignal(signo) << "): the terminal is left in koru's modes";
        EXPECT_EQ(left_wrong(koru.output), "") << "signal " << signo << " (" << strsignal(signo) << ")";
    }
}

// A terminal that cannot move its cursor: a plain message and the usage
// status before anything is sent to it.
TEST(TerminalUnfit, DumbTerminalIsRefusedBeforeAnythingIsDrawn) {
    PtyOptions o;
    o.term = "dumb";
    o.args = {};
    PtyRun koru(o);
    ASSERT_TRUE(koru.started());
    auto status = koru.wait_exit(5000);
    ASSERT_TRUE(status.has_value()) << "koru did not end: " << koru.output;
    EXPECT_EQ(shell_status(*status), 2);
    EXPECT_NE(koru.output.find("TERM=dumb cannot move its cursor"), std::string::npos) << koru.output;
    EXPECT_EQ(koru.output.find('\x1b'), std::string::npos) << "escape sequences were sent: " << koru.output;
}

}  // namespace
