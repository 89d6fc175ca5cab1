// Every signal from outside, on the real binary at a pseudo-terminal, at the host prompt and
// during a session with a loopback partner. A signal whose default action ends the process
// hands the terminal back (the settings from before the start, the scroll region reset,
// autowrap on, the cursor shown) and the parent sees the process die of that signal. A stop
// hands the terminal back before the process stops; once continued the program takes the
// terminal again and the session ends normally with Ctrl+]. SIGXFSZ is ignored. With only a
// handful of descriptors a hanging connect still gives way to SIGTERM at once.
#include <gtest/gtest.h>

#include "tests/e2e/loopback_session.hpp"

#if FERNKOM_HAVE_VTERM

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_server.hpp"
#include "tests/support/pty_session.hpp"
#include "tests/support/test_paths.hpp"

namespace {

using e2e::WAIT_MS;

constexpr std::string_view SESSION_ENDED = "Telnet-Sitzung beendet.";
constexpr int ENDS_WITHIN_MS = 100;  // what a user must see; the test allows a loaded machine
constexpr int ENDS_WITHIN_LOADED_MS = 1000;

enum class Phase { HostPrompt, Relay };

bool processStopped(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)),
                           std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'T';
}

bool waitStopped(support::PtySession& session, bool stopped) {
    for (int i = 0; i < WAIT_MS / 10; ++i) {
        if (processStopped(session.pid()) == stopped) return true;
        session.pump(10);
    }
    return false;
}

// Where a hand-back leaves the cursor: column 1 of the row below the output, as the orderly end
// does (its own row when the cursor stands in column 1), so the shell writes under the session.
void expectLandingBelow(const support::PtySession& session, support::TerminalPosition before) {
    const support::TerminalPosition after = session.screen().cursor();
    EXPECT_EQ(after.row, before.column > 1 ? before.row + 1 : before.row)
        << "the cursor stood at " << before.row << "," << before.column;
    EXPECT_EQ(after.column, 1);
}

// Where the model's cursor stands: at the prompt the terminal shows it; during the relay it is
// hidden, at column 1 below the partner's line and the two line ends of its CR LF.
support::TerminalPosition cursorBefore(Phase phase, const support::PtySession& session) {
    if (phase == Phase::HostPrompt) return session.screen().cursor();
    return {8, 1};
}

// Signals that dump core would leave core files behind.
void noCoreFiles() {
    rlimit limit{};
    if (getrlimit(RLIMIT_CORE, &limit) == 0 && limit.rlim_cur != 0) {
        limit.rlim_cur = 0;
        setrlimit(RLIMIT_CORE, &limit);
    }
}

struct SignalRig {
    support::LoopbackServer server;
    std::unique_ptr<support::PtySession> session;

    SignalRig() { noCoreFiles(); }

    std::string screenText() const { return session->screen().screenText(); }

    void reach(Phase phase, const support::PtyOptions& options = {}) {
        session = std::make_unique<support::PtySession>(options);
        if (phase == Phase::HostPrompt) {
            ASSERT_TRUE(session->waitForText(e2e::HOST_PROMPT, WAIT_MS)) << screenText();
            ASSERT_TRUE(e2e::waitRawMode(*session));
            ASSERT_TRUE(session->type("12"));
            ASSERT_TRUE(session->waitForText(e2e::HOST_PROMPT + "12", WAIT_MS)) << screenText();
        } else {
            ASSERT_TRUE(e2e::reachRelay(*session, server)) << screenText();
            ASSERT_TRUE(server.send("from the partner\r\n"));
            ASSERT_TRUE(session->waitForText("from the partner", WAIT_MS)) << screenText();
        }
    }

