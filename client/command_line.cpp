#include "client/command_line.hpp"

#include <getopt.h>

#include <cstdint>

namespace client {
namespace {

constexpr char ENTER = '\r';
constexpr unsigned PORT_MAX = 65535;
constexpr unsigned DECIMAL_PORT_MAX = 32767;  // above, the decimal does not fit the field
constexpr std::size_t OPERANDS_MAX = 2;

const option LONG_OPTIONS[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

CommandLine usageError(std::string message) {
    CommandLine result;
    result.action = CommandLine::Action::UsageError;
    result.error = std::move(message);
    return result;
}

// getopt_long answered '?': say what was wrong the way getopt itself would.
std::string wrongOption(int optionCharacter, const char* argument) {
    if (optionCharacter == 'h') return "option '--help' doesn't allow an argument";
    if (optionCharacter == 'V') return "option '--version' doesn't allow an argument";
    if (optionCharacter == 0) return std::string("unrecognized option '") + argument + "'";
    return std::string("invalid option -- '") + static_cast<char>(optionCharacter) + "'";
}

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
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());

    optind = 0;  // a fresh scan, also when called again
    opterr = 0;  // the messages are ours
    for (;;) {
        const int option = getopt_long(argc, argv.data(), "hV", LONG_OPTIONS, nullptr);
        if (option == -1) break;
        if (option == 'h') return CommandLine{CommandLine::Action::Help, {}, {}, {}};
        if (option == 'V') return CommandLine{CommandLine::Action::Version, {}, {}, {}};
        return usageError(wrongOption(optopt, argv[static_cast<std::size_t>(optind - 1)]));
    }
    const auto first = static_cast<std::size_t>(optind);
    const std::size_t operands = words.size() - first;
    if (operands > OPERANDS_MAX)
        return usageError("extra operand '" + std::string(argv[first + OPERANDS_MAX]) + "'");
    CommandLine result;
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
    for (const char ch : port) {
        value = value * 10 + static_cast<unsigned>(ch - '0');
        if (value > PORT_MAX) return std::nullopt;
    }
    if (value <= DECIMAL_PORT_MAX) return std::to_string(value);
    static constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
    std::string hex = "&H";
    for (int shift = 12; shift >= 0; shift -= 4) hex += HEX_DIGITS[(value >> shift) & 0xF];
    return hex;
}

TypedAhead typeAhead(const CommandLine& commandLine, service::NameResolver& resolver) {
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
        if (found.dotted.empty()) return {{}, "cannot resolve '" + host + "': " + found.error};
        host = found.dotted;
    }
    TypedAhead typed;
    typed.lines = host + ENTER;
    if (port) typed.lines += *port + ENTER;
    return typed;
}

std::string helpText() {
    return "Usage: fernkom [HOST [PORT]]\n"
           "A text-mode TCP terminal client: opens one TCP connection and relays bytes both\n"
           "ways, drawing what arrives on an 80x25 text screen.\n"
           "\n"
           "HOST (a dotted IPv4 address or a host name) and PORT (0 to 65535) are typed as the\n"
           "answers of the program's two prompts; what is not given, the program asks for.\n"
           "Ctrl+] ends the session.\n"
           "\n"
           "  -h, --help     show this help and exit\n"
           "  -V, --version  show the version and exit\n"
           "\n"
           "Exit status: 0 when the program ran (failures are reported on the screen),\n"
           "2 for a wrong command line. See fernkom(1).\n";
}

std::string usageErrorText(std::string_view message) {
    std::string shown = "fernkom: ";
    for (const char ch : message) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte >= 0x20 && byte < 0x7F && ch != '\\') {
            shown += ch;
            continue;
        }
        shown += '\\';
        for (int shift = 6; shift >= 0; shift -= 3)
            shown += static_cast<char>('0' + ((byte >> shift) & 7));
    }
    return shown + "\n" + usageHint();
}

std::string usageHint() {
    return "Usage: fernkom [HOST [PORT]]\n"
           "Try 'fernkom --help' for more information.\n";
}

std::string versionText() { return std::string("fernkom ") + FERNKOM_VERSION + "\n"; }

}  // namespace client
