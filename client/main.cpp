#include "client/client.hpp"
#include "console/console.hpp"
#include "console/program_end.hpp"
#include "console/terminal_io.hpp"
#include "service/kernel_socket_service.hpp"

int main() {
    console::TerminalDevice device;
    console::Console consoleState(device);
    service::KernelSocketService kernelService;
    try {
        console::startConsole(consoleState);
        client::Client clientState(consoleState, kernelService);
        client::runClient(clientState);
    } catch (const console::ProgramEnd&) {
        // Every way out ends here, after the end sequence handed the terminal back.
    }
    return 0;
}
