// Host address entry: the dotted text becomes four bytes, anything else prompts again without
// a word, and the letters run the teardown steps on the service without leaving the prompt.
#include <string>
#include <string_view>

#include "console/run_time_error.hpp"
#include "tests/client/client_rig.hpp"

namespace clienttest {
namespace {

using namespace std::string_view_literals;
using HostEntry = ClientRig;

struct AddressCase {
    std::string_view typed;
    // May hold zero bytes, hence the sv literals below: as a plain C string "\xC0\xA8\x00\x02"
    // would end after two bytes.
    std::string_view bytes;
};

TEST_F(HostEntry, DottedTextsGiveFourBytes) {
    // The dot only separates, so a fraction has to be written with an exponent: 25E-1 is 2.5 and
    // gives 2, 35E-1 gives 4, 5E-1 gives 0 and 15E-1 gives 2. Leading zeros do not make a piece
    // octal. Three dots alone make four empty pieces, each 0.
    const AddressCase cases[] = {
        {"192.168.0.2", "\xC0\xA8\x00\x02"sv},
        {"192.168.000.002", "\xC0\xA8\x00\x02"sv},
        {"&HC0.&HA8.0.2", "\xC0\xA8\x00\x02"sv},
        {"25E-1.35E-1.5E-1.15E-1", "\x02\x04\x00\x02"sv},  // rounded, halves to even
        {"abc.1.x9.255", "\x00\x01\x00\xFF"sv},            // no number: 0
        {"...", "\x00\x00\x00\x00"sv},
        {"  10.0.0.1  ", "\x0A\x00\x00\x01"sv},  // the text field drops outer blanks
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.typed);
        CaseClient run;
        run.startRedirected(std::string(c.typed) + "\r");
        EXPECT_EQ(client::enterHostAddress(run.client), std::string(c.bytes));
        EXPECT_TRUE(run.service.calls.empty());
    }
}

// Empty pieces count: the dot at the end of "192.168.0.2." makes a fifth piece, and an empty line
// has too few. Four pieces are needed before an address is returned.
TEST_F(HostEntry, OtherCountsOfPiecesPromptAgainWithoutAWord) {
    startRedirected("1.2.3\r1.2.3.4.5\r192.168.0.2.\r\r7.8.9.10\r");
    EXPECT_EQ(client::enterHostAddress(client), "\x07\x08\x09\x0A");
    EXPECT_EQ(output(), HOST_PROMPT + "1.2.3\r\n" + HOST_PROMPT + "1.2.3.4.5\r\n" + HOST_PROMPT +
                            "192.168.0.2.\r\n" + HOST_PROMPT + "\r\n" + HOST_PROMPT +
                            "7.8.9.10\r\n");
    EXPECT_TRUE(service.calls.empty());
}

// The error depends on the range that is missed. 256, -1 and 300 fit a signed 16-bit number but
// not a byte, while 40000 is above 32767 and overflows first. With the integer suffix % the same
// 40000 is a type mismatch.
TEST_F(HostEntry, PiecesOutsideAByteStopWithTheirErrorNumber) {
    const std::pair<std::string_view, int> cases[] = {
        {"256.1.1.1", console::ERROR_ILLEGAL_FUNCTION_CALL},
        {"-1.1.1.1", console::ERROR_ILLEGAL_FUNCTION_CALL},
        {"1.2.300.4", console::ERROR_ILLEGAL_FUNCTION_CALL},
        {"40000.1.1.1", console::ERROR_OVERFLOW},
        {"1E400.1.1.1", console::ERROR_OVERFLOW},
        {"1.40000%.1.1", console::ERROR_TYPE_MISMATCH},
    };
    for (const auto& [typed, number] : cases) {
        SCOPED_TRACE(typed);
        CaseClient run;
        run.startRedirected(std::string(typed) + "\r");
        // Called directly, the function lets the run-time error out to its caller; it neither
        // prompts again nor ends the program itself.
        try {
            (void)client::enterHostAddress(run.client);
            ADD_FAILURE() << "no run-time error";
        } catch (const console::RunTimeError& error) {
            EXPECT_EQ(error.number, number);
        }
        EXPECT_TRUE(run.service.calls.empty());
    }
}

// r runs SI_SHUTDOWN and s runs SI_CLOSE, in either case and with outer blanks dropped. Quotes
// keep the blank in " s", so that entry is no letter command; it is also no address, and the
// prompt returns without a word.
TEST_F(HostEntry, LettersRunTheTeardownStepsAndPromptAgain) {
    startRedirected("r\r s \rS\rR\r\" s\"\r1.2.3.4\r");
    EXPECT_EQ(client::enterHostAddress(client), "\x01\x02\x03\x04");
    EXPECT_EQ(service.sequence(), "SI_SHUTDOWN SI_CLOSE(dx=1) SI_CLOSE(dx=1) SI_SHUTDOWN");
    // The registers are those left by earlier calls: DX is 0 until the first close set it.
    ASSERT_EQ(service.calls.size(), 4u);
    EXPECT_EQ(service.calls[0].input.dx, 0);
    EXPECT_EQ(service.calls[0].input.cx, 0);
    EXPECT_EQ(service.calls[3].input.dx, 1);
    EXPECT_EQ(output(), HOST_PROMPT + "r\r\nSI_SHUTDOWN ausgef\x81hrt\r\n" +      //
                            HOST_PROMPT + " s \r\nSI_CLOSE ausgef\x81hrt\r\n" +   //
                            HOST_PROMPT + "S\r\nSI_CLOSE ausgef\x81hrt\r\n" +     //
                            HOST_PROMPT + "R\r\nSI_SHUTDOWN ausgef\x81hrt\r\n" +  //
                            HOST_PROMPT + "\" s\"\r\n" + HOST_PROMPT + "1.2.3.4\r\n");
}

// A refused close is final even at the prompt: SI_SHUTDOWN follows, the confirmation line is left
// out, and the address typed next is not asked for.
TEST_F(HostEntry, RefusedCloseOfTheLetterEndsTheProgram) {
    startRedirected("s\r1.2.3.4\r");
    service.reply(Reply{});  // probe
    service.reply(support::FakeSocketService::failure(22));
    runToEnd();
    EXPECT_EQ(service.sequence(), "SI_PROBE SI_CLOSE(dx=1) SI_SHUTDOWN");
    EXPECT_EQ(output(), HOST_PROMPT + "s\r\nFehler beim Schliessen\r\nCode: 22 \r\n");
}

}  // namespace
}  // namespace clienttest
