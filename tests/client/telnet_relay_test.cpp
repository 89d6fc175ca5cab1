// The relay loop with --telnet, on the scripted devices: what the screen gets of the received
// bytes, and the layer's answers sent like keys, before the keys that follow them.
#include <string>

#include "tests/client/client_rig.hpp"

namespace clienttest {
namespace {

using Fake = support::FakeSocketService;

class TelnetRelay : public ClientRig {
protected:
    TelnetRelay() {
        service.fallback = Fake::nothingYet();
        client.options.telnet = true;
    }
};

TEST_F(TelnetRelay, AnswersGoOutBeforeTheKeysAndTheKeysAreEncoded) {
    // DO ECHO is refused, WILL ECHO accepted; the first answer is taken in two sends.
    service.reply(
        Fake::bytes(std::string("\xFF\xFD\x01"
                                "ab\xFF\xFF"
                                "c\r\0d\xFF",
                                12)));
    service.reply(sent(2));
    service.reply(sent(1));
    service.reply(sent(4));  // the typed 255, doubled, and Enter as CR NUL
    service.reply(
        Fake::bytes(std::string("\xFB\x01"
                                "e",
                                3)));
    service.reply(sent(3));
    device.type("\xC2\xA0\r");
    device.type("\x1d", 10);  // after the sends: one typed meanwhile would end them
    startKeysAtTerminal();
    connected();
    client::relay(client);
    EXPECT_EQ(service.sequence(),
              RECV + " poke(16=255,252,1) SI_SEND(cx=3,dx=1) poke(16=1) SI_SEND(cx=1,dx=1)" +
                  " poke(16=255,255,13,0) SI_SEND(cx=4,dx=1) " + RECV +
                  " poke(16=255,253,1) SI_SEND(cx=3,dx=1) " + RECV + " " + RECV);
    EXPECT_EQ(output(),
              "ab\xFF"
              "c\r\nde");
}

}  // namespace
}  // namespace clienttest
