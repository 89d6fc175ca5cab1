// The whole program on the scripted console and service: one session from the probe to the
// closing line, and every way the program ends with exactly its lines and service calls.
#include <string>
#include <string_view>
#include <vector>

#include "console/terminal/console_device.hpp"
#include "tests/client/client_rig.hpp"

namespace clienttest {
namespace {

using Fake = support::FakeSocketService;
using Driver = ClientRig;

// The answers to the host and port prompts, each closed by Enter. ENTERED is how the same two
// entries look in the output, with CR LF after each, so a change to one needs the same change in
// the other.
const std::string TYPED = "1.2.3.4\r23\r";
const std::string ENTERED = HOST_PROMPT + "1.2.3.4\r\n" + PORT_PROMPT + "23\r\n";
// A default reply stands for success: given first it lets the probe pass, and given later it lets
// a call go through without an error line.
const Reply OK{};

// In the session Ctrl+C is an ordinary key: byte 3 goes to the partner, and the program runs on
// until Ctrl+] (0x1D). At a prompt the same key would stop it.
TEST_F(Driver, SessionFromProbeToTheClosingLine) {
    startRedirected("192.168.0.2\r23\ra\x03\x1d");
    // Replies are used up in call order. The first four answer SI_PROBE, SI_SOCKET, SI_CONNECT and
    // SI_NOWAIT; then receives and sends take turns, and the last two answer SI_CLOSE and
    // SI_SHUTDOWN. A call added to or dropped from the client shifts every reply after it.
    for (const Reply& r : {OK, OK, OK, OK, Fake::bytes("Hallo\r\n\033[1m\xFF"), sent(1),
                           Fake::bytes(""), sent(1), Fake::nothingYet(), OK, OK})
        service.reply(r);
    runToEnd();
    EXPECT_EQ(service.sequence(),
              "SI_PROBE SI_SOCKET(cx=1,dx=1) poke(2=0,23,192,168,0,2) SI_CONNECT(dx=1) "
              "SI_NOWAIT(dx=1) " +
                  RECV + " poke(16=97) SI_SEND(cx=1,dx=1) " + RECV +
                  " poke(16=3) SI_SEND(cx=1,dx=1) " + RECV + " SI_CLOSE(dx=1) SI_SHUTDOWN");
    // CR and LF each end a line here, so the received "Hallo\r\n" comes out with two line ends.
    // ESC and 0xFF pass unchanged, and the closing line follows them with no line break of its
    // own.
    EXPECT_EQ(output(), HOST_PROMPT + "192.168.0.2\r\n" + PORT_PROMPT + "23\r\n" + READY +
                            "Hallo\r\n\r\n\033[1m\xFFTelnet-Sitzung beendet.\r\n");
    EXPECT_EQ(client.binding.blockSegment, service.segment);
    EXPECT_EQ(client.binding.blockOffset, service.blockOffset);
}

struct EndCase {
    std::string_view name;
    std::string typed;
    std::vector<Reply> replies;  // then the fallback: nothing has arrived yet
    std::string calls;
    std::string output;
};

// How far the connection got decides the teardown: none after a failed SI_SOCKET, SI_SHUTDOWN
// alone after a failed SI_CONNECT, SI_CLOSE and then SI_SHUTDOWN once the session runs. A refused
// SI_CLOSE does not hold back SI_SHUTDOWN. Redirected input that runs out ends the program with no
// teardown call at all.
TEST_F(Driver, EveryWayTheProgramEndsHasItsLinesAndCalls) {
    // Four replies are spent by the time of this first receive, so the fifth reply of a row is
    // what SI_RECV answers.
    const std::string afterSetup = SETUP_CALLS + " " + RECV;
    // Texts are compared byte for byte, and the code lines differ in blanks and colon: two blanks
    // before 61, no colon before -1. That -1 is 0xFFFF read as a signed 16-bit number. An error
    // line takes the place of the closing line, and a failed close after a read error adds its own
    // lines below the first. A key typed before the partner closed is still sent.
    const EndCase cases[] = {
        {"probe answer not 0x1234",
         TYPED,
         {answerCx(0x1233)},
         "SI_PROBE",
         "Sie m\x81ssen noch SOCKETS.EXE zusammen mit dem Packet Driver\r\n"
         "Ihrer Netzwerkkarte laden\r\n"},
        {"SI_SOCKET failed",
         TYPED,
         {OK, Fake::failure(24)},
         "SI_PROBE SI_SOCKET(cx=1,dx=1)",
         ENTERED + "Fehler beim Initialisieren\r\nCode: 24 \r\n"},
        {"SI_CONNECT failed",
         TYPED,
         {OK, OK, Fake::failure(61)},
         "SI_PROBE SI_SOCKET(cx=1,dx=1) poke(2=0,23,1,2,3,4) SI_CONNECT(dx=1) SI_SHUTDOWN",
         ENTERED + "Socket erzeugt\r\nFehler beim Verbindungsaufbau\r\nCode:  61 \r\n"},
        {"SI_RECV error",
         TYPED,
         {OK, OK, OK, OK, Fake::failure(54), OK},
         afterSetup + " SI_CLOSE(dx=1) SI_SHUTDOWN",
         ENTERED + READY + "Fehler beim Lesen\r\nCode: 54 \r\n"},
        {"SI_SEND failed",
         TYPED + "a",
         {OK, OK, OK, OK, Fake::nothingYet(), Fake::failure(0xFFFF), OK},
         afterSetup + " poke(16=97) SI_SEND(cx=1,dx=1) SI_CLOSE(dx=1) SI_SHUTDOWN",
         ENTERED + READY + "Fehler beim Schreiben\r\nCode-1 \r\n"},
        {"SI_CLOSE failed at the end",
         TYPED + "\x1d",
         {OK, OK, OK, OK, Fake::nothingYet(), Fake::failure(22)},
         afterSetup + " SI_CLOSE(dx=1) SI_SHUTDOWN",
         ENTERED + READY + "Fehler beim Schliessen\r\nCode: 22 \r\n"},
        {"SI_CLOSE failed after a read error",
         TYPED,
         {OK, OK, OK, OK, Fake::failure(54), Fake::failure(22)},
         afterSetup + " SI_CLOSE(dx=1) SI_SHUTDOWN",
         ENTERED + READY +
             "Fehler beim Lesen\r\nCode: 54 \r\nFehler beim Schliessen\r\nCode: 22 \r\n"},
        {"Ctrl+]",
         TYPED + "\x1d",
         {OK, OK, OK, OK, Fake::nothingYet(), OK},
         afterSetup + " SI_CLOSE(dx=1) SI_SHUTDOWN",
         ENTERED + READY + "Telnet-Sitzung beendet.\r\n"},
        {"partner closed",
         TYPED + "k",
         {OK, OK, OK, OK, Fake::partnerClosed(), sent(1), OK},
         afterSetup + " poke(16=107) SI_SEND(cx=1,dx=1) SI_CLOSE(dx=1) SI_SHUTDOWN",
         ENTERED + READY + "Verbindung vom Partner geschlossen\r\nTelnet-Sitzung beendet.\r\n"},
        {"run-time error in a conversion",
         "256.1.1.1\r",
         {OK},
         "SI_PROBE",
         HOST_PROMPT +
             "256.1.1.1\r\n\r\nIllegal function call in module FERNKOM  at address 0DC4:"},
        {"Ctrl+C at a prompt", "12\x03", {OK}, "SI_PROBE", HOST_PROMPT + "*Break*"},
        {"redirected input ends during a key poll",
         TYPED,
         {OK, OK, OK, OK},
         afterSetup,
         ENTERED + READY},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        CaseClient run;
        // Answers whatever a row does not list: SI_SHUTDOWN in the rows that reach it, and the one
        // receive of the last row.
        run.service.fallback = Fake::nothingYet();
        run.service.callLimit = 1000;
        for (const Reply& r : c.replies) run.service.reply(r);
        run.startRedirected(c.typed);
        EXPECT_THROW(client::runClient(run.client), console::ProgramEnd);
        EXPECT_EQ(run.service.sequence(), c.calls);
        const std::string& out = run.device.streamBytes;
        // The digits after this address are left open, so only the text before them, the length
        // and the line end are checked. The row is picked by its expected text, so another row
        // ending the same way would get this looser check too.
        if (c.output.ends_with("address 0DC4:")) {
            EXPECT_EQ(out.substr(0, c.output.size()), c.output);
            EXPECT_EQ(out.size(), c.output.size() + 6);  // four hex digits and CR LF
            EXPECT_TRUE(out.ends_with("\r\n"));
        } else {
            EXPECT_EQ(out, c.output);
        }
    }
}

// With a session open the signal brings SI_CLOSE and SI_SHUTDOWN but no closing line. At the host
// prompt no socket exists yet, so nothing follows the probe.
TEST_F(Driver, TerminateSignalClosesAnOpenSocketQuietly) {
    struct SignalCase {
        std::string_view name;
        std::string typed;
        std::string calls;
        std::string output;
    };
    // "1.2" has no Enter, so the prompt is still waiting when the signal comes, and the unfinished
    // entry does not show in the output.
    const SignalCase cases[] = {
        {"during the session", TYPED, SETUP_CALLS + " " + RECV + " SI_CLOSE(dx=1) SI_SHUTDOWN",
         ENTERED + READY},
        {"at the host prompt", "1.2", "SI_PROBE", HOST_PROMPT},
    };
    for (const SignalCase& c : cases) {
        SCOPED_TRACE(c.name);
        CaseClient run;
        run.service.fallback = Fake::nothingYet();
        run.service.callLimit = 1000;
        for (int i = 0; i < 4; ++i) run.service.reply(OK);
        run.device.outputTerminal = false;  // keys from the terminal, exact output bytes
        run.device.type(c.typed);
        // An entry without keys, scripted after the typed text, so the signal finds the program at
        // the point the row names.
        run.device.type("", 300, console::SIGNAL_TERMINATE);
        console::startConsole(run.console);
        // The signal too must leave runClient as ProgramEnd, like the other ways to end.
        EXPECT_THROW(client::runClient(run.client), console::ProgramEnd);
        EXPECT_EQ(run.service.sequence(), c.calls);
        EXPECT_EQ(run.device.streamBytes, c.output);
        EXPECT_EQ(run.device.restored, 1);  // the terminal is handed back
    }
}

}  // namespace
}  // namespace clienttest
