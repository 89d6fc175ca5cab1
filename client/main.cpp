#include <new>
#include <source_location>

#include "client/client.hpp"
#include "console/console.hpp"
#include "console/program_end.hpp"
#include "console/program_start.hpp"
#include "console/run_time_error.hpp"
#include "console/terminal/terminal_device.hpp"
#include "service/kernel_socket_service.hpp"

int main() {
    console::TerminalDevice device;
    console::Console consoleState(device);
    service::KernelSocketService kernelService;
    kernelService.setAbandonDescriptor(device.terminateDescriptor());
    kernelService.setWatched(device.attention(), console::TerminalDevice::ATTENTION_SIZE);
    try {
        try {
            console::startConsole(consoleState);
            client::Client clientState(consoleState, kernelService);
            client::runClient(clientState);
        } catch (const std::bad_alloc&) {
            // Memory the program's own data needs is not there: "Out of memory".
            console::raiseError(consoleState, console::ERROR_OUT_OF_MEMORY,
                                console::errorAddress(std::source_location::current()));
        }
    } catch (const console::ProgramEnd&) {
        // Every way out ends here, after the end sequence handed the terminal back.
    }
    return 0;
}
