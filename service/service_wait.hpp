// How the socket service waits: a connect under way and a send the partner does not take
// wait for their socket, and end the wait early when the program has something to attend to
// (keys, output that can be written, a signal). The service declares what it needs; the
// program that sees both sides provides it.
#pragma once

namespace service {

class ServiceWait {
public:
    enum class Woken {
        Socket,    // the socket is ready for the events asked for
        Program,   // the program has something to attend to: the call answers early
        Failed,    // the wait itself failed; errno tells why
        TimedOut,  // timeoutMs passed
    };
    virtual ~ServiceWait() = default;
    // Waits until the socket is ready for events (poll's POLLIN, POLLOUT), the program has
    // something to attend to, or timeoutMs passes (-1: no timeout).
    virtual Woken await(int socket, short events, int timeoutMs) = 0;
};

}  // namespace service
