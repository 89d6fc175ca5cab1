#include <cstdio>
#include <new>
#include <source_location>
#include <string>
#include <vector>

#include "client/client.hpp"
#include "client/command_line.hpp"
#include "client/service_wait.hpp"
#include "console/console.hpp"
#include "console/program_end.hpp"
#include "console/program_start.hpp"
#include "console/run_time_error.hpp"
#include "console/terminal/session_log.hpp"
#include "console/terminal/terminal_device.hpp"
#include "console/terminal/terminal_signals.hpp"
#include "service/kernel_socket_service.hpp"
#include "service/name_lookup.hpp"

namespace {

// The exit code of a wrong command line; every run of the dialogue itself ends with 0.
constexpr int EXIT_USAGE = 2;

int usageError(const std::string& message) {
    std::fputs(client::usageErrorText(message).c_str(), stderr);
    return EXIT_USAGE;
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything else: a signal in the first moments of the run must already find its
    // handler.
    console::installSignalHandlers();
    // The command line is settled before the terminal is looked at: a wrong one ends here,
    // with nothing drawn and the terminal as it was.
    const client::CommandLine commandLine =
        client::parseCommandLine(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    switch (commandLine.action) {
        case client::CommandLine::Action::Help:
            std::fputs(client::helpText().c_str(), stdout);
            return 0;
        case client::CommandLine::Action::Version:
            std::fputs(client::versionText().c_str(), stdout);
            return 0;
        case client::CommandLine::Action::UsageError: return usageError(commandLine.error);
        case client::CommandLine::Action::Run: break;
    }
    // A lookup of HOST may wait for a name server for many seconds; nothing is drawn yet and
    // the terminal is as found, so SIGTERM, SIGHUP and Ctrl+C end the process at once.
    service::SystemNameResolver resolver;
    console::endAtOnceOnBreakSignals(true);
    const client::TypedAhead typedAhead = client::typeAhead(commandLine, resolver);
    console::endAtOnceOnBreakSignals(false);
    if (!typedAhead.error.empty()) return usageError(typedAhead.error);
    // The log is opened last of all checks, so that no other usage error leaves a new file.
    const client::SessionOptions& options = commandLine.options;
    if (options.logPath) {
        const std::string failed = console::openSessionLog(*options.logPath);
        if (!failed.empty())
            return usageError("cannot open log file '" + *options.logPath + "': " + failed);
    }

    console::TerminalDevice device;
    console::Console consoleState(device);
    // The command line's answers come first, as if typed before the first prompt; keys the
    // user types meanwhile follow them.
    consoleState.keyboard.pending = typedAhead.lines;
    client::ConsoleServiceWait serviceWait(consoleState, device);
    service::KernelSocketService kernelService;
    kernelService.setWait(&serviceWait);
    kernelService.setConnectWait(options.connectWaitMs);
    try {
        console::startConsole(consoleState);
        client::Client clientState(consoleState, kernelService, options);
        client::runClient(clientState);
    } catch (const console::ProgramEnd&) {
        // Every way out ends here, after the end sequence handed the terminal back.
    }
    // A log that stopped on a failed write says so once the terminal is the shell's again.
    const std::string logFailure = console::closeSessionLog();
    if (!logFailure.empty())
        std::fputs(("fernkom: " + client::escapedText(logFailure) + "\n").c_str(), stderr);
    return 0;
}
