#include "client/telnet_layer.hpp"

#include <cstring>

namespace client {
namespace {

// The server may do these: echo what is typed (so fernkom, which never echoes, shows it
// once), no go-ahead, 8-bit data.
bool acceptsHim(std::uint8_t option) {
    return option == OPTION_ECHO || option == OPTION_SGA || option == OPTION_BINARY;
}

// fernkom does these: no go-ahead, 8-bit data, its terminal type and its window size.
bool acceptsUs(std::uint8_t option) {
    return option == OPTION_SGA || option == OPTION_BINARY || option == OPTION_TTYPE ||
           option == OPTION_NAWS;
}

void queueCommand(TelnetLayer& layer, std::uint8_t verb, std::uint8_t option) {
    layer.answers += static_cast<char>(TELNET_IAC);
    layer.answers += static_cast<char>(verb);
    layer.answers += static_cast<char>(option);
}

// A parameter byte of a subnegotiation: 255 doubled, as inside the data.
void appendEscaped(std::string& out, std::uint8_t b) {
    out += static_cast<char>(b);
    if (b == TELNET_IAC) out += static_cast<char>(TELNET_IAC);
}

void beginSubnegotiation(TelnetLayer& layer, std::uint8_t option) {
    layer.answers += static_cast<char>(TELNET_IAC);
    layer.answers += static_cast<char>(TELNET_SB);
    layer.answers += static_cast<char>(option);
}

void endSubnegotiation(TelnetLayer& layer) {
    layer.answers += static_cast<char>(TELNET_IAC);
    layer.answers += static_cast<char>(TELNET_SE);
}

// The window size: the screen model's geometry, which never changes during a run, so it is
// told once, right after WILL NAWS.
void tellWindowSize(TelnetLayer& layer) {
    beginSubnegotiation(layer, OPTION_NAWS);
    appendEscaped(layer.answers, 0);
    appendEscaped(layer.answers, layer.width);
    appendEscaped(layer.answers, 0);
    appendEscaped(layer.answers, layer.height);
    endSubnegotiation(layer);
}

void tellTerminalType(TelnetLayer& layer) {
    beginSubnegotiation(layer, OPTION_TTYPE);
    layer.answers += static_cast<char>(TTYPE_IS);
    layer.answers += TERMINAL_TYPE;
    endSubnegotiation(layer);
}

// A side answers only when its state changes; asking for the state it has is ignored. A
// refusal of something not in effect is no change, so it draws no answer either.
void negotiate(TelnetLayer& layer, std::uint8_t verb, std::uint8_t option) {
    TelnetOption& o = layer.options[option];
    switch (verb) {
        case TELNET_WILL:
            if (o.him) return;
            o.him = acceptsHim(option);
            queueCommand(layer, o.him ? TELNET_DO : TELNET_DONT, option);
            return;
        case TELNET_WONT:
            if (!o.him) return;
            o.him = false;
            queueCommand(layer, TELNET_DONT, option);
            return;
        case TELNET_DO:
            if (o.us) return;
            o.us = acceptsUs(option);
            queueCommand(layer, o.us ? TELNET_WILL : TELNET_WONT, option);
            if (o.us && option == OPTION_NAWS) tellWindowSize(layer);
            return;
        default:  // DONT
            if (!o.us) return;
            o.us = false;
            queueCommand(layer, TELNET_WONT, option);
            return;
    }
}

void keepSubnegotiationByte(TelnetLayer& layer, std::uint8_t b) {
    if (layer.subLength < SUBNEGOTIATION_LIMIT) layer.sub[layer.subLength] = b;
    if (layer.subLength <= SUBNEGOTIATION_LIMIT) ++layer.subLength;  // past the limit: dropped
}

// The one request fernkom answers: the server asking for the terminal type it was allowed to
// ask for. Everything else a server says in a subnegotiation needs no answer.
void finishSubnegotiation(TelnetLayer& layer) {
    if (layer.subLength == 2 && layer.sub[0] == OPTION_TTYPE && layer.sub[1] == TTYPE_SEND &&
        layer.options[OPTION_TTYPE].us)
        tellTerminalType(layer);
}

void putData(TelnetLayer& layer, std::uint8_t b, std::uint8_t* data, std::size_t& n) {
    data[n++] = b;
    layer.afterCr = false;
}

// The byte after an IAC.
void takeCommand(TelnetLayer& layer, std::uint8_t b, std::uint8_t* data, std::size_t& n) {
    using State = TelnetLayer::State;
    switch (b) {
        case TELNET_IAC:
            putData(layer, b, data, n);
            layer.state = State::Data;
            return;
        case TELNET_WILL:
        case TELNET_WONT:
        case TELNET_DO:
        case TELNET_DONT:
            layer.verb = b;
            layer.state = State::Option;
            return;
        case TELNET_SB:
            layer.subLength = 0;
            layer.state = State::Subnegotiation;
            return;
        default:  // NOP, data mark, break, go-ahead and the rest: nothing to show or answer
            layer.state = State::Data;
            return;
    }
}

// Text from bytes[i] up to the next IAC (taken too: a command follows) or the end of the
// receive, copied in runs, the bulk of a session. In the NVT's text CR NUL stands for a CR
// alone: the NUL is dropped, also when it comes after a command or in the next receive;
// binary data from the server is taken as it comes. Returns where the text ended.
std::size_t takeText(TelnetLayer& layer, const std::uint8_t* bytes, std::size_t i,
                     std::size_t count, std::uint8_t* data, std::size_t& n) {
    if (bytes[i] != TELNET_IAC) {
        if (layer.afterCr && bytes[i] == 0) ++i;
        layer.afterCr = false;
    }
    const void* iac = std::memchr(bytes + i, TELNET_IAC, count - i);
    const std::size_t end =
        iac == nullptr ? count
                       : static_cast<std::size_t>(static_cast<const std::uint8_t*>(iac) - bytes);
    const bool binary = layer.options[OPTION_BINARY].him;
    while (i < end) {
        const void* cr = binary ? nullptr : std::memchr(bytes + i, '\r', end - i);
        const std::size_t stop =
            cr == nullptr
                ? end
                : static_cast<std::size_t>(static_cast<const std::uint8_t*>(cr) - bytes) + 1;
        std::memcpy(data + n, bytes + i, stop - i);
        n += stop - i;
        i = stop;
        if (cr == nullptr) break;
        if (i == end) {
            layer.afterCr = true;
            break;
        }
        if (bytes[i] == 0) ++i;
    }
    if (end == count) return count;
    layer.state = TelnetLayer::State::Command;
    return end + 1;
}

}  // namespace

TelnetLayer makeTelnetLayer(std::uint8_t width, std::uint8_t height) {
    TelnetLayer layer;
    layer.width = width;
    layer.height = height;
    return layer;
}

std::size_t takeReceived(TelnetLayer& layer, const std::uint8_t* bytes, std::size_t count,
                         std::uint8_t* data) {
    using State = TelnetLayer::State;
    std::size_t n = 0;
    for (std::size_t i = 0; i < count;) {
        if (layer.state == State::Data) {
            i = takeText(layer, bytes, i, count, data, n);
            continue;
        }
        const std::uint8_t b = bytes[i++];
        switch (layer.state) {
            case State::Command: takeCommand(layer, b, data, n); break;
            case State::Option:
                negotiate(layer, layer.verb, b);
                layer.state = State::Data;
                break;
            case State::Subnegotiation:
                if (b == TELNET_IAC)
                    layer.state = State::SubnegotiationCommand;
                else
                    keepSubnegotiationByte(layer, b);
                break;
            default:  // SubnegotiationCommand
                if (b == TELNET_IAC) {
                    keepSubnegotiationByte(layer, b);
                    layer.state = State::Subnegotiation;
                } else if (b == TELNET_SE) {
                    finishSubnegotiation(layer);
                    layer.state = State::Data;
                } else {
                    // A command inside a subnegotiation: its IAC SE went missing. The
                    // subnegotiation is dropped and the command taken, so a faulty server cannot
                    // make the rest of the session disappear into it.
                    takeCommand(layer, b, data, n);
                }
                break;
        }
    }
    return n;
}

console::Text encodeKey(const TelnetLayer& layer, const console::Text& key, bool crlf) {
    if (key == "\r") {
        if (crlf) return "\r\n";
        if (layer.options[OPTION_BINARY].us) return "\r";
        return console::Text("\r\0", 2);
    }
    console::Text out;
    for (const char ch : key) appendEscaped(out, static_cast<std::uint8_t>(ch));
    return out;
}

}  // namespace client
