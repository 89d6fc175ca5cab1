// The telnet layer of --telnet: between the service's received bytes and the printing, and
// between the typed keys and the sending. Plain data and pure functions, no I/O: received
// bytes go in, the data bytes come out with every command and negotiation taken out, and the
// answers the layer owes the server are queued in `answers` for the relay to send with the
// keys, in order with them.
//
// fernkom never starts a negotiation; it answers what the server asks. Each option has two
// sides: `us` (what fernkom does, asked with DO and DONT) and `him` (what the server does,
// offered with WILL and WONT). An answer is sent only when a side's state changes, and a
// request for the state a side already has is ignored, so no exchange can loop. Since fernkom
// never asks first, a side is never waiting for an answer: NO and YES are its only states.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/text.hpp"

namespace client {

inline constexpr std::uint8_t TELNET_SE = 240;
inline constexpr std::uint8_t TELNET_NOP = 241;
inline constexpr std::uint8_t TELNET_SB = 250;
inline constexpr std::uint8_t TELNET_WILL = 251;
inline constexpr std::uint8_t TELNET_WONT = 252;
inline constexpr std::uint8_t TELNET_DO = 253;
inline constexpr std::uint8_t TELNET_DONT = 254;
inline constexpr std::uint8_t TELNET_IAC = 255;

inline constexpr std::uint8_t OPTION_BINARY = 0;
inline constexpr std::uint8_t OPTION_ECHO = 1;
inline constexpr std::uint8_t OPTION_SGA = 3;  // suppress go-ahead
inline constexpr std::uint8_t OPTION_TTYPE = 24;
inline constexpr std::uint8_t OPTION_NAWS = 31;

inline constexpr std::uint8_t TTYPE_IS = 0;
inline constexpr std::uint8_t TTYPE_SEND = 1;
// The screen draws every byte as a glyph and acts on ten control codes only: a server must
// not send it cursor control, so it is a dumb terminal.
inline constexpr std::string_view TERMINAL_TYPE = "DUMB";

// What a subnegotiation may hold (its option byte and parameters, unescaped). A longer one is
// skipped up to its IAC SE without holding more, and answered with nothing.
inline constexpr std::size_t SUBNEGOTIATION_LIMIT = 4096;

struct TelnetOption {
    bool us = false;   // fernkom does it: it answered DO with WILL
    bool him = false;  // the server does it: fernkom answered WILL with DO
};

struct TelnetLayer {
    enum class State : std::uint8_t {
        Data,
        Command,
        Option,
        Subnegotiation,
        SubnegotiationCommand
    };
    State state = State::Data;
    std::uint8_t verb = 0;      // WILL, WONT, DO or DONT while its option byte is awaited
    bool afterCr = false;       // the last data byte was CR: a NUL right after it is dropped
    std::size_t subLength = 0;  // bytes of the current subnegotiation, counted past the limit
    std::array<std::uint8_t, SUBNEGOTIATION_LIMIT> sub{};
    std::array<TelnetOption, 256> options{};
    std::uint8_t width = 80, height = 25;  // the screen model's: the window size told
    std::string answers;  // owed to the server, oldest first; the relay sends and clears it
};

TelnetLayer makeTelnetLayer(std::uint8_t width, std::uint8_t height);

// Takes count received bytes; writes the data bytes among them to data (room for count) and
// returns how many. A command split across receives is completed by the next call.
std::size_t takeReceived(TelnetLayer& layer, const std::uint8_t* bytes, std::size_t count,
                         std::uint8_t* data);

// The bytes a typed key goes out as: every 255 doubled, Enter (the one-byte key 13) as CR NUL,
// or as CR LF when the session speaks CR LF, or as CR alone while fernkom sends binary.
console::Text encodeKey(const TelnetLayer& layer, const console::Text& key, bool crlf);

}  // namespace client