    // The session still relays: a key reaches the partner, then Ctrl+] ends the program
    // cleanly and the terminal is handed back.
    void keyThenCtrlBracketEnds() {
        ASSERT_TRUE(session->type("k"));
        ASSERT_TRUE(server.waitReceived(1, WAIT_MS));
        EXPECT_EQ(server.received(), "k");
        ASSERT_TRUE(session->type("\x1d"));
        const support::ExitStatus status = session->waitExit(WAIT_MS);
        EXPECT_TRUE(status.cleanExit()) << "signal " << status.signal;
        e2e::expectHandedBack(*session);
    }
};

struct SignalRow {
    const char* name;
    int signal;
};

const SignalRow ENDING_SIGNALS[] = {
    {"Sigquit", SIGQUIT},     {"Sigusr1", SIGUSR1}, {"Sigusr2", SIGUSR2}, {"Sigalrm", SIGALRM},
    {"Sigvtalrm", SIGVTALRM}, {"Sigprof", SIGPROF}, {"Sigxcpu", SIGXCPU}, {"Sigsys", SIGSYS},
    {"Sigtrap", SIGTRAP},     {"Sigio", SIGIO},
#ifdef SIGSTKFLT
    {"Sigstkflt", SIGSTKFLT},
#endif
#ifdef SIGPWR
    {"Sigpwr", SIGPWR},
#endif
    {"Sigsegv", SIGSEGV},     {"Sigbus", SIGBUS},   {"Sigfpe", SIGFPE},   {"Sigill", SIGILL},
    {"Sigabrt", SIGABRT},     {"Sigrtmin", 0},
};

const SignalRow STOP_SIGNALS[] = {{"Sigtstp", SIGTSTP}, {"Sigttin", SIGTTIN}, {"Sigttou", SIGTTOU}};

struct PhasedRow {
    SignalRow row;
    Phase phase;
};

std::vector<PhasedRow> atEveryPhase(std::span<const SignalRow> rows) {
    std::vector<PhasedRow> result;
    for (const Phase phase : {Phase::HostPrompt, Phase::Relay})
        for (const SignalRow& row : rows) result.push_back({row, phase});
    return result;
}

std::string rowName(const ::testing::TestParamInfo<PhasedRow>& row) {
    return std::string(row.param.row.name) +
           (row.param.phase == Phase::HostPrompt ? "AtHostPrompt" : "DuringRelay");
}

void PrintTo(const PhasedRow& row, std::ostream* out) { *out << row.row.name; }

class EndingSignal : public ::testing::TestWithParam<PhasedRow> {};

