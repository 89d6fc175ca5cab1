// The real binary's first prompt: at a terminal, read back through a terminal emulator, and
// with both standard input and output redirected, byte for byte.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "tests/support/dialogue.hpp"
#include "tests/support/pty_session.hpp"

namespace {

using support::HOST_PROMPT;
using support::KEY_WAIT_TEXT;
using support::WAIT_MS;

#if FERNKOM_HAVE_VTERM

TEST(PromptEndToEnd, RejectedHostLineIsAskedAgainAtTheTerminal) {
    support::PtySession session(support::PtyOptions{});
    ASSERT_TRUE(session.waitForText(HOST_PROMPT, WAIT_MS)) << session.screen().screenText();
    const support::VtermScreen& screen = session.screen();
    ASSERT_TRUE(
        session.waitFor([](const support::VtermScreen& s) { return s.cursorVisible(); }, WAIT_MS));
    EXPECT_EQ(screen.cursor().row, 1);
    EXPECT_EQ(screen.cursor().column, 43);
    EXPECT_EQ(screen.cursorShape(), 2);  // underline: overtype mode

    ASSERT_TRUE(session.type("a,b"));
    ASSERT_TRUE(session.waitForText(HOST_PROMPT + "a,b", WAIT_MS)) << screen.screenText();
    ASSERT_TRUE(session.type("\r"));
    ASSERT_TRUE(session.waitFor(
        [](const support::VtermScreen& s) {
            return s.rowText(4) == support::HOST_QUESTION + "?" && s.cursorVisible();
        },
        WAIT_MS))
        << screen.screenText();
    EXPECT_EQ(screen.rowText(1), "IP-Adresse des Hostes (z.B. 192.168.0.2)? a,b");
    EXPECT_EQ(screen.rowText(2), "");
    EXPECT_EQ(screen.rowText(3), support::REDO);
    EXPECT_EQ(screen.cursor().row, 4);
    EXPECT_EQ(screen.cursor().column, 43);

    // Insert mode shows the block cursor; Ctrl+C stops right after the typed text.
    ASSERT_TRUE(session.type("xz\033[D\033[2~y"));
    ASSERT_TRUE(session.waitFor([](const support::VtermScreen& s) { return s.cursorShape() == 1; },
                                WAIT_MS));
    ASSERT_TRUE(session.waitForText(HOST_PROMPT + "xyz", WAIT_MS)) << screen.screenText();
    ASSERT_TRUE(session.type("\033[D\x03"));
    ASSERT_TRUE(session.waitForText(KEY_WAIT_TEXT, WAIT_MS)) << screen.screenText();
    EXPECT_EQ(screen.rowText(4), HOST_PROMPT + "xyz*Break*");
    EXPECT_EQ(screen.rowText(5), KEY_WAIT_TEXT);
    // Keys typed during the key wait's pause do not count; one typed after it ends the wait.
    EXPECT_TRUE(session.typeUntilExit("k", WAIT_MS).cleanExit());
}

TEST(PromptEndToEnd, RedirectedInputAndOutputGiveTheExactDialogue) {
    const std::string base = ::testing::TempDir() + "prompt_e2e_" + std::to_string(getpid());
    {
        std::ofstream input(base + ".in", std::ios::binary);
        input << "a,b\r\n";  // the line feed is ignored; then the input ends during a line
    }
    support::PtyOptions options;
    options.inputFile = base + ".in";
    options.outputFile = base + ".out";
    support::PtySession session(options);
    EXPECT_TRUE(session.waitExit(WAIT_MS).cleanExit());
    std::ifstream output(base + ".out", std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(output), {}};
    // Everything is fixed but the call-site half of the address.
    const std::string dialogue = HOST_PROMPT + "a,b\r\n\r\nRedo from start\r\n" + HOST_PROMPT +
                                 "\r\nInput past end of file in module FERNKOM  at address 0DC4:";
    ASSERT_TRUE(bytes.starts_with(dialogue)) << bytes;
    EXPECT_TRUE(std::regex_match(bytes.substr(dialogue.size()), std::regex("[0-9A-F]{4}\r\n")))
        << bytes;
    EXPECT_EQ(session.output(), "");  // nothing is drawn on the terminal
    unlink((base + ".in").c_str());
    unlink((base + ".out").c_str());
}

#else

#error "the screen is read back through libvterm: install it with tools/setup.sh test"

#endif

}  // namespace
