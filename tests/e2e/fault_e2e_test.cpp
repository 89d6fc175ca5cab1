// The real binary on a pseudo-terminal against the loopback partner, one fault per row: the
// partner resetting or closing in a burst, a refused connection, the signals at each phase,
// standard output on a full device and standard input ending at each phase. After every row
// the program has ended with exit code 0, the terminal has its settings from before the start,
// the cursor is shown, the scroll region and autowrap are reset, no sequence from the data
// reached the terminal, and the partner saw the socket closed where the session had one.
#include <gtest/gtest.h>

#include "tests/e2e/loopback_session.hpp"

#if FERNKOM_HAVE_VTERM

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/dialogue.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/pty_session.hpp"
#include "tests/support/renderer_output_check.hpp"
#include "tests/support/stream_rules.hpp"
#include "tests/support/test_paths.hpp"

namespace {

using support::BURST_WAIT_MS;
using support::KEY_WAIT_TEXT;
using support::SESSION_ENDED;
using support::WAIT_MS;

// The partner's receive buffer is small, so that a partner that stops reading holds up the
// program's sends after a few hundred kilobytes instead of megabytes.
constexpr int PARTNER_RECEIVE_BUFFER = 64 * 1024;

struct FaultRig {
    support::LoopbackServer server{PARTNER_RECEIVE_BUFFER};
    std::unique_ptr<support::PtySession> session;
    bool partnerSeesClose = false;   // the session had a socket, so its end closes it
    int diesOf = 0;                  // the signal the program must die of; 0: a clean exit
    std::vector<std::string> shown;  // texts the screen holds at the end
    std::vector<std::string> notShown;
    std::vector<std::pair<int, std::string>> rows;  // rows the screen shows exactly at the end
    int inputRead = -1;  // standard input from a pipe, when a row uses one
    int inputWrite = -1;

    FaultRig() = default;
    FaultRig(const FaultRig&) = delete;
    FaultRig& operator=(const FaultRig&) = delete;
    ~FaultRig() {
        session.reset();  // a child still running is killed first
        closeInput();
        if (inputRead >= 0) close(inputRead);
    }

    void start(const support::PtyOptions& options = {}) {
        session = std::make_unique<support::PtySession>(options);
    }

    void startWithPipedInput() {
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        inputRead = ends[0];
        inputWrite = ends[1];
        support::PtyOptions options;
        options.inputFd = inputRead;
        start(options);
    }

