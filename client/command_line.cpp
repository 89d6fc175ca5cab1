/*
 * Turns the program's arguments into a checked CommandLine and then into the text that answers the
 * two prompts. parseCommandLine runs getopt_long over a copy of the words and stops at the first
 * help, version or wrong option, while a bad wait value is held back until the scan is over.
 * typeAhead takes the operands from there: it checks the port, looks up a host that is not numeric
 * and joins both into lines. The text functions at the end build what is shown to the user.
 * Scanning goes through getopt's global variables, so two parses must not run at the same time.
 */
#include "client/command_line.hpp"

#include <getopt.h>

#include <cstdint>

namespace client {
namespace {

constexpr char ENTER = '\r';
constexpr unsigned PORT_MAX = 65535;
constexpr unsigned DECIMAL_PORT_MAX = 32767;  // above, the decimal does not fit the field
constexpr std::size_t OPERANDS_MAX = 2;
// The first line of the help and of the hint after a usage error.
constexpr char USAGE_LINE[] = "Usage: fernkom [OPTION]... [HOST [PORT]]\n";

// The leading ':' makes a missing argument answer ':' instead of '?'.
constexpr char SHORT_OPTIONS[] = ":hVCtl:w:";
// Each long option returns the letter of its short form, so one switch in parseCommandLine serves
// both. The row of nulls ends the table for getopt_long and must stay last.
const option LONG_OPTIONS[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"crlf", no_argument, nullptr, 'C'},
    {"telnet", no_argument, nullptr, 't'},
    {"log", required_argument, nullptr, 'l'},
    {"wait", required_argument, nullptr, 'w'},
    {nullptr, 0, nullptr, 0},
};

// Maps an option letter back to its long name for the messages. Null means the letter is not in
// the table, which wrongOption uses to tell an unknown option from a misused one.
const char* longName(int optionCharacter) {
    for (const option& o : LONG_OPTIONS)
        if (o.name != nullptr && o.val == optionCharacter) return o.name;
    return nullptr;
}

CommandLine answer(CommandLine::Action action) {
    CommandLine result;
    result.action = action;
    return result;
}

// Starts from a fresh CommandLine, so options and operands gathered before the error are dropped.
CommandLine usageError(std::string message) {
    CommandLine result;
    result.action = CommandLine::Action::UsageError;
    result.error = std::move(message);
    return result;
}

// getopt_long answered '?' or ':': say what was wrong the way getopt itself would. argument:
// the word that held the option.
std::string wrongOption(int answer, int optionCharacter, const std::string_view argument) {
    const bool longForm = argument.starts_with("--");
    const char* name = longName(optionCharacter);
    if (answer == ':') {
        // getopt reports the same letter for both spellings, so the word decides the wording: a
        // final "--log" gives "option '--log' requires an argument", a final "-l" gives "option
        // requires an argument -- 'l'".
        if (longForm && name != nullptr)
            return std::string("option '--") + name + "' requires an argument";
        return std::string("option requires an argument -- '") +
               static_cast<char>(optionCharacter) + "'";
    }
    // Reached for a known option given a value it does not take, such as "--crlf=1". The name test
    // matters too: in a cluster like "-xC" the word passed in can be the one before it, perhaps a
    // long option, but 'x' has no long name and so still gets the short wording below.
    if (optionCharacter != 0 && name != nullptr && longForm)
        return std::string("option '--") + name + "' doesn't allow an argument";
    if (optionCharacter == 0) return "unrecognized option '" + std::string(argument) + "'";
    return std::string("invalid option -- '") + static_cast<char>(optionCharacter) + "'";
}

// Empty text is refused, as are signs and blanks, so callers can convert digit by digit without
// further checks.
bool allDigits(std::string_view text) {
    if (text.empty()) return false;
    for (const char ch : text)
        if (ch < '0' || ch > '9') return false;
    return true;
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    // getopt_long permutes the vector it is given: a copy, with the program's name in front.
    std::vector<std::string> words{"fernkom"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of words, so words must not grow or change from here
    // until the operands are read.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());

    optind = 0;  // a fresh scan, also when called again
    opterr = 0;  // the messages are ours
    CommandLine result;
    std::string error;  // the first wrong value; -h, -V or a wrong option still decide first
    for (;;) {
        const int option = getopt_long(argc, argv.data(), SHORT_OPTIONS, LONG_OPTIONS, nullptr);
        if (option == -1) break;
        // A continue here goes on with the next option; leaving the switch by break means '?' or
        // ':' and ends in the usage error below.
        switch (option) {
            case 'h': return answer(CommandLine::Action::Help);
            case 'V': return answer(CommandLine::Action::Version);
            case 'C': result.options.crlf = true; continue;
            case 't': result.options.telnet = true; continue;
            case 'l': result.options.logPath = optarg; continue;  // the last one given counts
            case 'w':
                // A later valid wait does not clear an earlier error: "-w 0 -w 5" is still
                // refused, with the message for 0.
                if (const std::optional<std::uint32_t> ms = connectWaitMs(optarg))
                    result.options.connectWaitMs = *ms;
                else if (error.empty())
                    error = std::string("invalid wait '") + optarg +
                            "': not a number of seconds above 0 and up to 86400";
                continue;
            default: break;
        }
        // The word that held the wrong option: getopt has stepped past it, unless a cluster of
        // short options goes on in the same word.
        return usageError(wrongOption(option, optopt, argv[static_cast<std::size_t>(optind - 1)]));
    }
    if (!error.empty()) return usageError(error);
    // The scan has moved the operands behind the options, so everything from optind on is HOST,
    // PORT or a surplus word.
    const auto first = static_cast<std::size_t>(optind);
    const std::size_t operands = words.size() - first;
    if (operands > OPERANDS_MAX)
        return usageError("extra operand '" + std::string(argv[first + OPERANDS_MAX]) + "'");
    if (operands >= 1) result.host = argv[first];
    if (operands >= 2) result.port = argv[first + 1];
    return result;
}

bool isNumericHost(std::string_view host) {
    if (!host.empty() && host.find_first_not_of("0123456789.") == std::string_view::npos)
        return true;
    return service::readsAsNumericAddress(std::string(host));
}

std::optional<std::string> portAnswer(std::string_view port) {
    if (!allDigits(port)) return std::nullopt;
    unsigned value = 0;
    // The limit is tested after each digit, so value never passes 655359 and cannot overflow
    // however long the text is. Leading zeros are harmless: "0080" becomes "80".
    for (const char ch : port) {
        value = value * 10 + static_cast<unsigned>(ch - '0');
        if (value > PORT_MAX) return std::nullopt;
    }
    if (value <= DECIMAL_PORT_MAX) return std::to_string(value);
    static constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
    std::string hex = "&H";
    // Takes four bits at a time from the top. Values here are above 32767, so there are four
    // digits with no leading zero: 40000 gives &H9C40.
    for (int shift = 12; shift >= 0; shift -= 4) hex += HEX_DIGITS[(value >> shift) & 0xF];
    return hex;
}

std::optional<std::uint32_t> connectWaitMs(std::string_view seconds) {
    const std::size_t point = seconds.find('.');
    // Without a point, find gives npos and substr takes the whole text. With two points the second
    // lands in the fraction, where allDigits refuses it. One side may be empty, as in "5." or
    // ".5", but not both.
    const std::string_view whole = seconds.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : seconds.substr(point + 1);
    if (whole.empty() && fraction.empty()) return std::nullopt;
    if ((!whole.empty() && !allDigits(whole)) || (!fraction.empty() && !allDigits(fraction)))
        return std::nullopt;
    std::uint64_t wholeSeconds = 0;
    for (const char ch : whole) {
        wholeSeconds = wholeSeconds * 10 + static_cast<unsigned>(ch - '0');
        // Testing inside the loop keeps a very long number from overflowing.
        if (wholeSeconds > CONNECT_WAIT_MOST_SECONDS) return std::nullopt;
    }
    // Milliseconds from the first three digits of the fraction; any further digit that is not
    // 0 rounds up, so that no positive number becomes no wait at all.
    std::uint64_t ms = wholeSeconds * 1000;
    // The weight of the next fraction digit in milliseconds: 100, 10, 1, then 0 by integer
    // division, which marks the digits too fine to count. "1.2345" gives 1000 + 200 + 30 + 4, and
    // the leftover 5 rounds it up to 1235.
    std::uint64_t scale = 100;
    bool rest = false;
    for (const char ch : fraction) {
        if (scale == 0) {
            rest = rest || ch != '0';
            continue;
        }
        ms += static_cast<unsigned>(ch - '0') * scale;
        scale /= 10;
    }
    if (rest) ++ms;
    // Refuses "0" and "0.000", and also a fraction on top of the largest whole number, which the
    // loop over the whole seconds lets through.
    if (ms == 0 || ms > std::uint64_t{CONNECT_WAIT_MOST_SECONDS} * 1000) return std::nullopt;
    return static_cast<std::uint32_t>(ms);
}

TypedAhead typeAhead(const CommandLine& commandLine, service::NameResolver& resolver) {
    // No host means nothing is typed ahead and both prompts ask. A port cannot be lost here, since
    // the first operand is always taken as the host.
    if (!commandLine.host) return {};
    std::optional<std::string> port;
    if (commandLine.port) {
        port = portAnswer(*commandLine.port);
        if (!port)
            return {{}, "invalid port '" + *commandLine.port + "': not a number from 0 to 65535"};
    }
    std::string host = *commandLine.host;
    if (!isNumericHost(host)) {
        const service::NameLookup found = resolver.lookUp(host);
        // An empty dotted form is how a failed lookup shows; its error text goes into the message.
        if (found.dotted.empty()) return {{}, "cannot resolve '" + host + "': " + found.error};
        host = found.dotted;
    }
    TypedAhead typed;
    typed.lines = host + ENTER;
    if (port) typed.lines += *port + ENTER;
    return typed;
}

// The limits in this text are written out by hand, so a change to the port or wait range must be
// made here too.
std::string helpText() {
    std::string text = USAGE_LINE;
    text +=
        "A text-mode TCP terminal client: opens one TCP connection and relays bytes both\n"
        "ways, drawing what arrives on an 80x25 text screen.\n"
        "\n"
        "HOST (a dotted IPv4 address or a host name) and PORT (0 to 65535) are typed as the\n"
        "answers of the program's two prompts; what is not given, the program asks for.\n"
        "Ctrl+] ends the session.\n"
        "\n"
        "  -C, --crlf          Enter sends CR LF; a received CR LF is one line end\n"
        "  -t, --telnet        speak the telnet protocol with the partner\n"
        "  -l, --log=FILE      append every received byte to FILE (created mode 0600)\n"
        "  -w, --wait=SECONDS  give a connect up after SECONDS (above 0, up to 86400)\n"
        "  -h, --help          show this help and exit\n"
        "  -V, --version       show the version and exit\n"
        "\n"
        "Exit status: 0 when the program ran (failures are reported on the screen),\n"
        "2 for a wrong command line. See fernkom(1).\n";
    return text;
}

std::string usageErrorText(std::string_view message) {
    return "fernkom: " + escapedText(message) + "\n" + usageHint();
}

std::string escapedText(std::string_view message) {
    std::string shown;
    for (const char ch : message) {
        // Through unsigned char, bytes from 0x80 up compare as large values instead of negative
        // ones where char is signed.
        const auto byte = static_cast<unsigned char>(ch);
        if (byte >= 0x20 && byte < 0x7F && ch != '\\') {
            shown += ch;
            continue;
        }
        shown += '\\';
        // Three octal digits from the top, so the length is fixed and a digit that follows in the
        // message cannot be read as part of the escape: byte 27 becomes \033, a backslash \134.
        for (int shift = 6; shift >= 0; shift -= 3)
            shown += static_cast<char>('0' + ((byte >> shift) & 7));
    }
    return shown;
}

std::string usageHint() {
    std::string text = USAGE_LINE;
    text += "Try 'fernkom --help' for more information.\n";
    return text;
}

std::string versionText() {
    // The form of GNU tools: name and version, then the copyright and licence of LICENSE.
    return std::string("fernkom ") + FERNKOM_VERSION +
           "\n"
           "Copyright (C) 2026 the fernkom developers\n"
           "License MIT <https://opensource.org/license/mit>: free software, with no warranty.\n";
}

}  // namespace client
