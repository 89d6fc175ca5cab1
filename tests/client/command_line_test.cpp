// The command line: getopt_long's rules for the options and operands, the answer lines HOST
// and PORT become, and those lines taken by the real prompts as if typed.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "client/command_line.hpp"
#include "console/input/input_fields.hpp"
#include "tests/client/client_rig.hpp"

namespace clienttest {
namespace {

using client::CommandLine;
using Action = CommandLine::Action;

// The arguments of a table row, each in brackets, for the failure trace.
std::string argumentsTrace(const std::vector<std::string>& arguments) {
    std::string trace;
    // The brackets keep empty arguments visible: two empty ones trace as [] [].
    for (const std::string& a : arguments) trace += "[" + a + "] ";
    return trace;
}

// Names it knows answer their address; every other name fails like an unknown name.
class TableResolver final : public service::NameResolver {
public:
    std::map<std::string, std::string> known;
    std::vector<std::string> asked;

    service::NameLookup lookUp(const std::string& name) override {
        // Recorded before the table is searched, so a name that fails counts as asked too; the row
        // for nowhere relies on it.
        asked.push_back(name);
        const auto found = known.find(name);
        if (found == known.end()) return {{}, "Name or service not known"};
        return {found->second, {}};
    }
};

// One row: the arguments and the parse they must give. Usage error rows leave host and port at
// "-", so operands read before the error must not show up in the answer: a b c gives neither a nor
// b.
struct ParseCase {
    std::vector<std::string> arguments;
    Action action;
    std::string host = "-";  // "-": none given (a lone "-" is an operand, see below)
    std::string port = "-";
    std::string error = {};
};

// The first deciding option or error wins: -Vx is Version, while -xV is a usage error. Options are
// found among the operands as well, so a -V b c is Version although c is one operand too many;
// after -- even -h is a plain operand.
TEST(CommandLine, OptionsAndOperandsFollowGetoptLongRules) {
    const ParseCase cases[] = {
        {{}, Action::Run},
        {{"127.0.0.1"}, Action::Run, "127.0.0.1"},
        {{"127.0.0.1", "23"}, Action::Run, "127.0.0.1", "23"},
        {{"-h"}, Action::Help},
        {{"--help"}, Action::Help},
        {{"--he"}, Action::Help},  // a unique prefix of a long option
        {{"-V"}, Action::Version},
        {{"--version"}, Action::Version},
        {{"--v"}, Action::Version},
        {{"127.0.0.1", "23", "-V"}, Action::Version},  // options may follow the operands
        {{"-hV"}, Action::Help},                       // the first one decides
        {{"--help", "--bogus"}, Action::Help},
        {{"--bogus", "--help"}, Action::UsageError, "-", "-", "unrecognized option '--bogus'"},
        {{"-x"}, Action::UsageError, "-", "-", "invalid option -- 'x'"},
        {{"-Vx"}, Action::Version},
        {{"-xV"}, Action::UsageError, "-", "-", "invalid option -- 'x'"},
        {{"-1"}, Action::UsageError, "-", "-", "invalid option -- '1'"},
        {{"--help=yes"}, Action::UsageError, "-", "-", "option '--help' doesn't allow an argument"},
        {{"--vers=1"},
         Action::UsageError,
         "-",
         "-",
         "option '--version' doesn't allow an argument"},
        {{"a", "b", "c"}, Action::UsageError, "-", "-", "extra operand 'c'"},
        {{"a", "-V", "b", "c"}, Action::Version},
        {{"--", "-x"}, Action::Run, "-x"},  // -- ends the options
        {{"--", "-h", "--"}, Action::Run, "-h", "--"},
        {{"host", "--", "-1"}, Action::Run, "host", "-1"},
        {{"--", "a", "b", "c"}, Action::UsageError, "-", "-", "extra operand 'c'"},
        {{"", ""}, Action::Run, "", ""},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(argumentsTrace(c.arguments));
        const CommandLine parsed = client::parseCommandLine(c.arguments);
        EXPECT_EQ(parsed.action, c.action);
        // An absent operand becomes "-" while an empty one stays "", so the row with two empty
        // arguments proves that they count as given.
        EXPECT_EQ(parsed.host.value_or("-"), c.host);
        EXPECT_EQ(parsed.port.value_or("-"), c.port);
        EXPECT_EQ(parsed.error, c.error);
    }
}

struct OptionCase {
    std::vector<std::string> arguments;
    bool crlf = false;
    bool telnet = false;
    std::string log = "-";  // "-": no log
    // 0 means that no wait was given. It cannot be mistaken for a given one, because -w 0 is
    // refused.
    std::uint32_t waitMs = 0;
    std::string error = {};
    std::string host = "-";
};

// A bad wait does not end the parse at once, as an unknown option does: -w 86401 -h is still Help,
// whereas --bogus --help is a usage error. Yet it is not forgotten either: in -w abc -w 1 the
// later good value does not clear the error about abc.
TEST(CommandLine, SessionOptionsAreGatheredIntoOneRecord) {
    const OptionCase cases[] = {
        {{}},
        {{"-C"}, true},
        {{"--crlf", "127.0.0.1"}, true, false, "-", 0, "", "127.0.0.1"},
        {{"-t"}, false, true},
        {{"--tel"}, false, true},
        {{"-Ct", "-l", "s.log", "-w", "5", "h"}, true, true, "s.log", 5000, "", "h"},
        {{"-lfile"}, false, false, "file"},
        {{"--log=a", "--log", "b"}, false, false, "b"},  // the last one counts
        {{"-l", "-C"}, false, false, "-C"},              // an argument, not an option
        {{"h", "--wait=0.25"}, false, false, "-", 250, "", "h"},
        {{"-w", "86400"}, false, false, "-", 86400000},
        {{"-l"}, false, false, "-", 0, "option requires an argument -- 'l'"},
        {{"--log"}, false, false, "-", 0, "option '--log' requires an argument"},
        {{"-w"}, false, false, "-", 0, "option requires an argument -- 'w'"},
        {{"--wait"}, false, false, "-", 0, "option '--wait' requires an argument"},
        {{"--crlf=1"}, false, false, "-", 0, "option '--crlf' doesn't allow an argument"},
        {{"--telnet=no"}, false, false, "-", 0, "option '--telnet' doesn't allow an argument"},
        {{"-w", "0"},
         false,
         false,
         "-",
         0,
         "invalid wait '0': not a number of seconds above 0 and up to 86400"},
        {{"-w", "abc", "-w", "1"},
         false,
         false,
         "-",
         1000,
         "invalid wait 'abc': not a number of seconds above 0 and up to 86400"},
        {{"-w", "86401", "-h"}, false, false, "-", 0, ""},  // -h still decides first
    };
    for (const OptionCase& c : cases) {
        SCOPED_TRACE(argumentsTrace(c.arguments));
        const CommandLine parsed = client::parseCommandLine(c.arguments);
        EXPECT_EQ(parsed.error, c.error);
        // On a usage error only the message and the action count; the option and host columns of
        // such a row are not compared.
        if (!c.error.empty()) {
            EXPECT_EQ(parsed.action, Action::UsageError);
            continue;
        }
        // The row ending in -h expects Help and, by the check above, an empty error in spite of
        // its bad wait. The test for emptiness comes first because back() on an empty vector is
        // undefined, and the first row has no arguments.
        if (!c.arguments.empty() && c.arguments.back() == "-h") {
            EXPECT_EQ(parsed.action, Action::Help);
            continue;
        }
        EXPECT_EQ(parsed.action, Action::Run);
        EXPECT_EQ(parsed.options.crlf, c.crlf);
        EXPECT_EQ(parsed.options.telnet, c.telnet);
        EXPECT_EQ(parsed.options.logPath.value_or("-"), c.log);
        EXPECT_EQ(parsed.options.connectWaitMs, c.waitMs);
        EXPECT_EQ(parsed.host.value_or("-"), c.host);
    }
}

TEST(CommandLine, ConnectWaitIsAPositiveDecimalNumberOfSecondsUpToOneDay) {
    const std::pair<const char*, std::uint32_t> accepted[] = {
        {"1", 1000},
        {"0.5", 500},
        {".5", 500},
        {"5.", 5000},
        {"0.001", 1},
        {"0.0001", 1},
        {"1.0009", 1001},
        {"1.0000", 1000},
        {"007", 7000},
        {"86400", 86400000},
        {"86399.9999", 86400000},
        {"86400.000", 86400000},
    };
    for (const auto& [given, ms] : accepted) {
        SCOPED_TRACE(given);
        // A refusal shows as 0, which no accepted row expects, so it fails the comparison.
        EXPECT_EQ(client::connectWaitMs(given).value_or(0), ms);
    }
    // Several of these are numbers to strtod (1e3, inf, nan, 0x10, +1, a leading blank), so a
    // parser built on it alone would let them in. The twenty nines exceed 64 bits and must not
    // wrap into the range.
    for (const char* refused :
         {"", "0", "0.0", ".", "0.0000", "-1", "+1", "1e3", "inf", "nan", "0x10", "1,5", " 1", "1 ",
          "1..2", "1.2.3", "86400.0001", "86401", "99999999999999999999"}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(client::connectWaitMs(refused).has_value());
    }
}

TEST(CommandLine, ParsingTwiceGivesTheSameAnswer) {
    // getopt_long keeps its place between calls; every parse must start afresh.
    for (int i = 0; i < 3; ++i) {
        // Each round pairs a parse stopped by an error with one that runs to its end, so from the
        // second round on each kind has followed the other.
        EXPECT_EQ(client::parseCommandLine({"-x"}).error, "invalid option -- 'x'");
        EXPECT_EQ(client::parseCommandLine({"a", "b"}).port.value_or("-"), "b");
    }
}

// Reads a file below the source directory that the build passes in as FERNKOM_SOURCE_DIR. One that
// cannot be opened gives empty text instead of an exception, and the comparisons of the caller
// have to catch that.
std::string sourceFile(const std::string& name) {
    std::ifstream file(std::string(FERNKOM_SOURCE_DIR) + "/" + name);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Gives the first capture group of the earliest match, so the pattern needs a group. Without a
// match it gives "(none)", which reads clearly in a failure message and is no version number.
std::string firstMatch(const std::string& text, const char* pattern) {
    std::smatch match;
    if (!std::regex_search(text, match, std::regex(pattern))) return "(none)";
    return match[1];
}

TEST(CommandLine, VersionTextNamesTheNewestReleaseAndTheLicence) {
    // Lines: "fernkom X.Y.Z", the copyright line, the licence line.
    std::istringstream text(client::versionText());
    std::string name, copyright, licence, rest;
    std::getline(text, name);
    std::getline(text, copyright);
    std::getline(text, licence);
    // A fourth read must fail, which pins the text to three lines; a newline closing the third
    // does not count as another line.
    EXPECT_FALSE(std::getline(text, rest)) << rest;
    // The newest versioned entry of the changelog is the version the program gives.
    const std::string released =
        firstMatch(sourceFile("CHANGELOG.md"), R"(\n## \[([0-9]+\.[0-9]+\.[0-9]+)\] - )");
    // The search stops at the topmost heading that has three numbers and a dash after the bracket.
    // That is the newest release as long as the changelog lists the newest first; a heading
    // without a number is passed over.
    EXPECT_EQ(name, "fernkom " + released);
    // The year and holder are those of LICENSE, whose terms the licence line names.
    const std::string license = sourceFile("LICENSE");
    // The two files write the sign differently, (C) and (c), so only what follows it is compared.
    EXPECT_EQ(firstMatch(copyright, R"(^Copyright \(C\) (.+)$)"),
              firstMatch(license, R"(\nCopyright \(c\) ([^\n]+)\n)"));
    // Also catches a LICENSE that could not be read, since empty text does not begin with this
    // line.
    EXPECT_EQ(license.rfind("MIT License\n", 0), 0u);
    EXPECT_EQ(licence.rfind("License MIT ", 0), 0u) << licence;
}

// Ports up to 32767 are typed in decimal with leading zeros dropped. Above that they exceed a
// signed 16-bit integer and are typed as the hexadecimal pattern: 50000 is 0xC350, hence &HC350.
TEST(CommandLine, PortIsTypedInTheFormThePortPromptTakes) {
    const std::pair<const char*, const char*> accepted[] = {
        {"0", "0"},          {"23", "23"},        {"0080", "80"},      {"32767", "32767"},
        {"32768", "&H8000"}, {"50000", "&HC350"}, {"65535", "&HFFFF"}, {"000065535", "&HFFFF"},
    };
    for (const auto& [given, typed] : accepted) {
        SCOPED_TRACE(given);
        EXPECT_EQ(client::portAnswer(given).value_or("(refused)"), typed);
    }
    // The hexadecimal form is only for the prompt: &HC350 as a given port is refused, like
    // anything else that is not purely decimal digits. 65536 is the first value beyond 16 bits.
    for (const char* refused : {"", "65536", "99999999999", "-1", "+80", " 80", "80 ", "8o",
                                "&HC350", "0x50", "23.0", "1e3"}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(client::portAnswer(refused).has_value());
    }
}

TEST(CommandLine, EveryPortReachesTheIntegerFieldAsItsSixteenBitPattern) {
    for (unsigned port = 0; port <= 65535; ++port) {
        const std::optional<std::string> typed = client::portAnswer(std::to_string(port));
        // ASSERT because typed is dereferenced next, and so that a broken range stops at its first
        // port instead of reporting thousands.
        ASSERT_TRUE(typed.has_value()) << port;
        const console::IntegerField field = console::readIntegerField(*typed);
        ASSERT_EQ(field.terminator, 0) << *typed;
        // Compared as bit patterns: &HC350 as a signed value is -15536, and the cast to 16
        // unsigned bits brings back 50000.
        ASSERT_EQ(static_cast<std::uint16_t>(field.value), port) << *typed;
    }
}

// Every text the C library would read as a number, whatever the prompt later makes of it, and
// nothing else: the C library's octal, hexadecimal and short forms never decide the address.
TEST(CommandLine, NumericHostsAreTypedAsTheyStand) {
    for (const char* number : {"127.0.0.1",
                               "0.0.0.0",
                               "255.255.255.255",
                               "010.001.0.1",
                               "0127.0.0.1",
                               "127.0.0.0256",
                               "0001.0002.0003.0004",
                               "1.2.3.0004",
                               "127.1",
                               "1.2.3",
                               "1.2.3.4.5",
                               "256.0.0.1",
                               "1..2.3",
                               "1.2.3.",
                               ".1.2.3",
                               "2130706433",
                               "99999999999999999999",
                               "0x7f.1",
                               "0X7F.0.0.1",
                               "0x7f000001",
                               "1.2.3.4 "})
        EXPECT_TRUE(client::isNumericHost(number)) << number;
    // Near misses: 0x without digits, a g among hexadecimal digits, a letter after the last piece.
    // A blank in front makes a name, although the list above takes one at the end.
    for (const char* name : {"", "localhost", "&H7F.0.0.1", "1.2.3.-4", "1e3", "0x7g.1",
                             "127.0.0.1x", "a.1", "1.2.3.4.example", "0x", " 127.0.0.1"})
        EXPECT_FALSE(client::isNumericHost(name)) << name;
}

TEST(CommandLine, UsageErrorsShowControlBytesEscaped) {
    const std::string hint = client::usageHint();
    EXPECT_EQ(client::usageErrorText("extra operand 'x'"), "fernkom: extra operand 'x'\n" + hint);
    // Each such byte becomes a backslash and three octal digits, so a terminal does not act on the
    // escape sequence in the name: ESC is 033, 0x9b is 233. The backslash itself becomes 134,
    // which keeps real escapes distinct from typed ones, and the two UTF-8 bytes of one letter are
    // escaped singly.
    EXPECT_EQ(client::usageErrorText("cannot resolve 'a\033]0;t\a\x01\x9b\\\xc3\xbc\x7f'"),
              "fernkom: cannot resolve 'a\\033]0;t\\007\\001\\233\\134\\303\\274\\177'\n" + hint);
}

// One row: the arguments, then the keystrokes or the error they must lead to. Each answer line
// ends in \r, the Enter key at the prompt.
struct TypeAheadCase {
    std::vector<std::string> arguments;
    std::string lines;
    std::string error;
    std::vector<std::string> asked;  // the names looked up
};

// An error leaves no lines at all: localhost with port 65536 does not yield a host line on its
// own. A missing port yields no line either, so its prompt is left to the user.
TEST(CommandLine, HostAndPortBecomeTheAnswerLines) {
    const TypeAheadCase cases[] = {
        {{}, "", "", {}},
        {{"127.0.0.1"}, "127.0.0.1\r", "", {}},
        {{"192.168.000.002", "23"}, "192.168.000.002\r23\r", "", {}},
        {{"localhost", "50000"}, "127.0.0.1\r&HC350\r", "", {"localhost"}},
        {{"mail.example", "25"}, "192.0.2.25\r25\r", "", {"mail.example"}},
        {{"nowhere", "23"}, "", "cannot resolve 'nowhere': Name or service not known", {"nowhere"}},
        // Numbers are typed as they stand, for the host prompt to read them.
        {{"1.2.3"}, "1.2.3\r", "", {}},
        {{"0127.0.0.1", "23"}, "0127.0.0.1\r23\r", "", {}},
        {{"127.0.0.0256"}, "127.0.0.0256\r", "", {}},
        {{"0001.0002.0003.0004"}, "0001.0002.0003.0004\r", "", {}},
        {{"0x7f.1", "23"}, "0x7f.1\r23\r", "", {}},
        {{"127.1"}, "127.1\r", "", {}},
        {{"0x7g.1"}, "", "cannot resolve '0x7g.1': Name or service not known", {"0x7g.1"}},
        // A wrong port is found before any name is looked up.
        {{"localhost", "65536"}, "", "invalid port '65536': not a number from 0 to 65535", {}},
        {{"127.0.0.1", "http"}, "", "invalid port 'http': not a number from 0 to 65535", {}},
    };
    for (const TypeAheadCase& c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments.front());
        // Fresh for each row, so that asked holds the lookups of this row alone.
        TableResolver resolver;
        resolver.known = {{"localhost", "127.0.0.1"}, {"mail.example", "192.0.2.25"}};
        const client::TypedAhead typed =
            client::typeAhead(client::parseCommandLine(c.arguments), resolver);
        EXPECT_EQ(typed.lines, c.lines);
        EXPECT_EQ(typed.error, c.error);
        // Compares the whole list, so an empty one proves that numeric hosts and rows with a wrong
        // port never reached the resolver.
        EXPECT_EQ(resolver.asked, c.asked);
    }
}

// The lines reach the client through the keyboard buffer, ahead of what the user types: the
// run gives the same calls, screen and stream bytes as one where the user types it all.
struct SessionRun {
    CaseClient run;

