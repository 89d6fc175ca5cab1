// The relay loop: one receive attempt and one key poll per pass, every received byte its own
// item, the keys typed ahead sent until the service has taken them, Ctrl+] ending it, and the
// idle wait.
#include <sstream>
#include <string>

#include "console/terminal/console_device.hpp"
#include "tests/client/client_rig.hpp"

namespace clienttest {
namespace {

using Fake = support::FakeSocketService;

class RelayLoop : public ClientRig {
protected:
    RelayLoop() { service.fallback = Fake::nothingYet(); }

    void relayAtTerminal() {
        startKeysAtTerminal();
        connected();
        client::relay(client);
    }
};

TEST_F(RelayLoop, EveryReceivedByteIsAnItemOfItsOwn) {
    // 85 bytes in one answer: the room rule breaks the line before byte 81, as it would for
    // one-byte items; CR LF gives two line ends, NUL disappears, 7, 12 and 255 pass unchanged.
    service.reply(Fake::bytes(std::string(85, 'x')));
    service.reply(Fake::bytes(std::string("a\r\nb\0c\a\x0C\xFF", 9)));
    device.type("\x1d", 10);
    relayAtTerminal();
    EXPECT_EQ(output(), std::string(80, 'x') + "\r\nxxxxxa\r\n\r\nbc\a\x0C\xFF");
    EXPECT_EQ(service.sequence(), RECV + " " + RECV + " " + RECV + " " + RECV);
}

TEST_F(RelayLoop, CtrlBracketEndsWhileDataKeepsArrivingAndIsNeverSent) {
    service.fallback = Fake::bytes("more");
    device.type("\x1d");
    relayAtTerminal();
    EXPECT_EQ(service.sequence(), RECV);
    EXPECT_TRUE(service.pokes.empty());
    EXPECT_EQ(output(), "more");
}

// The bytes the partner got: of each SI_SEND, as many of its offered bytes as it took.
std::string partnerGot(const Fake& service) {
    std::string got;
    for (std::size_t i = 0; i < service.calls.size(); ++i) {
        const Fake::Call& call = service.calls[i];
        if (call.input.ax >> 8 != service::SI_SEND || service::asSigned(call.output.ax) < 0)
            continue;
        std::string offered;
        for (const Fake::Poke& poke : service.pokes)
            if (poke.callsBefore == i) offered += static_cast<char>(poke.value);
        got += offered.substr(0, call.output.ax);
    }
    return got;
}

TEST_F(RelayLoop, KeysTypedAheadGoOutTogetherAndALoneKeyAtOnce) {
    service.reply(Fake::nothingYet());
    service.reply(sent(6));
    service.reply(Fake::nothingYet());
    service.reply(Fake::nothingYet());
    service.reply(sent(2));
    // a, Ctrl+C, Enter, Backspace (the terminal's erase byte) and F1 typed at once go out in
    // one send, in order; Up typed alone later goes out in a send of its own.
    device.type("a\x03\r\x7f\033OP");
    device.type("\033[A", 5);
    device.type("\x1d", 10);
    relayAtTerminal();
    EXPECT_EQ(service.sequence(), RECV + " poke(16=97,3,13,8,0,59) SI_SEND(cx=6,dx=1) " + RECV +
                                      " " + RECV + " poke(16=0,72) SI_SEND(cx=2,dx=1) " + RECV +
                                      " " + RECV);
}

// Typed ahead at once: what comes before a Ctrl+] is sent, nothing after it. While data
// arrives a pass sends at most 12 keys, so that receiving stays ahead of an echo.
TEST_F(RelayLoop, KeysTypedAheadStopAtCtrlBracketAndStayFewWhileDataArrives) {
    struct Row {
        bool dataArrives;
        std::string typed;
        std::string sends;  // the counts of the SI_SEND calls, in order
        std::string got;
    };
    const std::string keys30 = "abcdefghijklmnopqrstuvwxyz0123";
    const Row rows[] = {
        {false,
         "abc\x1d"
         "def",
         "3", "abc"},
        {false,
         "\x1d"
         "abc",
         "", ""},
        {false, keys30 + "\x1d", "30", keys30},
        {true, keys30 + "\x1d", "12 12 6", keys30},
        {true,
         "abc\033[A\x1d"
         "x",
         "5", std::string("abc\0H", 5)},
    };
    for (const Row& row : rows) {
        CaseClient run;
        // Each pass: the receive attempt, then the send of the keys, which takes them all.
        const Reply received = row.dataArrives ? Fake::bytes("e") : Fake::nothingYet();
        std::istringstream counts(row.sends);
        for (int count = 0; counts >> count;) {
            run.service.reply(received);
            run.service.reply(sent(static_cast<std::int16_t>(count)));
        }
        run.service.fallback = received;
        run.device.type(row.typed);
        run.relayAtTerminal();
        std::string sends;
        for (const Fake::Call& call : run.service.calls)
            if (call.input.ax >> 8 == service::SI_SEND)
                sends += (sends.empty() ? "" : " ") + std::to_string(call.input.cx);
        EXPECT_EQ(sends, row.sends) << row.typed;
        EXPECT_EQ(partnerGot(run.service), row.got) << row.typed;
    }
}

// The rest of a partial send is offered at once; a send that took nothing (its wait ended
// early) is followed by a receive attempt first, since data may wait that the partner needs
// taken before it reads on.
TEST_F(RelayLoop, PartialSendsOfferTheRestAtOnceEmptyOnesReceiveFirst) {
    service.reply(Fake::nothingYet());
    service.reply(sent(1));  // takes one of the two bytes of Up
    service.reply(sent(0));  // takes nothing: a receive attempt, then the same offer again
    service.reply(Fake::bytes("e"));
    service.reply(sent(0));
    service.reply(Fake::nothingYet());
    service.reply(sent(1));
    device.type("\033[A");
    device.type("\x1d", 10);
    relayAtTerminal();
    EXPECT_EQ(service.sequence(),
              RECV + " poke(16=0,72) SI_SEND(cx=2,dx=1) poke(16=72) SI_SEND(cx=1,dx=1) " + RECV +
                  " poke(16=72) SI_SEND(cx=1,dx=1) " + RECV + " poke(16=72) SI_SEND(cx=1,dx=1) " +
                  RECV + " " + RECV);
    EXPECT_EQ(output(), "e");
}

// A partner that does not read: each SI_SEND waits a second and takes nothing. Keys typed
// meanwhile are read into the keyboard buffer; a Ctrl+] among them ends the session at once,
// the untaken rest and the keys before it dropped; without one they follow the rest in order.
TEST_F(RelayLoop, StuckSendEndsForCtrlBracketTypedMeanwhileOrSendsTheKeysAfterTheRest) {
    struct Row {
        std::string typed;  // arrives 2.5 s into the stuck send
        int sends;          // SI_SEND calls in all
        std::string got;    // what the partner got
    };
    const Row rows[] = {{"ab\x1d"
                         "c",
                         3, ""},
                        {"ab", 7, "xab"}};
    for (const Row& row : rows) {
        CaseClient run;
        run.service.fallback = Fake::nothingYet();
        run.service.waitTime = [&](int ms) { run.device.elapse(ms); };
        run.device.type("x");
        run.device.type(row.typed, 2500);
        run.device.type("\x1d", 100000);  // ends the second row once everything was sent
        run.service.reply(Fake::nothingYet());
        for (int i = 0; i < 5; ++i) {
            run.service.reply(Fake::sentAfter(0, 1000));
            run.service.reply(Fake::nothingYet());  // the receive attempt after it
        }
        for (const Reply& r : {sent(1), Fake::nothingYet(), sent(2)}) run.service.reply(r);
        run.device.outputTerminal = false;
        console::startConsole(run.console);
        run.client.binding.blockSegment = run.service.segment;
        run.client.stage = client::Stage::Connected;
        client::relay(run.client);
        int sends = 0;
        for (const Fake::Call& call : run.service.calls)
            sends += call.input.ax >> 8 == service::SI_SEND;
        EXPECT_EQ(sends, row.sends) << row.typed;
        EXPECT_EQ(partnerGot(run.service), row.got);
    }
}

// SIGTERM during a stuck send ends the program in its orderly way, the rest dropped.
TEST_F(RelayLoop, StuckSendEndsForSigterm) {
    service.waitTime = [&](int ms) { device.elapse(ms); };
    device.type("x");
    device.type("", 1500, console::SIGNAL_TERMINATE);
    service.reply(Fake::nothingYet());
    service.reply(Fake::sentAfter(0, 1000));
    service.reply(Fake::nothingYet());
    service.fallback = Fake::sentAfter(0, 1000);
    startKeysAtTerminal();
    connected();
    EXPECT_THROW(client::relay(client), console::TerminationRequest);
    EXPECT_EQ(service.sequence(), RECV + " poke(16=120) SI_SEND(cx=1,dx=1) " + RECV +
                                      " poke(16=120) SI_SEND(cx=1,dx=1)");
}

TEST_F(RelayLoop, AnswerBeyondTheOfferMeansAllWasTaken) {
    service.reply(Fake::nothingYet());
    service.reply(sent(32767));
    device.type("\033[A\x1d");
    relayAtTerminal();
    EXPECT_EQ(service.sequence(), RECV + " poke(16=0,72) SI_SEND(cx=2,dx=1) " + RECV);
}

TEST_F(RelayLoop, PartnerCloseStillPollsAndSendsOneKey) {
    service.reply(Fake::bytes("bye"));
    service.reply(Fake::nothingYet());
    service.reply(Fake::partnerClosed());
    service.reply(sent(1));
    device.type("q", 5);  // arrives while the loop waits, so the closing pass polls it
    relayAtTerminal();
    EXPECT_EQ(service.sequence(),
              RECV + " " + RECV + " " + RECV + " poke(16=113) SI_SEND(cx=1,dx=1)");
    // The message fits behind the received text, so it stands on the same line.
    EXPECT_EQ(output(), "byeVerbindung vom Partner geschlossen\r\n");
}

TEST_F(RelayLoop, IdlePassWaitsForTheSocketOrTheKeyboardAndBusyPassesDoNot) {
    service.readiness = 42;
    service.reply(Fake::bytes("a"));  // data: straight on, no wait
    service.reply(Fake::bytes("b"));
    service.reply(Fake::nothingYet());
    service.reply(Fake::nothingYet());
    service.reply(sent(1));
    device.type("x", 5000);  // nothing either way for 5 s
    device.type("\x1d", 7000);
    startKeysAtTerminal();
    connected();
    client::relay(client);
    // a, b, then one idle pass that waits until x comes, one that sends it, one more idle wait.
    EXPECT_EQ(device.waits, 2);
    EXPECT_EQ(service.sequence(), RECV + " " + RECV + " " + RECV + " " + RECV +
                                      " poke(16=120) SI_SEND(cx=1,dx=1) " + RECV + " " + RECV);
    EXPECT_EQ(device.now, 1000u + 12000u);
}

TEST_F(RelayLoop, CtrlBreakGivesNoKeyAndTheLoopGoesOn) {
    device.type("", 20, console::SIGNAL_BREAK);
    device.type("\x1d", 20);
    relayAtTerminal();
    EXPECT_TRUE(service.pokes.empty());
}

}  // namespace
}  // namespace clienttest
