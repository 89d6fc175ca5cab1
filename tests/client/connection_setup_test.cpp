// Connection setup: the port as typed, the socket, the remote address written byte by byte
// into the control block, and the failure paths with exactly their teardown calls.
#include <string>
#include <string_view>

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
        EXPECT_TRUE(run.client.socketOpen);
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

}  // namespace
}  // namespace clienttest
