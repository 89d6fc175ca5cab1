// The command line of a Linux tool: fernkom [OPTION...] [HOST [PORT]], -h/--help,
// -V/--version. HOST and PORT become the answer lines of the two prompts, typed ahead before
// the dialogue starts; the session's options (-C, -t, -l FILE, -w SECONDS) are gathered in one
// SessionOptions record for the client.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/session_options.hpp"
#include "service/name_lookup.hpp"

namespace client {

struct CommandLine {
    enum class Action { Run, Help, Version, UsageError };
    Action action = Action::Run;
    std::optional<std::string> host;
    std::optional<std::string> port;
    SessionOptions options;
    std::string error;  // UsageError: what is wrong, without the program's name
};

// The arguments after the program's name, by getopt_long's rules: options and operands may
// be mixed, `--` ends the options, a long option may be shortened while it stays unique. The
// first of -h, -V and a wrong option decides; a third operand is a usage error. Reads and
// writes nothing else.
CommandLine parseCommandLine(const std::vector<std::string>& arguments);

// The prompts' answers the command line gives, or the usage error that ends the program first.
struct TypedAhead {
    std::string lines;  // each answer followed by Enter (13), as a user types it
    std::string error;
};

// HOST as a number is typed as it stands; any other HOST is looked up and typed in its
// dotted form. PORT 0 to 65535 is typed as the port prompt takes it. PORT is checked first,
// so a wrong port never waits for a lookup.
TypedAhead typeAhead(const CommandLine& commandLine, service::NameResolver& resolver);

// A HOST that is a number, not a name: digits and dots of any length, or anything the C
// library reads as an address (0x7f.1, 127.1). It is typed as it stands, so the host prompt's
// own rules read it (0127.0.0.1 is 127.0.0.1 there, 127.1 too few pieces), never the C
// library's octal and short forms; nothing is looked up for it.
bool isNumericHost(std::string_view host);

// A usage error as it is shown on standard error: the program's name, the message with every
// byte outside printable ASCII (and the backslash) escaped as \ooo, so that an argument
// cannot send control bytes to the terminal, then the usage hint.
std::string usageErrorText(std::string_view message);
// The message with that escaping alone: for the program's other lines on standard error.
std::string escapedText(std::string_view message);
// The port as the 16-bit integer field takes it: decimal up to 32767, &H hexadecimal above
// (50000 is &HC350); nothing for anything that is not a decimal number from 0 to 65535.
std::optional<std::string> portAnswer(std::string_view port);
// -w SECONDS in milliseconds, rounded up: a positive decimal number (digits, at most one point)
// up to CONNECT_WAIT_MOST_SECONDS; nothing for anything else.
std::optional<std::uint32_t> connectWaitMs(std::string_view seconds);

std::string helpText();     // -h: on standard output
std::string usageHint();    // after a usage error: on standard error
std::string versionText();  // -V: "fernkom X.Y.Z", the copyright line, the licence line

}  // namespace client
