// The terminal client: its global state and its phases.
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

struct Client {
    Client(console::Console& c, service::SocketService& s, SessionOptions o = {})
        : console(c), binding{s}, options(std::move(o)) {}

    console::Console& console;
    service::ServiceBinding binding;  // the one pair of register blocks and the block address
    SessionOptions options;           // from the command line; the defaults without options
    LineEndPairs lineEnds;            // -C: a received CR LF is printed as one line end
    console::Text hostAddress;        // four bytes once host entry is done
    std::int16_t port = 0;
    bool running = false;
    bool socketOpen = false;            // a socket exists that SIGTERM or SIGHUP must close
    std::optional<TelnetLayer> telnet;  // --telnet: the layer between the service and the relay
};

// The whole program; ends through endProgram and never returns.
[[noreturn]] void runClient(Client& client);

void probeService(Client& client);
console::Text enterHostAddress(Client& client);
void setupConnection(Client& client);
void relay(Client& client);

void closeSocket(Client& client);
void shutdownService(Client& client);
void reportCode(Client& client, std::string_view label, std::uint16_t code);

}  // namespace client