TEST_P(EndingSignal, HandsTheTerminalBackAndDiesOfIt) {
    const int number = GetParam().row.signal != 0 ? GetParam().row.signal : SIGRTMIN;
    SignalRig rig;
    rig.reach(GetParam().phase);
    if (HasFatalFailure()) return;
    rig.session->pump(50);
    const support::TerminalPosition cursor = cursorBefore(GetParam().phase, *rig.session);
    ASSERT_TRUE(rig.session->sendSignal(number));
    const support::ExitStatus status = rig.session->waitExit(WAIT_MS);
    EXPECT_FALSE(status.timedOut);
    EXPECT_FALSE(status.exited) << "exit code " << status.code;
    EXPECT_EQ(status.signal, number);
    e2e::expectHandedBack(*rig.session);
    expectLandingBelow(*rig.session, cursor);
    if (GetParam().phase == Phase::Relay) {
        EXPECT_TRUE(rig.server.waitPeerClosed(WAIT_MS)) << "the partner never saw the close";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, EndingSignal, ::testing::ValuesIn(atEveryPhase(ENDING_SIGNALS)),
                         rowName);

class StopSignal : public ::testing::TestWithParam<PhasedRow> {};

TEST_P(StopSignal, HandsTheTerminalBackWhileStoppedAndTakesItAgain) {
    SignalRig rig;
    rig.reach(GetParam().phase);
    if (HasFatalFailure()) return;
    rig.session->pump(50);
    const support::TerminalPosition cursor = cursorBefore(GetParam().phase, *rig.session);
    ASSERT_TRUE(rig.session->sendSignal(GetParam().row.signal));
    ASSERT_TRUE(waitStopped(*rig.session, true)) << "the process did not stop";
    rig.session->pump(50);
    e2e::expectHandedBack(*rig.session);
    expectLandingBelow(*rig.session, cursor);

    const std::size_t before = rig.session->output().size();
    ASSERT_TRUE(rig.session->sendSignal(SIGCONT));
    ASSERT_TRUE(waitStopped(*rig.session, false));
    ASSERT_TRUE(e2e::waitRawMode(*rig.session)) << "raw mode was not taken again";
    for (int i = 0; i < WAIT_MS / 10; ++i) {
        if (rig.session->output().find("\033[1;24r", before) != std::string::npos) break;
        rig.session->pump(10);
    }
    EXPECT_NE(rig.session->output().find("\033[1;24r", before), std::string::npos)
        << "the screen modes were not set again";
    if (GetParam().phase == Phase::HostPrompt) {
        // In the cooked settings the line would wait for a line end and be echoed.
        ASSERT_TRUE(rig.session->type("7.0.0.1\r" + e2e::portLine(rig.server.port())));
        ASSERT_TRUE(rig.session->waitForText(e2e::READY_SHOWN, WAIT_MS)) << rig.screenText();
        ASSERT_TRUE(rig.server.waitConnected(WAIT_MS));
    }
    rig.keyThenCtrlBracketEnds();
    EXPECT_TRUE(rig.session->screen().contains(std::string(SESSION_ENDED))) << rig.screenText();
}

INSTANTIATE_TEST_SUITE_P(Rows, StopSignal, ::testing::ValuesIn(atEveryPhase(STOP_SIGNALS)),
                         rowName);

// Standard input redirected and the terminal exactly 80x25: the cursor position is asked on the
// terminal itself, with its echo off for the moment. A signal during that moment (the terminal
// does not answer) gives the terminal its settings back: ending signals, a crash and a stop.
class CursorQuerySignal : public ::testing::TestWithParam<SignalRow> {};

TEST_P(CursorQuerySignal, GivesTheEchoBack) {
    noCoreFiles();
    support::PtyOptions options;
    options.rows = 25;
    options.inputFile = "/dev/null";
    options.replyDelayMs = -1;
    support::PtySession session(options);
    ASSERT_TRUE(session.waitForOutput("\033[6n", WAIT_MS)) << "no cursor query";
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const int number = GetParam().signal;
    ASSERT_TRUE(session.sendSignal(number));
    if (number == SIGTSTP) {
        ASSERT_TRUE(waitStopped(session, true)) << "the process did not stop";
        EXPECT_EQ(support::settingsText(session.terminalSettings()),
                  support::settingsText(session.initialSettings()))
            << "the settings while stopped";
        ASSERT_TRUE(session.sendSignal(SIGCONT));
        EXPECT_TRUE(session.waitExit(WAIT_MS).cleanExit());  // the input ends the program
    } else {
        const support::ExitStatus status = session.waitExit(WAIT_MS);
        EXPECT_EQ(status.signal, number);
    }
    EXPECT_EQ(support::settingsText(session.terminalSettings()),
              support::settingsText(session.initialSettings()));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CursorQuerySignal,
    ::testing::Values(SignalRow{"Sigquit", SIGQUIT}, SignalRow{"Sigsegv", SIGSEGV},
                      SignalRow{"Sigusr1", SIGUSR1}, SignalRow{"Sigtstp", SIGTSTP}),
    [](const ::testing::TestParamInfo<SignalRow>& row) { return std::string(row.param.name); });

// The terminal answers the cursor query 300 ms late, after the query has given up: whether the
// program has ended by then (its input ends at once) or still waits for a line from a pipe,
// the answer is never echoed and never left for the next program.
class LateCursorAnswer : public ::testing::TestWithParam<bool> {};

TEST_P(LateCursorAnswer, IsNeitherShownNorLeftBehind) {
    const bool stillRunning = GetParam();
    int ends[2] = {-1, -1};
    support::PtyOptions options;
    options.rows = 25;
    options.replyDelayMs = 300;
    if (stillRunning) {
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        options.inputFd = ends[0];
    } else {
        options.inputFile = "/dev/null";
    }
    support::PtySession session(options);
    ASSERT_TRUE(session.waitForOutput("\033[6n", WAIT_MS)) << "no cursor query";
    if (stillRunning) {
        for (int i = 0; i < 60; ++i) session.pump(10);  // the answer comes meanwhile
        close(ends[1]);
    }
    EXPECT_TRUE(session.waitExit(WAIT_MS).cleanExit());
    for (int i = 0; i < 50; ++i) session.pump(10);  // the answer is out, its echo read
    EXPECT_EQ(session.output().find("^["), std::string::npos) << "the answer was echoed";
    EXPECT_FALSE(session.screen().contains("[1;1R")) << session.screen().screenText();
    EXPECT_EQ(support::settingsText(session.terminalSettings()),
              support::settingsText(session.initialSettings()));
    EXPECT_EQ(session.nextProgramReads(), "\n") << "the answer was left in the input";
    if (stillRunning) close(ends[0]);
}

INSTANTIATE_TEST_SUITE_P(Rows, LateCursorAnswer, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& row) {
                             return row.param ? "WhileTheProgramRuns" : "AfterItsInputEnded";
                         });

