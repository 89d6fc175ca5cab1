// The options of a session, as the command line gives them: one plain record that main hands
// to the client. Without options every field keeps its default and the session is the plain
// byte relay.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace client {

struct SessionOptions {
    bool crlf = false;    // -C: Enter sends CR LF; a received CR LF pair is one line end
    bool telnet = false;  // -t: the telnet layer between the service and the relay
    std::optional<std::string> logPath;  // -l FILE: every received byte appended to FILE
    std::uint32_t connectWaitMs = 0;     // -w SECONDS: the connect's bound; 0 for none
};

// The longest connect wait -w takes: one day.
inline constexpr std::uint32_t CONNECT_WAIT_MOST_SECONDS = 86400;

}  // namespace client
