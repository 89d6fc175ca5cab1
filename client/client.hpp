// The terminal client: the state of its one run, passed to every phase, and the phases.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "client/line_end_pairs.hpp"
#include "client/session_options.hpp"
#include "client/telnet_layer.hpp"
#include "console/console.hpp"
#include "console/text.hpp"
#include "service/socket_service.hpp"

namespace client {

inline constexpr std::uint8_t ESCAPE_KEY = 29;  // Ctrl+] ends the session
inline constexpr std::uint8_t BREAK_KEY = 3;    // Ctrl+C gives up a connect still under way

// How far the session has come: what an end by SIGTERM or SIGHUP closes.
enum class Stage : std::uint8_t {
    Dialogue,    // no socket
    Connecting,  // the socket exists, not yet connected: SI_SHUTDOWN alone
    Connected,   // SI_CLOSE, then SI_SHUTDOWN
};

struct Client {
    Client(console::Console& c, service::SocketService& s, SessionOptions o = {})
        : console(c), binding{s}, options(std::move(o)) {}

    console::Console& console;
    service::ServiceBinding binding;  // the one pair of register blocks and the block address
    SessionOptions options;           // from the command line; the defaults without options
    LineEndPairs lineEnds;            // -C: a received CR LF is printed as one line end
    console::Text hostAddress;        // four bytes once host entry is done
    std::int16_t port = 0;
    Stage stage = Stage::Dialogue;
    std::optional<TelnetLayer> telnet;  // --telnet: the layer between the service and the relay
};

// The whole program; ends through endProgram and never returns.
[[noreturn]] void runClient(Client& client);

void probeService(Client& client);
console::Text enterHostAddress(Client& client);
void setupConnection(Client& client);
void relay(Client& client);

// One call of the socket service: AX the function, DX the socket's handle for a function that
// names the socket, CX where given. Registers not set keep what earlier calls left in them.
const service::RegisterBlock& callFunction(Client& client, service::ServiceFunction function,
                                           std::optional<std::uint16_t> cx = std::nullopt);

// The teardown steps: SI_CLOSE, which ends the program itself (after SI_SHUTDOWN) when the
// service refuses it, and SI_SHUTDOWN, whose answer is not looked at.
void closeSocket(Client& client);
void shutdownService(Client& client);
void reportCode(Client& client, std::string_view label, std::uint16_t code);

// The ways a session ends, each with its teardown: SI_CLOSE or not, then SI_SHUTDOWN.
enum class Ending {
    Finished,      // Ctrl+] or the partner's close: SI_CLOSE, SI_SHUTDOWN, the closing message
    Failed,        // a failed receive or send, reported already: SI_CLOSE, SI_SHUTDOWN
    GivenUp,       // Ctrl+C or Ctrl+Break during the connect: SI_CLOSE, SI_SHUTDOWN, the break stop
    NotConnected,  // a connect that failed, reported already: SI_SHUTDOWN alone
    Terminated,    // SIGTERM or SIGHUP: what the stage holds is closed, without a word
};
[[noreturn]] void endSession(Client& client, Ending ending);

}  // namespace client
