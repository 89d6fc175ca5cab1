#include "client/service_wait.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "console/keys/key_sources.hpp"
#include "console/terminal/terminal_signals.hpp"

namespace client {

// The keys at the terminal, output the terminal or standard output can take now, and the
// signals end the wait: the console attends to them and the call is made again. A full
// keyboard buffer is not watched, which would end every wait at once. pollUntilSignal counts
// timeoutMs down across the signals it lets pass.
service::ServiceWait::Woken ConsoleServiceWait::await(int socket, short events, int timeoutMs) {
    constexpr std::size_t COUNT = 1 + console::TerminalDevice::ATTENTION_SIZE;
    pollfd entries[COUNT];
    entries[0] = pollfd{socket, events, 0};
    std::copy_n(device_.attention(), console::TerminalDevice::ATTENTION_SIZE, entries + 1);
    if (console::keyboardFull(console_)) entries[1].fd = -1;  // the keyboard's entry
    for (;;) {
        const int ready = console::pollUntilSignal(entries, COUNT, timeoutMs);
        if (ready == 0 && timeoutMs >= 0) return Woken::TimedOut;
        if (ready > 0) return entries[0].revents != 0 ? Woken::Socket : Woken::Program;
        if (ready < 0 && errno == EINTR) return Woken::Program;
        if (ready < 0) return Woken::Failed;
    }
}

}  // namespace client
