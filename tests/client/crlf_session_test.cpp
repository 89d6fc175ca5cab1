// -C, a session that speaks CR LF: Enter goes out as CR LF, Ctrl+J as LF alone, and a received
// CR LF pair is one line end on the screen and in the stream, also split across receives.
#include <string>
#include <vector>

#include "client/line_end_pairs.hpp"
#include "tests/client/client_rig.hpp"

namespace clienttest {
namespace {

using Fake = support::FakeSocketService;

// What the printing gets of received pieces, in order.
std::string paired(const std::vector<std::string>& pieces) {
    client::LineEndPairs pairs;
    std::string printed;
    for (const std::string& piece : pieces) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(piece.data());
        client::pairLineEnds(pairs, bytes, piece.size(), piece.size(),
                             [&](const std::uint8_t* run, std::size_t count, std::size_t readable) {
                                 EXPECT_GE(readable, count);
                                 EXPECT_EQ(readable, piece.size() - (run - bytes));
                                 printed.append(reinterpret_cast<const char*>(run), count);
                                 printed += '|';  // where one run ends
                             });
    }
    return printed;
}

TEST(LineEndPairs, TheLfOfEachCrLfIsLeftOutAlsoAcrossReceives) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"plain"}, "plain|"},
        {{"a\r\nb"}, "a\r|b|"},
        {{"a\r\n"}, "a\r|"},
        {{"\r\n\r\n"}, "\r|\r|"},
        {{"a\r", "\nb"}, "a\r|b|"},      // split between CR and LF
        {{"a\r", "\n"}, "a\r|"},         // the second receive is the LF alone
        {{"a\r", "", "\nb"}, "a\r|b|"},  // an empty receive keeps the CR in mind
        {{"a\r", "x\n"}, "a\r|x\n|"},    // LF after another byte stays
        {{"\n\r", "\r\n"}, "\n\r|\r|"},  // LF alone, CR alone, then a pair
        {{"a\n\rb"}, "a\n\rb|"},         // LF CR is two line ends
        {{"\r\r\n"}, "\r\r|"},           // CR alone, then a pair
        {{"a\r\n", "\nb"}, "a\r|\nb|"},  // a second LF is a line end of its own
        {{"x\r\n\r\ny\r"}, "x\r|\r|y\r|"},
    };
    for (const auto& [pieces, printed] : cases) {
        std::string trace;
        for (const std::string& p : pieces) trace += "[" + p + "]";
        SCOPED_TRACE(trace);
        EXPECT_EQ(paired(pieces), printed);
    }
}

class CrLfSession : public ClientRig {
protected:
    CrLfSession() {
        client.options.crlf = true;
        service.fallback = Fake::nothingYet();
    }

    // Keys from the terminal; output to the screen or to a file.
    void relayWith(bool screen) {
        device.inputTerminal = true;
        device.outputTerminal = screen;
        console::startConsole(console);
        connected();
        client::relay(client);
    }
};

std::string partnerGot(const Fake& service) {
    std::string got;
    for (std::size_t i = 0; i < service.calls.size(); ++i) {
        if (service.calls[i].input.ax >> 8 != service::SI_SEND) continue;
        std::string offered;
        for (const Fake::Poke& poke : service.pokes)
            if (poke.callsBefore == i) offered += static_cast<char>(poke.value);
        got += offered.substr(0, service.calls[i].output.ax);
    }
    return got;
}

TEST_F(CrLfSession, EnterSendsCrLfAndCtrlJStaysALfAlone) {
    for (const bool atTerminal : {true, false}) {
        SCOPED_TRACE(atTerminal ? "typed" : "redirected input");
        CaseClient run;
        run.client.options.crlf = true;
        run.service.fallback = Fake::nothingYet();
        for (int key = 0; key < 6; ++key) {
            run.service.reply(Fake::nothingYet());
            run.service.reply(sent(32767));  // all of it
        }
        run.device.type(atTerminal ? "GET\r\n\r\x1d" : "GET\r\n\r");
        run.device.inputTerminal = atTerminal;
        run.device.outputTerminal = false;
        run.device.endAfterScript = !atTerminal;
        console::startConsole(run.console);
        run.client.binding.blockSegment = run.service.segment;
        run.client.stage = client::Stage::Connected;
        if (atTerminal)
            client::relay(run.client);
        else
            EXPECT_THROW(client::relay(run.client), console::ProgramEnd);
        EXPECT_EQ(partnerGot(run.service), "GET\r\n\n\r\n");
        // Enter goes out in one send of its two bytes; the keys typed at once at the terminal
        // go out together.
        EXPECT_NE(
            run.service.sequence().find(atTerminal ? "poke(16=71,69,84,13,10,10,13,10) SI_SEND(cx=8"
                                                   : "poke(16=13,10) SI_SEND(cx=2,dx=1)"),
            std::string::npos)
            << run.service.sequence();
    }
}

TEST_F(CrLfSession, ReceivedCrLfIsOneLineEndInTheStream) {
    service.reply(Fake::bytes("HTTP/1.0 200 OK\r"));
    service.reply(Fake::bytes("\nServer: x\r\n\r\n<h1>"));
    service.reply(Fake::bytes("hallo</h1>\n\rend"));
    device.type("\x1d", 10);
    relayWith(false);
    EXPECT_EQ(output(), "HTTP/1.0 200 OK\r\nServer: x\r\n\r\n<h1>hallo</h1>\r\n\r\nend");
}

TEST_F(CrLfSession, ReceivedCrLfIsOneLineEndOnTheScreen) {
    service.reply(Fake::bytes("one\r"));
    service.reply(Fake::bytes("\ntwo\r\n\r\nfour\nfive"));
    device.type("\x1d", 10);
    relayWith(true);
    console::flushOutput(console);
    const console::TextScreen& s = console.screen;
    std::vector<std::string> rows;
    for (int row = 1; row <= 5; ++row) rows.push_back(support::rowText(s, row));
    EXPECT_EQ(rows, (std::vector<std::string>{"one", "two", "", "four", "five"}));
    EXPECT_EQ(s.cursorRow, 5);
}

TEST(CrLfOff, WithoutTheOptionEveryCrAndLfEndsALine) {
    CaseClient run;
    run.service.fallback = Fake::nothingYet();
    run.service.reply(Fake::bytes("a\r"));
    run.service.reply(Fake::bytes("\nb"));
    run.service.reply(Fake::nothingYet());  // the idle pass that waits for the key
    run.service.reply(Fake::nothingYet());
    run.service.reply(sent(1));
    run.device.type("\r\x1d", 10);
    run.relayAtTerminal();
    console::flushOutput(run.console);
    EXPECT_EQ(run.device.streamBytes, "a\r\n\r\nb");
    EXPECT_EQ(partnerGot(run.service), "\r");
}

}  // namespace
}  // namespace clienttest
