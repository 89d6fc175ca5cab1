// The real binary at terminals that differ from the model: smaller ones, where a window of the
// model follows the cursor, and terminals of other character sets than UTF-8 (the C locale,
// Latin-1), which never get a C1 control and whose typed characters arrive in code page 437.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "tests/e2e/loopback_session.hpp"

namespace {

#if FERNKOM_HAVE_VTERM

using e2e::WAIT_MS;

std::string typedPort(std::uint16_t port) {
    std::string line = e2e::portLine(port);
    line.pop_back();  // without the Enter
    return line;
}

// Received data with every byte value, glyphs whose UTF-8 forms hold CSI, OSC and ST, the
// C1 forms of terminal queries, and a box of double and single lines.
std::string hostileData() {
    std::string data;
    for (int b = 0; b < 256; ++b) data += static_cast<char>(b);
    data +=
        "\r\xBE\xBC\x9A \x9B"
        "6n \x9B"
        "c \x9D"
        "0;title\a \x9B?1049h\r";
    data += "box: \xC9\xCD\xBB \xDA\xC4\xBF\rEnde";
    return data;
}

// The last use of the graphics set is switched back, and the modes handed back after it.
void expectGraphicsSetSwitchedBack(const std::string& output) {
    const std::size_t on = output.rfind("\033(0");
    ASSERT_NE(on, std::string::npos);
    EXPECT_NE(output.find("\033(B", on), std::string::npos);
}

bool reachRelayShowing(support::PtySession& session, support::LoopbackServer& server,
                       std::string_view ready) {
    if (!e2e::reachPortPrompt(session) || !session.type(e2e::portLine(server.port()))) return false;
    return session.waitForText(ready, WAIT_MS) && server.waitConnected(WAIT_MS);
}

TEST(TerminalEndToEnd, At60x20TheTypedPortAndTheNewestOutputAreShown) {
    support::LoopbackServer server;
    support::PtyOptions options;
    options.rows = 20;
    options.columns = 60;
    support::PtySession session(options);
    ASSERT_TRUE(e2e::reachPortPrompt(session)) << session.screen().screenText();
    // The port goes past column 60: the window moves right with the cursor.
    const std::string port = typedPort(server.port());
    ASSERT_TRUE(session.type(port));
    ASSERT_TRUE(session.waitFor(
        [&](const support::VtermScreen& s) { return s.contains("? " + port); }, WAIT_MS))
        << session.screen().screenText();
    ASSERT_TRUE(session.type("\r"));
    ASSERT_TRUE(session.waitForText(e2e::READY_SHOWN, WAIT_MS)) << session.screen().screenText();
    ASSERT_TRUE(server.waitConnected(WAIT_MS));

    std::string lines;
    for (int n = 1; n <= 40; ++n) lines += "Zeile " + std::to_string(n) + "\r";
    ASSERT_TRUE(e2e::sendWhilePumping(server, session, lines, WAIT_MS));
    // The cursor is on the model's region bottom, row 24, which the window shows last.
    ASSERT_TRUE(session.waitFor(
        [](const support::VtermScreen& s) { return s.rowText(19) == "Zeile 40"; }, WAIT_MS))
        << session.screen().screenText();
    EXPECT_EQ(session.screen().rowText(1), "Zeile 22");
    ASSERT_TRUE(session.type("\x1d"));
    EXPECT_TRUE(session.waitExit(WAIT_MS).cleanExit());
    e2e::expectHandedBack(session);
}

TEST(TerminalEndToEnd, TheCLocaleGetsAsciiAndTheLinesOfTheGraphicsSet) {
    support::LoopbackServer server;
    support::PtyOptions options;
    options.environment = {"LC_ALL=C"};
    support::PtySession session(options);
    ASSERT_TRUE(reachRelayShowing(session, server, "Bereit f?r Eingaben"))
        << session.screen().screenText();
    ASSERT_TRUE(e2e::sendWhilePumping(server, session, hostileData(), WAIT_MS));
    ASSERT_TRUE(session.waitForText("Ende", WAIT_MS)) << session.screen().screenText();
    EXPECT_TRUE(session.screen().contains("box: +-+ \xE2\x94\x8C\xE2\x94\x80\xE2\x94\x90"))
        << session.screen().screenText();
    ASSERT_TRUE(session.type("\x1d"));
    EXPECT_TRUE(session.waitExit(WAIT_MS).cleanExit());
    e2e::expectHandedBack(session);

    const std::string& output = session.output();
    for (std::size_t i = 0; i < output.size(); ++i)
        ASSERT_LT(static_cast<std::uint8_t>(output[i]), 0x80) << "byte " << i;
    expectGraphicsSetSwitchedBack(output);
}

// A Latin-1 locale of our own (the machine may have none installed), or nothing when the
// C library's locale sources are missing.
std::optional<std::string> latin1LocaleDirectory() {
    const std::string directory =
        ::testing::TempDir() + "terminal_e2e_locale_" + std::to_string(getpid());
    const std::string command = "mkdir -p '" + directory +
                                "' && localedef -i de_DE -f ISO-8859-1 '" + directory +
                                "/de_DE.ISO-8859-1' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return std::nullopt;
    return directory;
}

TEST(TerminalEndToEnd, ALatin1TerminalGetsLatin1AndItsKeysArriveInCodePage437) {
    const std::optional<std::string> locales = latin1LocaleDirectory();
    if (!locales) GTEST_SKIP() << "localedef cannot make de_DE.ISO-8859-1 here";
    support::LoopbackServer server;
    support::PtyOptions options;
    options.environment = {"LOCPATH=" + *locales, "LC_ALL=de_DE.ISO-8859-1"};
    options.terminalInput = support::TerminalInput::Latin1;
    support::PtySession session(options);
    ASSERT_TRUE(reachRelayShowing(session, server, e2e::READY_SHOWN))
        << session.screen().screenText();

    ASSERT_TRUE(session.type("\xE4\xF6\xFC\xDF"));  // ä ö ü ß
    // 0x9B (CSI) and 0x9D (OSC) are C1 controls there: an 8-bit terminal's replies give no key.
    ASSERT_TRUE(
        session.type("\x9b"
                     "12;40R\x9d"
                     "0;t\xe4tel\x9c"
                     "k"));
    ASSERT_TRUE(e2e::waitReceivedWhilePumping(server, session, 5, WAIT_MS));
    EXPECT_EQ(server.received(), "\x84\x94\x81\xE1k");

    ASSERT_TRUE(e2e::sendWhilePumping(server, session,
                                      hostileData() + "\rGr\x81\xE1"
                                                      "e",
                                      WAIT_MS));
    ASSERT_TRUE(
        session.waitForText("Gr\xC3\xBC\xC3\x9F"
                            "e",
                            WAIT_MS))
        << session.screen().screenText();
    ASSERT_TRUE(session.type("\x1d"));
    EXPECT_TRUE(session.waitExit(WAIT_MS).cleanExit());
    e2e::expectHandedBack(session);

    const std::string& output = session.output();
    for (std::size_t i = 0; i < output.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(output[i]);
        ASSERT_FALSE(b >= 0x80 && b < 0xA0) << "byte " << i << ": " << int{b};
    }
    expectGraphicsSetSwitchedBack(output);
    std::system(("rm -rf '" + *locales + "'").c_str());
}

#else

#error "the screen is read back through libvterm: install it with tools/setup.sh test"

#endif  // FERNKOM_HAVE_VTERM

}  // namespace
