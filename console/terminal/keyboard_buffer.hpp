// Typed bytes not yet turned into keys, shared by the key poll, the line editor's waiting
// read, the break discard and the key wait of the end sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace console {

struct TypedCharset;

// A sequence that is used up as its bytes arrive instead of being held whole: a control
// sequence longer than the decoder keeps, or a string sequence (OSC, DCS, APC, PM, SOS).
struct SequenceSkip {
    enum class Kind : std::uint8_t { None, Control, String };
    Kind kind = Kind::None;
    std::size_t length = 0;  // bytes of it used up so far
};

struct KeyboardBuffer {
    std::string pending;                // raw bytes from the terminal or the redirected input
    std::size_t start = 0;              // bytes before this position are used up
    std::uint64_t lastByteMs = 0;       // when the last byte arrived: decides a lone Esc
    bool ended = false;                 // redirected input has ended
    int error = 0;                      // run-time error of a failed read of redirected input
    std::uint8_t eraseCharacter = 127;  // VERASE: the Backspace key
    const TypedCharset* typedCharset = nullptr;  // the terminal's set when it is not UTF-8
    SequenceSkip skip;                           // the sequence being skipped across reads, if any
    // How far keyTypedAhead has looked for the key scanFor: keys before this position hold
    // none, so a buffer that grows during a long wait is looked through once.
    std::size_t scanned = 0;
    std::uint8_t scanFor = 0;
    SequenceSkip scanSkip;  // the decoder's skip state at that position
};

}  // namespace console