// A job-control shell in miniature, as the session leader of the terminal: it puts fernkom
// into a process group of its own in the terminal's foreground and waits for it, stops and
// continues included, without ever taking the terminal back.
constexpr const char* JOB_SHELL = R"(
import os, signal, sys
signal.signal(signal.SIGTTOU, signal.SIG_IGN)
pid = os.fork()
if pid == 0:
    os.setpgid(0, 0)
    os.tcsetpgrp(0, os.getpid())
    signal.signal(signal.SIGTTOU, signal.SIG_DFL)
    os.execv(sys.argv[1], sys.argv[1:])
os.setpgid(pid, pid)
os.tcsetpgrp(0, pid)
while True:
    try:
        os.waitpid(pid, os.WUNTRACED | os.WCONTINUED)
    except ChildProcessError:
        break
)";

// The one child of a process (the job a shell started), once it is there.
pid_t childOf(pid_t parent) {
    const std::string path =
        "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
    for (int i = 0; i < WAIT_MS / 10; ++i) {
        std::ifstream children(path);
        pid_t child = -1;
        if (children >> child && child > 0) return child;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

// SIGTSTP, then SIGCONT after a gap of 0 to 500 us, a thousand times, with fernkom a job in the
// terminal's foreground: a SIGCONT that arrives while the stop is being handled wins, as it
// does against the system's own stop, so the program is never left stopped.
TEST(StopRace, AContinueDuringTheStopWins) {
    support::LoopbackServer server;
    support::PtyOptions options;
    options.program = "/usr/bin/python3";
    options.arguments = {"-c", JOB_SHELL, support::binaryPath(), "127.0.0.1",
                         std::to_string(server.port())};
    support::PtySession session(options);
    ASSERT_TRUE(session.waitForText(e2e::READY_SHOWN, WAIT_MS)) << session.screen().screenText();
    ASSERT_TRUE(server.waitConnected(WAIT_MS));
    const pid_t job = childOf(session.pid());
    ASSERT_GT(job, 0);
    constexpr int PAIRS = 1000;
    int leftStopped = 0;
    for (int pair = 0; pair < PAIRS; ++pair) {
        ASSERT_EQ(kill(job, SIGTSTP), 0);
        const auto gap = std::chrono::nanoseconds(pair * 500);
        const auto sent = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - sent < gap) {
        }
        ASSERT_EQ(kill(job, SIGCONT), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        session.pump(0);
        if (!processStopped(job)) continue;
        std::this_thread::sleep_for(std::chrono::milliseconds(45));  // surely continued by now
        if (!processStopped(job)) continue;
        ++leftStopped;
        kill(job, SIGCONT);
    }
    EXPECT_EQ(leftStopped, 0) << "left stopped after SIGTSTP+SIGCONT: " << leftStopped << " of "
                              << PAIRS;
    session.pump(100);
    ASSERT_TRUE(session.type("\x1d"));
    ASSERT_TRUE(session.waitForText(std::string(SESSION_ENDED), WAIT_MS));
    EXPECT_TRUE(session.waitExit(WAIT_MS).cleanExit());
}

// Stopped at an interactive shell, then `bg`: a program in a background process group neither
// sets nor writes the terminal, which stays in the shell's line-editor mode; `fg` gives it back
// to the program, which takes it then (raw mode, the screen modes, a repaint).
TEST(ShellJob, BgAfterAStopLeavesTheShellsTerminalAlone) {
    support::LoopbackServer server;
    support::PtyOptions options;
    options.program = "/bin/bash";
    options.arguments = {"--norc", "--noprofile", "-i"};
    options.environment = {"PS1=shell$ ", "HISTFILE=/dev/null"};
    support::PtySession session(options);
    ASSERT_TRUE(session.waitForText("shell$ ", WAIT_MS)) << session.screen().screenText();
    ASSERT_TRUE(
        session.type(support::binaryPath() + " 127.0.0.1 " + std::to_string(server.port()) + "\r"));
    ASSERT_TRUE(session.waitForText(e2e::READY_SHOWN, WAIT_MS)) << session.screen().screenText();
    ASSERT_TRUE(server.waitConnected(WAIT_MS));
    const pid_t job = childOf(session.pid());
    ASSERT_GT(job, 0);
    const std::size_t beforeStop = session.output().size();
    ASSERT_EQ(kill(job, SIGTSTP), 0);
    ASSERT_TRUE(session.waitFor(
        [&](const support::VtermScreen&) {
            return session.output().find("shell$ ", beforeStop) != std::string::npos;
        },
        WAIT_MS))
        << "no prompt after the stop\n"
        << session.screen().screenText();
    session.pump(200);
    const std::string shellMode = support::settingsText(session.terminalSettings());
    const std::size_t beforeBg = session.output().size();
    ASSERT_TRUE(session.type("bg\r"));
    for (int i = 0; i < 50; ++i) session.pump(20);
    EXPECT_EQ(support::settingsText(session.terminalSettings()), shellMode)
        << "the background job set the terminal";
    const std::string afterBg = session.output().substr(beforeBg);
    for (const std::string_view own : {"\033[r", "\033[1;24r", "\033[?25h", "\033[?7l"})
        EXPECT_EQ(afterBg.find(own), std::string::npos)
            << "the background job wrote to the terminal";

    const std::size_t beforeFg = session.output().size();
    ASSERT_TRUE(session.type("fg\r"));
    ASSERT_TRUE(e2e::waitRawMode(session)) << "raw mode was not taken in the foreground";
    ASSERT_TRUE(session.waitFor(
        [&](const support::VtermScreen&) {
            return session.output().find("\033[1;24r", beforeFg) != std::string::npos;
        },
        WAIT_MS))
        << "the screen modes were not set again";
    ASSERT_TRUE(session.type("k"));
    ASSERT_TRUE(server.waitReceived(1, WAIT_MS));
    ASSERT_TRUE(session.type("\x1d"));
    ASSERT_TRUE(session.waitForText(std::string(SESSION_ENDED), WAIT_MS));
    ASSERT_TRUE(session.type("exit\r"));
    EXPECT_TRUE(session.waitExit(WAIT_MS).exited);
}

// The program started by a shell with limits of its own.
support::PtyOptions underShell(const std::string& limits) {
    support::PtyOptions options;
    options.program = "/bin/sh";
    options.arguments = {"-c", limits + "; exec \"$0\"", support::binaryPath()};
    return options;
}

// SIGXFSZ from outside, or a write past the file size limit in stream mode: the write fails
// and loses its bytes, the session goes on.
TEST(FileSizeLimit, SigxfszIsIgnoredAndTheSessionGoesOn) {
    SignalRig rig;
    rig.reach(Phase::Relay);
    ASSERT_TRUE(rig.session->sendSignal(SIGXFSZ));
    rig.keyThenCtrlBracketEnds();
}

TEST(FileSizeLimit, OutputPastTheLimitIsLostAndTheSessionGoesOn) {
    // Named for this run: test runs of other checkouts on the machine use the same folder.
    const std::string file =
        testing::TempDir() + "fernkom_file_size_limit_" + std::to_string(getpid()) + ".txt";
    SignalRig rig;
    support::PtyOptions options = underShell("ulimit -f 2");  // 1 or 2 KiB, by the shell
    options.outputFile = file;
    rig.session = std::make_unique<support::PtySession>(options);
    ASSERT_TRUE(e2e::waitRawMode(*rig.session));
    ASSERT_TRUE(rig.session->type(e2e::HOST_LINE + e2e::portLine(rig.server.port())));
    ASSERT_TRUE(rig.server.waitConnected(WAIT_MS));
    std::string lines;
    for (int i = 0; i < 500; ++i) lines += "past the file size limit\r\n";
    ASSERT_TRUE(rig.server.send(lines));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    rig.keyThenCtrlBracketEnds();
    std::ifstream written(file, std::ios::binary | std::ios::ate);
    EXPECT_GT(written.tellg(), 0);
    EXPECT_LE(written.tellg(), 2048);
    std::remove(file.c_str());
}

// Descriptors the test inherited (from the test runner) would reach the program and take the
// few it is given.
void noInheritedDescriptors() {
    for (int fd = 3; fd < 1024; ++fd) {
        const int flags = fcntl(fd, F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

class FewDescriptors : public ::testing::TestWithParam<int> {};

// No descriptor is needed to see SIGTERM: with 4 to 7 of them (the standard three and the
// socket) SIGTERM still ends a connect that hangs, quietly and at once.
TEST_P(FewDescriptors, SigtermEndsAHangingConnectAtOnce) {
#ifdef __SANITIZE_ADDRESS__
    // The sanitizer runtime opens descriptors of its own while the program runs: the type
    // check of a call through an interface probes memory through a pipe of its own, and
    // without one it reports the object as invalid.
    if (GetParam() < 7) GTEST_SKIP() << "no descriptor left for the sanitizer runtime";
#endif
    const support::HangingPort hanging;
    SignalRig rig;
    noInheritedDescriptors();
    rig.session = std::make_unique<support::PtySession>(
        underShell("ulimit -n " + std::to_string(GetParam())));
    ASSERT_TRUE(rig.session->waitForText(e2e::HOST_PROMPT, WAIT_MS)) << rig.screenText();
    ASSERT_TRUE(e2e::waitRawMode(*rig.session));
    ASSERT_TRUE(rig.session->type(e2e::HOST_LINE + e2e::portLine(hanging.port())));
    ASSERT_TRUE(rig.session->waitForText("Socket erzeugt", WAIT_MS)) << rig.screenText();
    rig.session->pump(200);  // the connect is under way
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(rig.session->sendSignal(SIGTERM));
    const support::ExitStatus status = rig.session->waitExit(WAIT_MS);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - sent)
                          .count();
    EXPECT_TRUE(status.cleanExit())
        << "signal " << status.signal << " timed out " << status.timedOut;
    EXPECT_LT(took, ENDS_WITHIN_LOADED_MS) << "the aim is " << ENDS_WITHIN_MS << " ms";
    RecordProperty("ms_from_sigterm_to_exit", static_cast<int>(took));
    EXPECT_FALSE(rig.session->screen().contains("Fehler beim Verbindungsaufbau"))
        << rig.screenText();
    e2e::expectHandedBack(*rig.session);
}

INSTANTIATE_TEST_SUITE_P(Limits, FewDescriptors, ::testing::Values(4, 5, 6, 7),
                         [](const ::testing::TestParamInfo<int>& limit) {
                             return "UlimitN" + std::to_string(limit.param);
                         });

// A lookup of HOST that hangs, against a name server that never answers (in a network and mount
// namespace of the test's own): SIGTERM, SIGHUP, SIGINT and Ctrl+C end it at once. Nothing of
// the terminal is touched yet, so the process dies of the signal and leaves it as it was.
struct LookupBreak {
    const char* name;
    int signal;  // 0: Ctrl+C typed at the terminal
};

const LookupBreak LOOKUP_BREAKS[] = {
    {"Sigterm", SIGTERM}, {"Sighup", SIGHUP}, {"Sigint", SIGINT}, {"CtrlC", 0}};

void PrintTo(const LookupBreak& row, std::ostream* out) { *out << row.name; }

// The namespaces can be made here (the test runs as root).
bool lookupCanBeIsolated() {
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        execl(FERNKOM_UNANSWERED_LOOKUP, FERNKOM_UNANSWERED_LOOKUP, "/bin/true", nullptr);
        _exit(127);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// The resolver has a socket open: the lookup is under way.
bool holdsASocket(pid_t pid) {
    const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target.string().starts_with("socket:")) return true;
    }
    return false;
}

class HangingLookup : public ::testing::TestWithParam<LookupBreak> {};

TEST_P(HangingLookup, EndsAtOnceAndLeavesTheTerminalAsItWas) {
    if (!lookupCanBeIsolated()) GTEST_SKIP() << "no namespaces of the test's own (needs root)";
    support::PtyOptions options;
    options.program = FERNKOM_UNANSWERED_LOOKUP;
    options.arguments = {support::binaryPath(), "unanswered.example", "80"};
    support::PtySession session(options);
    bool asking = false;
    for (int i = 0; i < WAIT_MS / 10 && !asking; ++i) {
        asking = holdsASocket(session.pid());
        if (!asking) session.pump(10);
    }
    ASSERT_TRUE(asking) << "the lookup did not start";
    session.pump(50);  // well inside the lookup, which waits for seconds
    const int signal = GetParam().signal != 0 ? GetParam().signal : SIGINT;
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(GetParam().signal != 0 ? session.sendSignal(signal) : session.type("\x03"));
    for (int i = 0; i < WAIT_MS && session.running(); ++i) session.pump(1);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - sent)
                          .count();
    const support::ExitStatus status = session.waitExit(WAIT_MS);
    EXPECT_FALSE(status.timedOut);
    EXPECT_FALSE(status.exited) << "exit code " << status.code;
    EXPECT_EQ(status.signal, signal);
    EXPECT_LT(took, ENDS_WITHIN_LOADED_MS) << "the aim is " << ENDS_WITHIN_MS << " ms";
    RecordProperty("ms_from_signal_to_end", static_cast<int>(took));
    EXPECT_EQ(support::settingsText(session.terminalSettings()),
              support::settingsText(session.initialSettings()));
    // Only the terminal's own echo of Ctrl+C, nothing of the program.
    EXPECT_EQ(session.output(), GetParam().signal != 0 ? "" : "^C");
}

INSTANTIATE_TEST_SUITE_P(Rows, HangingLookup, ::testing::ValuesIn(LOOKUP_BREAKS),
                         [](const ::testing::TestParamInfo<LookupBreak>& row) {
                             return std::string(row.param.name) + "DuringTheLookup";
                         });

}  // namespace

#else

#error "the screen is read back through libvterm: install it with tools/setup.sh test"

#endif  // FERNKOM_HAVE_VTERM
