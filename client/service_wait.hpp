// The socket service's waits as the program provides them: the socket, the console's
// keyboard and its held-back output in one poll that every signal the console acts on ends.
#pragma once

#include "console/console.hpp"
#include "console/terminal/terminal_device.hpp"
#include "service/service_wait.hpp"

namespace client {

class ConsoleServiceWait final : public service::ServiceWait {
public:
    ConsoleServiceWait(console::Console& console, const console::TerminalDevice& device)
        : console_(console), device_(device) {}
    Woken await(int socket, short events, int timeoutMs) override;

private:
    console::Console& console_;
    const console::TerminalDevice& device_;
};

}  // namespace client
