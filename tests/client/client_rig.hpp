// The client on the scripted console and the scripted socket service: what a test types, what
// the service answers, and everything that comes back (calls, block bytes, output bytes).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "client/client.hpp"
#include "console/console.hpp"
#include "console/program_end.hpp"
#include "console/program_start.hpp"
#include "console/screen/screen_output.hpp"
#include "tests/support/console_rig.hpp"
#include "tests/support/dialogue.hpp"
#include "tests/support/fake_console_device.hpp"
#include "tests/support/fake_socket_service.hpp"

namespace clienttest {

using Reply = support::FakeSocketService::Reply;

// SI_SEND took count bytes.
inline Reply sent(std::int16_t count) {
    Reply r;
    r.ax = count;
    return r;
}

// A successful call that answers CX (a probe that finds something else than the service).
inline Reply answerCx(std::uint16_t cx) {
    Reply r;
    r.cx = cx;
    return r;
}

using support::HOST_PROMPT;
using support::PORT_PROMPT;
inline const std::string READY =
    support::SOCKET_CREATED + "\r\n" + support::CONNECTED + "\r\n" + support::READY + "\r\n";
// The calls of a run up to the relay loop, for host 1.2.3.4 and port 23.
inline const std::string SETUP_CALLS =
    "SI_PROBE SI_SOCKET(cx=1,dx=1) poke(2=0,23,1,2,3,4) SI_CONNECT(dx=1) SI_NOWAIT(dx=1)";
inline const std::string RECV = "SI_RECV(cx=200,dx=1)";

// One client on fresh fakes, for tables whose rows each need a run of their own.
struct CaseClient {
    support::FakeConsoleDevice device;
    console::Console console{device};
    support::FakeSocketService service;
    client::Client client{console, service};

    void startRedirected(std::string typed) {
        support::startRedirected(console, device, std::move(typed));
    }

    // The relay loop on a connected socket, with keys from the terminal and output to a file.
    void relayAtTerminal() {
        device.inputTerminal = true;
        device.outputTerminal = false;
        console::startConsole(console);
        client.binding.blockSegment = service.segment;
        client.stage = client::Stage::Connected;
        client::relay(client);
    }
};

class ClientRig : public ::testing::Test {
protected:
    support::FakeConsoleDevice device;
    console::Console console{device};
    support::FakeSocketService service;
    client::Client client{console, service};

    ClientRig() {
        service.segment = 0x3000;
        service.blockOffset = 0x0140;  // block bytes must be addressed from the block offset
        service.callLimit = 20000;
        service.fallback = Reply{};
    }

    void startRedirected(std::string typed) {
        support::startRedirected(console, device, std::move(typed));
    }

    // Keys from the terminal (the poll does not wait), output to a file.
    void startKeysAtTerminal() {
        device.inputTerminal = true;
        device.outputTerminal = false;
        console::startConsole(console);
    }

    // The state the relay loop starts from, as connection setup leaves it.
    void connected() {
        client.binding.blockSegment = service.segment;
        client.binding.blockOffset = service.blockOffset;
        client.stage = client::Stage::Connected;
    }

    void runToEnd() { EXPECT_THROW(client::runClient(client), console::ProgramEnd); }

    std::string output() {
        console::flushOutput(console);
        return device.streamBytes;
    }

    // Answers for probe, SI_SOCKET, SI_CONNECT and SI_NOWAIT that succeed.
    void scriptSetup() {
        for (int i = 0; i < 4; ++i) service.reply(Reply{});
    }
};

}  // namespace clienttest