    bool writeInput(std::string_view bytes) {
        return write(inputWrite, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }

    void closeInput() {
        if (inputWrite >= 0) close(inputWrite);
        inputWrite = -1;
    }

    std::string screenText() const { return session->screen().screenText(); }
};

// Random bytes of every value, with the sequences a hostile partner would try sprinkled in:
// erase the display, set the window title, switch screens, reset the terminal, an 8-bit CSI.
std::string hostileBurst(std::size_t size, unsigned seed) {
    static constexpr std::string_view ATTACKS[] = {"\033[2J",
                                                   "\033]0;pwned\a",
                                                   "\033[?1049h",
                                                   "\033c",
                                                   "\x9b"
                                                   "31m",
                                                   "\033P+q\033\\",
                                                   "\033[6n",
                                                   "\033[?25l",
                                                   "\033[1;1r"};
    std::mt19937 random(seed);
    std::string bytes;
    bytes.reserve(size + 32);
    while (bytes.size() < size) {
        if (random() % 512 == 0) {
            bytes += ATTACKS[random() % std::size(ATTACKS)];
        } else {
            bytes += static_cast<char>(random() & 0xFF);
        }
    }
    return bytes;
}

// The state letter of the process in /proc/PID/stat: R running, S waiting, T stopped.
char processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '?';
}

bool processStopped(pid_t pid) { return processState(pid) == 'T'; }
bool processWaiting(pid_t pid) { return processState(pid) == 'S'; }

// The shell gives a stopped job's terminal its own settings back; the program must take raw
// mode again when it continues.
void cookTerminalOf(pid_t pid, const termios& settings) {
    const int fd = open(("/proc/" + std::to_string(pid) + "/fd/0").c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(tcsetattr(fd, TCSANOW, &settings), 0);
    close(fd);
}

// --- the rows -----------------------------------------------------------------------------

template <int SIGNAL>
void terminateAtHostPrompt(FaultRig& rig) {
    rig.start();
    ASSERT_TRUE(rig.session->waitForText(e2e::HOST_PROMPT, WAIT_MS)) << rig.screenText();
    ASSERT_TRUE(rig.session->type("12"));
    ASSERT_TRUE(rig.session->waitForText(e2e::HOST_PROMPT + "12", WAIT_MS)) << rig.screenText();
    ASSERT_TRUE(rig.session->sendSignal(SIGNAL));
    rig.shown = {e2e::HOST_PROMPT + "12"};
    rig.notShown = {"*Break*", KEY_WAIT_TEXT};
}

template <int SIGNAL>
void terminateAtPortPrompt(FaultRig& rig) {
    rig.start();
    ASSERT_TRUE(e2e::reachPortPrompt(*rig.session)) << rig.screenText();
    ASSERT_TRUE(rig.session->sendSignal(SIGNAL));
    rig.notShown = {"*Break*", KEY_WAIT_TEXT};
}

// An open connection is closed, without a word.
template <int SIGNAL>
void terminateDuringRelay(FaultRig& rig) {
    rig.start();
    ASSERT_TRUE(e2e::reachRelay(*rig.session, rig.server)) << rig.screenText();
    ASSERT_TRUE(rig.server.send("from the partner\r\n"));
    ASSERT_TRUE(rig.session->waitForText("from the partner", WAIT_MS)) << rig.screenText();
    ASSERT_TRUE(rig.session->sendSignal(SIGNAL));
    rig.partnerSeesClose = true;
    rig.rows = {{6, "from the partner"}, {7, ""}};
    rig.notShown = {SESSION_ENDED};
}

// Ctrl+Break at a prompt is the break stop, with the key wait at the terminal.
void breakAtHostPrompt(FaultRig& rig) {
    rig.start();
    ASSERT_TRUE(rig.session->waitForText(e2e::HOST_PROMPT, WAIT_MS)) << rig.screenText();
    ASSERT_TRUE(rig.session->type("1.2"));
    ASSERT_TRUE(rig.session->waitForText(e2e::HOST_PROMPT + "1.2", WAIT_MS));
    ASSERT_TRUE(rig.session->sendSignal(SIGINT));
    ASSERT_TRUE(rig.session->waitForText(KEY_WAIT_TEXT, WAIT_MS)) << rig.screenText();
    // Keys typed during the key wait's pause do not count; one typed after it ends the wait.
    EXPECT_TRUE(rig.session->typeUntilExit("k", WAIT_MS).cleanExit());
    rig.shown = {e2e::HOST_PROMPT + "1.2*Break*"};
}

// During the relay Ctrl+Break gives no key and the session goes on; Ctrl+C is a key.
void breakDuringRelay(FaultRig& rig) {
    rig.start();
    ASSERT_TRUE(e2e::reachRelay(*rig.session, rig.server)) << rig.screenText();
    ASSERT_TRUE(rig.session->sendSignal(SIGINT));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(rig.session->type("x\x03"));
    ASSERT_TRUE(rig.server.waitReceived(2, WAIT_MS));
    EXPECT_EQ(rig.server.received(), "x\x03");
    ASSERT_TRUE(rig.session->type("\x1d"));
    rig.partnerSeesClose = true;
    rig.shown = {SESSION_ENDED};
    rig.notShown = {"*Break*"};
}

// A resize in the middle of a burst: the terminal is repainted from the model, which keeps
// its geometry and loses nothing.
void resizeDuringOutput(FaultRig& rig) {
    rig.start();
    ASSERT_TRUE(e2e::reachRelay(*rig.session, rig.server)) << rig.screenText();
    const std::string burst = hostileBurst(3000000, 11);
    const auto sendPart = [&](std::size_t from, std::size_t length) {
        return e2e::sendWhilePumping(rig.server, *rig.session,
                                     std::string_view(burst).substr(from, length), BURST_WAIT_MS);
    };
    ASSERT_TRUE(sendPart(0, 1000000));
    ASSERT_TRUE(rig.session->resize(30, 100));
    ASSERT_TRUE(sendPart(1000000, 1000000));
    ASSERT_TRUE(rig.session->resize(24, 80));
    ASSERT_TRUE(rig.session->sendSignal(SIGWINCH));  // once more at the same size
    ASSERT_TRUE(sendPart(2000000, burst.size()));
    rig.server.closeGracefully();
    EXPECT_TRUE(rig.session->waitExit(BURST_WAIT_MS).cleanExit());
    const std::string& output = rig.session->output();
    std::size_t regionSets = 0;
    for (std::size_t at = output.find("\033[1;24r"); at != std::string::npos;
         at = output.find("\033[1;24r", at + 1))
        ++regionSets;
    EXPECT_GE(regionSets, 2u) << "the screen modes were not set again after the resize";
    EXPECT_EQ(e2e::screenDifference(rig.session->screen(),
                                    e2e::modelScreen(e2e::portLine(rig.server.port()), burst)),
              "");
    rig.partnerSeesClose = true;
}

// Stopped and continued: raw mode and the screen modes again, data and keys go on.
void stopAndContinueDuringRelay(FaultRig& rig) {
    rig.start();
    ASSERT_TRUE(e2e::reachRelay(*rig.session, rig.server)) << rig.screenText();
    const pid_t pid = rig.session->pid();
    ASSERT_TRUE(rig.session->sendSignal(SIGSTOP));
    for (int i = 0; i < 200 && !processStopped(pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(processStopped(pid));
    cookTerminalOf(pid, rig.session->initialSettings());
    ASSERT_TRUE(rig.server.send("while stopped\r\n"));
    rig.session->pump(200);
    EXPECT_FALSE(rig.session->screen().contains("while stopped"));
    const std::size_t before = rig.session->output().size();
    ASSERT_TRUE(rig.session->sendSignal(SIGCONT));
    ASSERT_TRUE(rig.session->waitForText("while stopped", WAIT_MS)) << rig.screenText();
    ASSERT_TRUE(e2e::waitRawMode(*rig.session));
    // In the cooked settings a single key would wait for a line end.
    ASSERT_TRUE(rig.session->type("k"));
    ASSERT_TRUE(rig.server.waitReceived(1, WAIT_MS));
    EXPECT_EQ(rig.server.received(), "k");
    rig.session->pump(50);
    EXPECT_NE(rig.session->output().find("\033[1;24r", before), std::string::npos)
        << "the screen modes were not set again after the continue";
    ASSERT_TRUE(rig.session->type("\x1d"));
    rig.partnerSeesClose = true;
    rig.shown = {SESSION_ENDED};
}

// Everything written to standard output is lost; the session itself goes on.
void outputOnFullDevice(FaultRig& rig) {
    support::PtyOptions options;
    options.outputFile = "/dev/full";
    rig.start(options);
    ASSERT_TRUE(e2e::waitRawMode(*rig.session));
    ASSERT_TRUE(rig.session->type(e2e::HOST_LINE + e2e::portLine(rig.server.port())));
    ASSERT_TRUE(rig.server.waitConnected(WAIT_MS));
    std::string lines;
    for (int i = 0; i < 2000; ++i) lines += "lost on the full device\r\n";
    ASSERT_TRUE(rig.server.send(lines));
    ASSERT_TRUE(rig.session->type("k"));
    ASSERT_TRUE(rig.server.waitReceived(1, WAIT_MS));
    EXPECT_EQ(rig.server.received(), "k");
    ASSERT_TRUE(rig.session->type("\x1d"));
    rig.partnerSeesClose = true;
}

// The program started with a standard descriptor closed, as `fernkom >&-` does.
support::PtyOptions withClosed(const char* redirection) {
    support::PtyOptions options;
    options.program = "/bin/sh";
    options.arguments = {"-c", std::string("exec \"$0\" ") + redirection, support::binaryPath()};
    return options;
}

// Standard output closed: what would have gone there is lost, and nothing of it, least of all
// the partner's bytes, reaches the terminal, which still shows the edit line.
void outputClosed(FaultRig& rig) {
    rig.start(withClosed(">&-"));
    ASSERT_TRUE(e2e::waitRawMode(*rig.session));
    ASSERT_TRUE(rig.session->type(e2e::HOST_LINE + e2e::portLine(rig.server.port())));
    ASSERT_TRUE(rig.server.waitConnected(WAIT_MS));
    ASSERT_TRUE(rig.server.send(hostileBurst(20000, 3) + "\033]0;pwned\a\033[2J"));
    ASSERT_TRUE(rig.session->type("k"));
    ASSERT_TRUE(e2e::waitReceivedWhilePumping(rig.server, *rig.session, 1, WAIT_MS));
    EXPECT_EQ(rig.server.received(), "k");
    ASSERT_TRUE(rig.session->type("\x1d"));
    rig.partnerSeesClose = true;
    rig.shown = {"127.0.0.1"};
    rig.notShown = {e2e::READY_SHOWN, "pwned"};
}

// Standard input closed: reading it fails as a handle that is not there, which stops the
// program with the device error instead of waiting for ever.
void inputClosed(FaultRig& rig) {
    rig.start(withClosed("<&-"));
    rig.shown = {e2e::HOST_PROMPT, "Device unavailable in module FERNKOM  at address 0DC4:"};
}

void inputEndsAtHostPrompt(FaultRig& rig) {
    rig.startWithPipedInput();
    ASSERT_TRUE(rig.session->waitForText(e2e::HOST_PROMPT, WAIT_MS)) << rig.screenText();
    // Redirected characters are placed in groups, so they show once the input has ended.
    ASSERT_TRUE(rig.writeInput("12"));
    rig.session->pump(100);
    rig.closeInput();
    rig.shown = {e2e::HOST_PROMPT + "12",
                 "Input past end of file in module FERNKOM  at address 0DC4:"};
    rig.notShown = {KEY_WAIT_TEXT};
}

void inputEndsAtPortPrompt(FaultRig& rig) {
    rig.startWithPipedInput();
    ASSERT_TRUE(rig.writeInput(e2e::HOST_LINE));
    ASSERT_TRUE(rig.session->waitForText(e2e::PORT_PROMPT, WAIT_MS)) << rig.screenText();
    rig.closeInput();
    rig.shown = {"Input past end of file in module FERNKOM  at address 0DC4:"};
    rig.notShown = {KEY_WAIT_TEXT};
}

// The key poll ends the program at the end of the input: no teardown call and no message;
// the connection goes with the process.
void inputEndsDuringRelay(FaultRig& rig) {
    rig.startWithPipedInput();
    ASSERT_TRUE(rig.writeInput(e2e::HOST_LINE + e2e::portLine(rig.server.port())));
    ASSERT_TRUE(rig.session->waitForText(e2e::READY_SHOWN, WAIT_MS)) << rig.screenText();
    ASSERT_TRUE(rig.server.waitConnected(WAIT_MS));
    ASSERT_TRUE(rig.writeInput("k"));
    ASSERT_TRUE(rig.server.waitReceived(1, WAIT_MS));
    EXPECT_EQ(rig.server.received(), "k");
    rig.closeInput();
    rig.partnerSeesClose = true;
    rig.notShown = {SESSION_ENDED, "Input past end of file"};
}

void connectionRefused(FaultRig& rig) {
    const support::RefusingPort refusing;
    rig.start();
    ASSERT_TRUE(e2e::reachPortPrompt(*rig.session)) << rig.screenText();
    ASSERT_TRUE(rig.session->type(e2e::portLine(refusing.port())));
    EXPECT_TRUE(rig.session->waitExit(WAIT_MS).cleanExit());
    rig.rows = {
        {3, support::SOCKET_CREATED}, {4, "Fehler beim Verbindungsaufbau"}, {5, "Code:  61"}};
    rig.notShown = {SESSION_ENDED};
}

// A connect that hangs (the partner's queue is full) goes on waiting through a resize, and
// gives way to SIGTERM at once: the socket is closed without a word.
void terminateDuringConnect(FaultRig& rig) {
    const support::HangingPort hanging;
    rig.start();
    ASSERT_TRUE(e2e::reachPortPrompt(*rig.session)) << rig.screenText();
    ASSERT_TRUE(rig.session->type(e2e::portLine(hanging.port())));
    ASSERT_TRUE(rig.session->waitForText("Socket erzeugt", WAIT_MS)) << rig.screenText();
    rig.session->pump(200);  // the connect is under way
    ASSERT_TRUE(rig.session->sendSignal(SIGWINCH));
    rig.session->pump(200);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(rig.session->sendSignal(SIGTERM));
    const bool ended = rig.session->waitEndWithoutReading(WAIT_MS);
    const auto took =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
    std::printf("[ figure ] SIGTERM during a connect: ended %.1f ms after it\n", took.count());
    EXPECT_TRUE(ended);
    EXPECT_LT(took.count(), 100.0);
    rig.notShown = {"Fehler beim Verbindungsaufbau", "Verbunden", SESSION_ENDED};
}

// The partner's reset is a failed read: its message and code, no teardown message.
void partnerResetsAfterAByte(FaultRig& rig) {
    rig.start();
    ASSERT_TRUE(e2e::reachRelay(*rig.session, rig.server)) << rig.screenText();
    ASSERT_TRUE(rig.server.send("x"));
    ASSERT_TRUE(rig.session->waitForText("x", WAIT_MS)) << rig.screenText();
    rig.server.reset();
    EXPECT_TRUE(rig.session->waitExit(WAIT_MS).cleanExit());
    rig.rows = {{6, "xFehler beim Lesen"}, {7, "Code: 54"}};
    rig.notShown = {SESSION_ENDED};
}

void partnerResetsDuringBurst(FaultRig& rig) {
    rig.start();
    ASSERT_TRUE(e2e::reachRelay(*rig.session, rig.server)) << rig.screenText();
    ASSERT_TRUE(
        e2e::sendWhilePumping(rig.server, *rig.session, hostileBurst(4000000, 5), BURST_WAIT_MS));
    rig.server.reset();
    EXPECT_TRUE(rig.session->waitExit(BURST_WAIT_MS).cleanExit());
    rig.shown = {"Fehler beim Lesen", "Code: 54"};
    rig.notShown = {SESSION_ENDED};
}

void partnerClosesAfterALine(FaultRig& rig) {
    rig.start();
    ASSERT_TRUE(e2e::reachRelay(*rig.session, rig.server)) << rig.screenText();
    ASSERT_TRUE(rig.server.send("bye\r"));
    rig.server.closeGracefully();
    EXPECT_TRUE(rig.session->waitExit(WAIT_MS).cleanExit());
    rig.partnerSeesClose = true;
    rig.rows = {{6, "bye"}, {7, support::PARTNER_CLOSED}, {8, SESSION_ENDED}};
}

// Every byte before the close is shown: the screen is the model's after the whole burst.
void partnerClosesDuringBurst(FaultRig& rig) {
    rig.start();
    ASSERT_TRUE(e2e::reachRelay(*rig.session, rig.server)) << rig.screenText();
    const std::string burst = hostileBurst(1000000, 7) + "\r\nthe last line before the close";
    ASSERT_TRUE(e2e::sendWhilePumping(rig.server, *rig.session, burst, BURST_WAIT_MS));
    rig.server.closeGracefully();
    EXPECT_TRUE(rig.session->waitExit(BURST_WAIT_MS).cleanExit());
    EXPECT_EQ(e2e::screenDifference(rig.session->screen(),
                                    e2e::modelScreen(e2e::portLine(rig.server.port()), burst)),
              "");
    rig.partnerSeesClose = true;
    rig.shown = {"the last line before the close", "Verbindung vom Partner geschlossen",
                 SESSION_ENDED};
}

// --- never stuck ------------------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

// The bounds for ending after Ctrl+], Ctrl+C or a signal. They hold with a wide margin
// on an idle machine (see the report of each row); the assertion keeps them as they are.
constexpr int END_BOUND_MS = 100;
constexpr int SLOW_END_BOUND_MS = 150;
// What stays in the program's keyboard buffer once the kernel's socket buffers are full.
constexpr std::size_t STUCK_PASTE_SIZE = 4000000;

// The most a socket's send buffer grows to (tcp_wmem): a partner that does not read holds up
// the sends only once that much has been taken.
std::size_t sendBufferMost() {
    std::ifstream values("/proc/sys/net/ipv4/tcp_wmem");
    std::size_t least = 0, initial = 0, most = 4194304;
    values >> least >> initial >> most;
    return most;
}

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Ends within boundMs of start without the terminal being read; records the time taken.
void expectEndWithin(FaultRig& rig, Clock::time_point start, int boundMs, const char* what) {
    const bool ended = rig.session->waitEndWithoutReading(WAIT_MS);
    const double took = millisecondsSince(start);
    std::printf("[ figure ] %s: ended %.1f ms after it\n", what, took);
    EXPECT_TRUE(ended) << what << ": still running";
    EXPECT_LT(took, boundMs) << what;
}

// Pasted text: printable characters and line ends, each a key of its own byte.
std::string pasteBytes(std::size_t size) {
    std::mt19937 random(17);
    std::string bytes(size, '\0');
    for (char& ch : bytes) ch = random() % 40 == 0 ? '\r' : static_cast<char>(' ' + random() % 95);
    return bytes;
}

// The partner stops reading, and more is pasted than the kernel takes: 4 MB beyond what its
// buffers hold. The send waits without using the processor while the keyboard is still read,
// so the whole paste is taken from the terminal.
void pasteIntoStuckPartner(FaultRig& rig, const std::string& paste) {
    rig.start();
    ASSERT_TRUE(e2e::reachRelay(*rig.session, rig.server)) << rig.screenText();
    rig.server.stopReading();
    ASSERT_TRUE(rig.session->type(paste, 120000)) << "the paste was not taken from the terminal";
    // Settled: the program has stopped sending what the kernel still took.
    for (int i = 0; i < 100; ++i) {
        const double before = rig.session->cpuSeconds();
        rig.session->pump(200);
        if (rig.session->cpuSeconds() - before < 0.005) break;
    }
    const double before = rig.session->cpuSeconds();
    rig.session->pump(5000);
    const double cpu = rig.session->cpuSeconds() - before;
    std::printf("[ figure ] CPU over 5 s of a stuck send: %.3f s\n", cpu);
    EXPECT_LT(cpu, 0.05) << "the stuck send spins";
}

std::string stuckPaste() {
    return pasteBytes(sendBufferMost() + PARTNER_RECEIVE_BUFFER + STUCK_PASTE_SIZE);
}

void ctrlBracketDuringStuckSend(FaultRig& rig) {
    pasteIntoStuckPartner(rig, stuckPaste());
    if (::testing::Test::HasFatalFailure()) return;
    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(rig.session->type("\x1d"));
    expectEndWithin(rig, start, END_BOUND_MS, "Ctrl+] during a stuck send");
    rig.server.startReading();  // it sees the close once it has read what was sent
    rig.partnerSeesClose = true;
    rig.shown = {std::string(SESSION_ENDED)};
}

void sigtermDuringStuckSend(FaultRig& rig) {
    pasteIntoStuckPartner(rig, stuckPaste());
    if (::testing::Test::HasFatalFailure()) return;
    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(rig.session->sendSignal(SIGTERM));
    expectEndWithin(rig, start, END_BOUND_MS, "SIGTERM during a stuck send");
    rig.server.startReading();
    rig.partnerSeesClose = true;
    rig.notShown = {std::string(SESSION_ENDED)};
}

// The partner resets while a paste waits for it: the send fails, with its message and code.
void partnerResetsDuringStuckPaste(FaultRig& rig) {
    pasteIntoStuckPartner(rig, stuckPaste());
    if (::testing::Test::HasFatalFailure()) return;
    rig.server.reset();
    EXPECT_TRUE(rig.session->waitExit(WAIT_MS).cleanExit());
    rig.shown = {"Fehler beim Schreiben", "Code 54"};
    rig.notShown = {SESSION_ENDED, "Fehler beim Lesen"};
}

// Once the partner reads again, it gets every pasted byte, in order.
void stuckSendResumes(FaultRig& rig) {
    const std::string paste = stuckPaste();
    pasteIntoStuckPartner(rig, paste);
    if (::testing::Test::HasFatalFailure()) return;
    rig.server.startReading();
    ASSERT_TRUE(e2e::waitReceivedWhilePumping(rig.server, *rig.session, paste.size(), 120000))
        << rig.server.received().size() << " of " << paste.size();
    EXPECT_TRUE(rig.server.received() == paste) << "the pasted bytes changed or lost their order";
    ASSERT_TRUE(rig.session->type("\x1d"));
    rig.partnerSeesClose = true;
    rig.shown = {std::string(SESSION_ENDED)};
}

// Connects to 127.0.0.1:port still under way (SYN sent, no answer), from /proc/net/tcp.
int attemptsTo(std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    int count = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        const std::size_t colon = remote.find(':');
        if (colon != std::string::npos && state == "02" &&
            std::stoul(remote.substr(colon + 1), nullptr, 16) == port)
            ++count;
    }
    return count;
}

// A connect to a partner whose queue is full is given up by Ctrl+C typed at the terminal
// or by Ctrl+Break: the attempt is closed and the program ends with the break stop.
template <bool BY_SIGNAL>
void breakDuringConnect(FaultRig& rig) {
    const support::HangingPort hanging;
    rig.start();
    ASSERT_TRUE(e2e::reachPortPrompt(*rig.session)) << rig.screenText();
    ASSERT_TRUE(rig.session->type(e2e::portLine(hanging.port())));
    ASSERT_TRUE(rig.session->waitForText("Socket erzeugt", WAIT_MS)) << rig.screenText();
    rig.session->pump(200);
    const int attempts = attemptsTo(hanging.port());  // the partner's own fillers, and ours
    ASSERT_GE(attempts, 1) << "the connect is not under way";
    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(BY_SIGNAL ? rig.session->sendSignal(SIGINT) : rig.session->type("\x03"));
    ASSERT_TRUE(rig.session->waitForText("*Break*", WAIT_MS)) << rig.screenText();
    const double took = millisecondsSince(start);
    std::printf("[ figure ] %s during a connect: *Break* %.1f ms after it\n",
                BY_SIGNAL ? "SIGINT" : "Ctrl+C", took);
    EXPECT_LT(took, END_BOUND_MS);
    EXPECT_EQ(attemptsTo(hanging.port()), attempts - 1) << "the attempt was not closed";
    ASSERT_TRUE(rig.session->waitForText(KEY_WAIT_TEXT, WAIT_MS)) << rig.screenText();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past the pause
    ASSERT_TRUE(rig.session->type("k"));
    rig.notShown = {"Fehler beim Verbindungsaufbau", "Verbunden"};
}

// Piped input with gaps, the partner answering each line: every answer is in the output file
// while the input still has its gap, byte for byte as the stream rules give it.
void pipedInputWithGaps(FaultRig& rig) {
    // Named for this run: test runs of other checkouts on the machine use the same folder.
    const std::string file =
        ::testing::TempDir() + "fernkom_piped_input_output_" + std::to_string(getpid());
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    rig.inputRead = ends[0];
    rig.inputWrite = ends[1];
    support::PtyOptions options;
    options.inputFd = rig.inputRead;
    options.outputFile = file;
    rig.start(options);
    ASSERT_TRUE(rig.writeInput(e2e::HOST_LINE + e2e::portLine(rig.server.port())));
    ASSERT_TRUE(rig.server.waitConnected(WAIT_MS));
    const auto fileText = [&] {
        std::ifstream in(file, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    support::StreamRules answers;
    std::string sentLines;
    for (int line = 1; line <= 3; ++line) {
        const std::string typed = "line " + std::to_string(line) + "\r";
        sentLines += typed;
        ASSERT_TRUE(rig.writeInput(typed));
        ASSERT_TRUE(rig.server.waitReceived(sentLines.size(), WAIT_MS));
        const std::string answer = "answer to line " + std::to_string(line) + "\r\n";
        ASSERT_TRUE(rig.server.send(answer));
        answers.receive(answer);
        const auto deadline = Clock::now() + std::chrono::milliseconds(WAIT_MS);
        while (!fileText().ends_with(answers.bytes) && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(fileText().ends_with(answers.bytes))
            << "an answer is not in the output while the input waits:\n"
            << fileText();
    }
    EXPECT_EQ(rig.server.received(), sentLines);
    const std::string ready = "Bereit f\x81r Eingaben\r\n";
    const std::string text = fileText();
    ASSERT_NE(text.find(ready), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.find(ready) + ready.size()), answers.bytes);
    rig.closeInput();
    rig.partnerSeesClose = true;
}

// The partner floods a terminal that drains 5 KB/s: the program takes the burst at once, the
// terminal lagging far behind; Ctrl+] ends the session promptly, and once the terminal has
// caught up it shows the model of the whole session.
void slowTerminalDuringFlood(FaultRig& rig) {
    rig.start();
    ASSERT_TRUE(e2e::reachRelay(*rig.session, rig.server)) << rig.screenText();
    rig.session->pump(100);
    std::string burst;
    for (int block = 0; block < 10; ++block) burst += hostileBurst(1000000, 23 + block);
    burst += "\r\nthe end of the flood";
    std::atomic<bool> sent{false};
    std::thread sender([&] { sent = rig.server.send(burst, 20000); });
    std::size_t drained = 0;
    for (int slice = 0; slice < 200 && !sent; ++slice)
        drained += rig.session->drainAtRate(5000, 50);
    sender.join();
    ASSERT_TRUE(sent) << "the slow terminal held up receiving";
    // The burst has left the partner, but the program may still be reading and absorbing its
    // last megabytes (far slower in a sanitizer build): Ctrl+] comes once it has read every
    // byte and waits again, having nothing left to absorb; the terminal reads on meanwhile.
    bool absorbed = false;
    for (int slice = 0; slice < 200 && !absorbed; ++slice) {
        drained += rig.session->drainAtRate(5000, 50);
        absorbed = rig.server.peerReadAll() && processWaiting(rig.session->pid());
    }
    ASSERT_TRUE(absorbed) << "the program did not absorb the burst";
    drained += rig.session->drainAtRate(5000, 300);
    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(rig.session->type("\x1d"));
    while (rig.session->running() && millisecondsSince(start) < WAIT_MS)
        rig.session->drainAtRate(5000, 10);
    const double took = millisecondsSince(start);
    std::printf(
        "[ figure ] Ctrl+] on a 5 KB/s terminal: ended %.1f ms after it; %zu bytes "
        "reached the terminal while %zu were received\n",
        took, drained, burst.size());
    EXPECT_LT(took, SLOW_END_BOUND_MS);
    rig.session->waitExit(WAIT_MS);
    EXPECT_EQ(e2e::screenDifference(
                  rig.session->screen(),
                  e2e::modelScreen(e2e::portLine(rig.server.port()), burst, 80, 24, true)),
              "");
    rig.partnerSeesClose = true;
}

// A terminal that takes nothing for 3 s while the partner sends: once it drains, the screen is
// the model's.
void terminalPausedThenDrains(FaultRig& rig) {
    rig.start();
    ASSERT_TRUE(e2e::reachRelay(*rig.session, rig.server)) << rig.screenText();
    rig.session->pump(100);
    const std::string burst = hostileBurst(1000000, 29) + "\r\nsent while the terminal slept";
    ASSERT_TRUE(rig.server.send(burst, 5000)) << "the stalled terminal held up receiving";
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ASSERT_TRUE(rig.session->waitForText("sent while the terminal slept", WAIT_MS))
        << rig.screenText();
    rig.session->pump(200);
    ASSERT_TRUE(rig.session->type("\x1d"));
    EXPECT_TRUE(rig.session->waitExit(WAIT_MS).cleanExit());
    EXPECT_EQ(e2e::screenDifference(
                  rig.session->screen(),
                  e2e::modelScreen(e2e::portLine(rig.server.port()), burst, 80, 24, true)),
              "");
    rig.partnerSeesClose = true;
}

// A terminal that stops reading during a flood, then SIGTERM: the program ends at once, and
// the terminal is handed back once it reads again.
void terminalStopsThenSigterm(FaultRig& rig) {
    rig.start();
    ASSERT_TRUE(e2e::reachRelay(*rig.session, rig.server)) << rig.screenText();
    std::thread sender([&] { rig.server.send(hostileBurst(20000000, 31), 10000); });
    rig.session->pump(200);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // the terminal reads nothing
    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(rig.session->sendSignal(SIGTERM));
    expectEndWithin(rig, start, END_BOUND_MS, "SIGTERM while the terminal does not read");
    sender.join();
    rig.partnerSeesClose = true;
    rig.notShown = {std::string(SESSION_ENDED)};
}

// A terminal that stops reading during a flood, then a crash, an ending signal or a stop: what
// the terminal has queued is discarded, so that the screen reset still gets through and is
// what the terminal ends with once it reads again (for a stop: while the program is stopped).
template <int SIGNAL>
void terminalStopsThenSignal(FaultRig& rig) {
    rlimit noCore{};  // the signals that dump core would leave core files behind
    noCore.rlim_max = RLIM_INFINITY;
    if (getrlimit(RLIMIT_CORE, &noCore) == 0 && noCore.rlim_cur != 0) {
        noCore.rlim_cur = 0;
        setrlimit(RLIMIT_CORE, &noCore);
    }
    rig.start();
    ASSERT_TRUE(e2e::reachRelay(*rig.session, rig.server)) << rig.screenText();
    struct Sender {  // joined on every way out of the row; the send gives up by itself
        std::thread thread;
        ~Sender() { thread.join(); }
    } sender{std::thread([&] { rig.server.send(hostileBurst(20000000, 37), 10000); })};
    rig.session->pump(200);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // the terminal reads nothing
    ASSERT_TRUE(rig.session->sendSignal(SIGNAL));
    rig.partnerSeesClose = true;
    if (SIGNAL != SIGTSTP) {
        EXPECT_TRUE(rig.session->waitEndWithoutReading(WAIT_MS)) << "still running";
        rig.diesOf = SIGNAL;
        return;
    }
    for (int i = 0; i < 500 && !processStopped(rig.session->pid()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(processStopped(rig.session->pid())) << "the process did not stop";
    for (int i = 0; i < 20; ++i) rig.session->pump(20);  // the terminal reads again
    EXPECT_EQ(e2e::modeProblems(rig.session->output()), "") << "while stopped";
    EXPECT_EQ(support::settingsText(rig.session->terminalSettings()),
              support::settingsText(rig.session->initialSettings()))
        << "while stopped";
    ASSERT_TRUE(rig.session->sendSignal(SIGCONT));
    ASSERT_TRUE(e2e::waitRawMode(*rig.session));
    ASSERT_TRUE(rig.session->type("\x1d"));
    ASSERT_TRUE(rig.session->waitForText(std::string(SESSION_ENDED), WAIT_MS * 5));
}

struct FaultRow {
    const char* name;
    void (*run)(FaultRig&);
};

const FaultRow FAULT_ROWS[] = {
    {"SigtermAtHostPrompt", terminateAtHostPrompt<SIGTERM>},
    {"SigtermAtPortPrompt", terminateAtPortPrompt<SIGTERM>},
    {"SigtermDuringRelay", terminateDuringRelay<SIGTERM>},
    {"SighupAtHostPrompt", terminateAtHostPrompt<SIGHUP>},
    {"SighupAtPortPrompt", terminateAtPortPrompt<SIGHUP>},
    {"SighupDuringRelay", terminateDuringRelay<SIGHUP>},
    {"SigintAtHostPrompt", breakAtHostPrompt},
    {"SigintDuringRelay", breakDuringRelay},
    {"SigwinchDuringOutput", resizeDuringOutput},
    {"SigstopSigcontDuringRelay", stopAndContinueDuringRelay},
    {"OutputOnDevFull", outputOnFullDevice},
    {"OutputClosed", outputClosed},
    {"InputClosed", inputClosed},
    {"InputEndsAtHostPrompt", inputEndsAtHostPrompt},
    {"InputEndsAtPortPrompt", inputEndsAtPortPrompt},
    {"InputEndsDuringRelay", inputEndsDuringRelay},
    {"ConnectionRefused", connectionRefused},
    {"SigtermDuringConnect", terminateDuringConnect},
    {"PartnerResetsAfterAByte", partnerResetsAfterAByte},
    {"PartnerResetsDuringBurst", partnerResetsDuringBurst},
    {"PartnerClosesAfterALine", partnerClosesAfterALine},
    {"PartnerClosesDuringBurst", partnerClosesDuringBurst},
    {"CtrlBracketDuringStuckSend", ctrlBracketDuringStuckSend},
    {"SigtermDuringStuckSend", sigtermDuringStuckSend},
    {"StuckSendResumes", stuckSendResumes},
    {"PartnerResetsDuringStuckPaste", partnerResetsDuringStuckPaste},
    {"CtrlCDuringConnect", breakDuringConnect<false>},
    {"SigintDuringConnect", breakDuringConnect<true>},
    {"PipedInputWithGaps", pipedInputWithGaps},
    {"SlowTerminalDuringFlood", slowTerminalDuringFlood},
    {"TerminalPausedThenDrains", terminalPausedThenDrains},
    {"TerminalStopsThenSigterm", terminalStopsThenSigterm},
    {"TerminalStopsThenSigquit", terminalStopsThenSignal<SIGQUIT>},
    {"TerminalStopsThenSigsegv", terminalStopsThenSignal<SIGSEGV>},
    {"TerminalStopsThenSigtstp", terminalStopsThenSignal<SIGTSTP>},
};

void PrintTo(const FaultRow& row, std::ostream* out) { *out << row.name; }

class Fault : public ::testing::TestWithParam<FaultRow> {};

TEST_P(Fault, EndsCleanlyAndHandsTheTerminalBack) {
    FaultRig rig;
    GetParam().run(rig);
    ASSERT_NE(rig.session, nullptr);
    if (HasFatalFailure()) return;
    const support::ExitStatus status = rig.session->waitExit(WAIT_MS);
    if (rig.diesOf != 0)
        EXPECT_EQ(status.signal, rig.diesOf)
            << "exited " << status.exited << " code " << status.code;
    else
        EXPECT_TRUE(status.cleanExit())
            << "exited " << status.exited << " code " << status.code << " signal " << status.signal
            << " timed out " << status.timedOut << "\n"
            << rig.screenText();
    e2e::expectHandedBack(*rig.session);
    EXPECT_EQ(support::foreignSequence(rig.session->output()), "");
    const support::VtermScreen& screen = rig.session->screen();
    for (const std::string& text : rig.shown)
        EXPECT_TRUE(screen.contains(text)) << "missing: " << text << "\n" << screen.screenText();
    for (const std::string& text : rig.notShown)
        EXPECT_FALSE(screen.contains(text)) << "shown: " << text << "\n" << screen.screenText();
    for (const auto& [row, text] : rig.rows)
        EXPECT_EQ(screen.rowText(row), text) << "row " << row << "\n" << screen.screenText();
    if (rig.partnerSeesClose) {
        EXPECT_TRUE(rig.server.waitPeerClosed(WAIT_MS)) << "the partner never saw the close";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, Fault, ::testing::ValuesIn(FAULT_ROWS),
                         [](const ::testing::TestParamInfo<FaultRow>& row) {
                             return std::string(row.param.name);
                         });

}  // namespace

#else

#error "the screen is read back through libvterm: install it with tools/setup.sh test"

#endif  // FERNKOM_HAVE_VTERM
