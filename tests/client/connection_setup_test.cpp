// Connection setup: the port as typed, the socket, the remote address written byte by byte
// into the control block, and the failure paths with exactly their teardown calls.
#include <string>
#include <string_view>

#include "console/waits/console_waits.hpp"
#include "tests/client/client_rig.hpp"

namespace clienttest {
namespace {

using ConnectionSetup = ClientRig;

TEST_F(ConnectionSetup, RemoteAddressIsPortHighLowThenTheHostBytes) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"23", "0,23"},        {"80", "0,80"},       {"256", "1,0"}, {"-1", "255,255"},
        {"&HFFFF", "255,255"}, {"0", "0,0"},         {"", "0,0"},    {"23.5", "0,24"},
        {"-32768", "128,0"},   {"32767", "127,255"},
    };
    for (const auto& [typed, portBytes] : cases) {
        SCOPED_TRACE(typed);
        CaseClient run;
        run.service.blockOffset = 0xFFFC;  // offsets are added to it in 16 bits
        run.client.hostAddress = std::string("\xC0\xA8\x00\x02", 4);
        run.startRedirected(std::string(typed) + "\r");
        client::setupConnection(run.client);
        EXPECT_EQ(run.service.sequence(), "SI_SOCKET(cx=1,dx=1) poke(2=" + std::string(portBytes) +
                                              ",192,168,0,2) SI_CONNECT(dx=1) SI_NOWAIT(dx=1)");
        EXPECT_EQ(run.service.calls.at(1).input.cx, 1);  // CX still holds the 1 of SI_SOCKET
        EXPECT_EQ(run.service.blockByte(2), run.service.memory.at(0xFFFE));
        EXPECT_EQ(run.client.binding.blockSegment, run.service.segment);
        EXPECT_EQ(run.client.binding.blockOffset, 0xFFFC);
        EXPECT_EQ(run.client.stage, client::Stage::Connected);
        console::flushOutput(run.console);
        EXPECT_EQ(run.device.streamBytes, PORT_PROMPT + std::string(typed) + "\r\n" + READY);
    }
}

TEST_F(ConnectionSetup, PortWithATrailingFieldIsAskedAgainBeforeAnyCall) {
    startRedirected("23,\r80\r");
    client.hostAddress = "\x01\x02\x03\x04";
    client::setupConnection(client);
    EXPECT_EQ(client.port, 80);
    EXPECT_EQ(service.sequence(),
              "SI_SOCKET(cx=1,dx=1) poke(2=0,80,1,2,3,4) SI_CONNECT(dx=1) SI_NOWAIT(dx=1)");
    EXPECT_EQ(output(),
              PORT_PROMPT + "23,\r\n\r\nRedo from start\r\n" + PORT_PROMPT + "80\r\n" + READY);
}

TEST_F(ConnectionSetup, NoWaitResultIsNotLookedAt) {
    startRedirected("23\r");
    client.hostAddress = "\x01\x02\x03\x04";
    service.reply(Reply{});
    service.reply(Reply{});
    service.reply(support::FakeSocketService::failure(22));
    client::setupConnection(client);
    EXPECT_EQ(output(), PORT_PROMPT + "23\r\n" + READY);
}

// A connect that hangs: each SI_CONNECT waits a second and ends early for the console. Ctrl+C
// typed at the terminal or Ctrl+Break gives it up with SI_CLOSE and SI_SHUTDOWN and the break
// stop; SIGTERM ends it with SI_SHUTDOWN only and no word; another key lets it go on and stays
// typed ahead for the session.
TEST_F(ConnectionSetup, HangingConnectWatchesTheKeyboardAndTheSignals) {
    using Fake = support::FakeSocketService;
    const std::string connecting = "SI_SOCKET(cx=1,dx=1) poke(2=0,23,1,2,3,4) SI_CONNECT(dx=1)";
    struct Row {
        std::string typed;
        unsigned signals;
        std::string calls;  // after the first SI_CONNECT
        std::string end;    // how the output ends
    };
    const Row rows[] = {
        {"\x03", 0, " SI_CONNECT(dx=1) SI_CLOSE(dx=1) SI_SHUTDOWN", "Socket erzeugt\r\n*Break*"},
        {"", console::SIGNAL_BREAK, " SI_CONNECT(dx=1) SI_CLOSE(dx=1) SI_SHUTDOWN",
         "Socket erzeugt\r\n*Break*"},
        {"", console::SIGNAL_TERMINATE, " SI_CONNECT(dx=1) SI_SHUTDOWN", "Socket erzeugt\r\n"},
        {"a", 0, " SI_CONNECT(dx=1) SI_CONNECT(dx=1) SI_NOWAIT(dx=1)", READY},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.typed + std::to_string(row.signals));
        CaseClient run;
        run.service.waitTime = [&](int ms) { run.device.elapse(ms); };
        run.device.outputTerminal = false;
        run.device.type("23\r");
        run.device.type(row.typed, 1500, row.signals);
        run.client.hostAddress = "\x01\x02\x03\x04";
        run.service.reply({});  // SI_SOCKET
        for (int i = 0; i < 2; ++i) {
            Fake::Reply waiting = Fake::failure(service::CODE_STILL_CONNECTING);
            waiting.waitMs = 1000;
            run.service.reply(waiting);
        }
        console::startConsole(run.console);
        bool ended = false;
        try {
            client::setupConnection(run.client);
        } catch (const console::ProgramEnd&) {
            ended = true;
        } catch (const console::TerminationRequest&) {
            // The driver's teardown for a socket not yet connected: SI_SHUTDOWN alone.
            EXPECT_THROW(client::endSession(run.client, client::Ending::Terminated),
                         console::ProgramEnd);
            ended = true;
        }
        EXPECT_EQ(ended, row.typed != "a");
        EXPECT_EQ(run.service.sequence(), connecting + row.calls);
        console::flushOutput(run.console);
        EXPECT_TRUE(run.device.streamBytes.ends_with(row.end)) << run.device.streamBytes;
        if (row.typed == "a") {
            EXPECT_EQ(console::pollKey(run.console).key, "a");
        }
    }
}

}  // namespace
}  // namespace clienttest
