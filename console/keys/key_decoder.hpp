// Terminal bytes to PC keys: escape sequences of the common Linux terminals, the Alt prefix,
// UTF-8 and the terminal's erase character, turned into the key strings of the keyboard
// service (one byte: a character code; two bytes: 0 and the key number). Pure code, no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/terminal/keyboard_buffer.hpp"
#include "console/text.hpp"

namespace console {

struct TypedCharset;

inline constexpr char ESC = '\033';
inline constexpr std::uint8_t DROPPED = 0;  // a known sequence with no PC key number

// The longest control sequence that is held whole. A longer one is used up as it arrives and
// skipped up to its final byte: none of it leaks out as keys, and a stream of parameter bytes
// cannot keep the decoder rescanning an ever longer prefix.
inline constexpr std::size_t MAX_SEQUENCE_LENGTH = 64;
// A string sequence (OSC ESC ], DCS ESC P, APC ESC _, PM ESC ^, SOS ESC X, and their 8-bit
// forms) is used up as it arrives, whatever its length, up to its ST or BEL. An unterminated
// one cannot swallow the keyboard: a C0 control that no string holds (Ctrl+] among them) ends
// it and is a key, and the key poll gives it up when no byte has come for the escape timeout.

// The key numbers that give two-byte key strings; every other one is dropped.
constexpr bool isKeyNumber(std::uint8_t n) {
    return n == 3 || n == 15 || (n >= 16 && n <= 25) || (n >= 30 && n <= 38) ||
           (n >= 44 && n <= 50) || (n >= 59 && n <= 68) || (n >= 71 && n <= 73) || n == 75 ||
           n == 77 || (n >= 79 && n <= 140);
}

struct DecodedKey {
    bool partial = false;    // the front may be the start of a longer sequence: wait for more
    std::size_t length = 0;  // bytes used up at the front of pending (also when partial: the
                             // bytes of a sequence being skipped)
    Text key;                // 0, 1 or 2 bytes; empty with length > 0: dropped
};

// Decodes the key at the front of pending. expired: no byte has come for the escape timeout,
// so an incomplete sequence is settled now (a lone ESC is Esc, anything longer is dropped).
// eraseCharacter is the terminal's VERASE, which is the Backspace key. skip carries a long or
// string sequence from one call to the next: the caller keeps it with the bytes and always
// uses up length bytes.
// UTF-8 is taken as code page 437: printable ASCII and the characters 128 to 255. The
// graphic glyphs that the screen shows for the control codes are not keys, since typing one
// would act as that control code; a character the code page lacks gives no key.
// A C1 control (a byte 0x80 to 0x9F that starts no character, in UTF-8 also C2 80 to C2 9F)
// is what a terminal in 8-bit mode sends: CSI and SS3 act as ESC [ and ESC O, DCS, SOS, OSC, PM
// and APC start a string, the others give no key.
// typed: the terminal's character set when it is not UTF-8, else nullptr.
DecodedKey decodeFront(std::string_view pending, bool expired, std::uint8_t eraseCharacter,
                       SequenceSkip& skip, const TypedCharset* typed = nullptr);

// How many bytes at the front of pending decodeFront would give back one by one as one-byte
// keys of the same code: ASCII but NUL, ESC, 8, 127 and the erase character, and but stop.
// Only where no sequence is being skipped; such a run (a paste) is taken without decoding.
std::size_t plainKeyRun(std::string_view pending, std::uint8_t eraseCharacter, std::uint8_t stop);

}  // namespace console
