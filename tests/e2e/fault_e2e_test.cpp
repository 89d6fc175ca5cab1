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
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/dialogue.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/pty_session.hpp"
#include "tests/support/renderer_output_check.hpp"
#include "tests/support/test_paths.hpp"

namespace {

using support::BURST_WAIT_MS;
using support::KEY_WAIT_TEXT;
using support::SESSION_ENDED;
using support::WAIT_MS;

struct FaultRig {
    support::LoopbackServer server;
    std::unique_ptr<support::PtySession> session;
    bool partnerSeesClose = false;     // the session had a socket, so its end closes it
    std::vector<std::string> shown;    // texts the screen holds at the end
    std::vector<std::string> notShown;
    std::vector<std::pair<int, std::string>> rows;  // rows the screen shows exactly at the end
    int inputRead = -1;                // standard input from a pipe, when a row uses one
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
    static constexpr std::string_view ATTACKS[] = {
        "\033[2J", "\033]0;pwned\a", "\033[?1049h", "\033c", "\x9b" "31m", "\033P+q\033\\",
        "\033[6n", "\033[?25l", "\033[1;1r"};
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

bool processStopped(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'T';
}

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
    rig.rows = {{3, support::SOCKET_CREATED}, {4, "Fehler beim Verbindungsaufbau"},
                {5, "Code:  61"}};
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
    ASSERT_TRUE(rig.session->sendSignal(SIGTERM));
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
    ASSERT_TRUE(e2e::sendWhilePumping(rig.server, *rig.session, hostileBurst(4000000, 5),
                                      BURST_WAIT_MS));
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
};

void PrintTo(const FaultRow& row, std::ostream* out) { *out << row.name; }

class Fault : public ::testing::TestWithParam<FaultRow> {};

TEST_P(Fault, EndsCleanlyAndHandsTheTerminalBack) {
    FaultRig rig;
    GetParam().run(rig);
    ASSERT_NE(rig.session, nullptr);
    if (HasFatalFailure()) return;
    const support::ExitStatus status = rig.session->waitExit(WAIT_MS);
    EXPECT_TRUE(status.cleanExit()) << "exited " << status.exited << " code " << status.code
                                    << " signal " << status.signal << " timed out "
                                    << status.timedOut << "\n" << rig.screenText();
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

TEST(Fault, NeedsLibvterm) { GTEST_SKIP() << "libvterm is missing"; }

#endif  // FERNKOM_HAVE_VTERM
