// Typed bytes not yet turned into keys, shared by the key poll, the line editor's waiting
// read, the break discard and the key wait of the end sequence.
#pragma once

#include <cstdint>
#include <string>

namespace console {

struct KeyboardBuffer {
    std::string pending;            // raw bytes from the terminal or the redirected input
    std::size_t start = 0;          // bytes before this position are used up
    std::uint64_t lastByteMs = 0;   // when the last byte arrived: decides a lone Esc
    bool ended = false;             // redirected input has ended
    int error = 0;                  // run-time error of a failed read of redirected input
    std::uint8_t eraseCharacter = 127;  // VERASE: the Backspace key
    // How far keyTypedAhead has looked for the key scanFor: keys before this position hold
    // none, so a buffer that grows during a long wait is looked through once.
    std::size_t scanned = 0;
    std::uint8_t scanFor = 0;
};

}  // namespace console