    // Plays one whole session. The two texts arrive by different routes, the first already pending
    // in the keyboard buffer, the second typed at the device; toTerminal selects where output
    // goes. The fakes stay in run for the comparison afterwards.
    SessionRun(const std::string& commandLineLines, const std::string& typed, bool toTerminal) {
        run.device.outputTerminal = toTerminal;
        run.device.type(typed);
        run.console.keyboard.pending = commandLineLines;
        console::startConsole(run.console);
        // Replies are scripted in call order: four plain successes for SI_PROBE, SI_SOCKET,
        // SI_CONNECT and SI_NOWAIT, then the received data, then the close that lets the session
        // end.
        for (int i = 0; i < 4; ++i) run.service.reply(Reply{});
        run.service.reply(support::FakeSocketService::bytes("hello\r\n"));
        run.service.reply(support::FakeSocketService::partnerClosed());
        EXPECT_THROW(client::runClient(run.client), console::ProgramEnd);
    }
};

// The poke shows the port high byte first: 50000 is 195 * 256 + 80, hence 195,80. In the second
// row the port comes from the user, after the host line from the command line.
TEST(CommandLine, AnswersActExactlyAsTypedAndTypeAheadFollowsThem) {
    const std::tuple<std::vector<std::string>, std::string, std::string> cases[] = {
        {{"1.2.3.4", "50000"}, "", "poke(2=195,80,1,2,3,4)"},
        {{"1.2.3.4"}, "23\r", "poke(2=0,23,1,2,3,4)"},
        {{"1.2.3.4", "23"}, "x", "poke(2=0,23,1,2,3,4)"},  // x is sent in the session
    };
    for (const auto& [arguments, typed, address] : cases) {
        for (const bool toTerminal : {true, false}) {
            SCOPED_TRACE(typed + (toTerminal ? " at the terminal" : " to a file"));
            TableResolver resolver;
            const std::string lines =
                client::typeAhead(client::parseCommandLine(arguments), resolver).lines;
            SessionRun given(lines, typed, toTerminal);
            // The same keystrokes in the same order, but with nothing pending: what the command
            // line supplied is typed at the device too.
            SessionRun typedAll("", lines + typed, toTerminal);
            // Checked before the runs are compared, as two runs with the same wrong address would
            // still equal each other.
            EXPECT_NE(given.run.service.sequence().find(address), std::string::npos)
                << given.run.service.sequence();
            EXPECT_EQ(given.run.service.sequence(), typedAll.run.service.sequence());
            EXPECT_EQ(given.run.device.screenBytes, typedAll.run.device.screenBytes);
            EXPECT_EQ(given.run.device.streamBytes, typedAll.run.device.streamBytes);
        }
    }
}

}  // namespace
}  // namespace clienttest
