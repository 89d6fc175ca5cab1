// The console's whole state, one instance per run, created at start-up and passed by
// reference to every console operation.
#pragma once

#include <cstdint>
#include <string>

#include "console/screen/glyph_table.hpp"
#include "console/screen/shown_state.hpp"
#include "console/screen/text_screen.hpp"
#include "console/stream/stream_state.hpp"
#include "console/terminal/console_device.hpp"
#include "console/terminal/keyboard_buffer.hpp"
#include "console/terminal/typed_charset.hpp"

namespace console {

struct Console {
    explicit Console(ConsoleDevice& d) : device(d) {}
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    ConsoleDevice& device;
    TextScreen screen;        // the model of the text screen
    ShownState shown;         // what the real terminal shows, as far as we know
    std::string frame;        // bytes for the screen terminal, not yet written
    StreamOutput stream;      // stream mode: the byte stream for standard output
    KeyboardBuffer keyboard;  // typed bytes not yet turned into keys
    // A terminal whose character set is not UTF-8: its glyph bytes (shown.glyphs points here)
    // and how its typed bytes map (keyboard.typedCharset points here).
    GlyphTable glyphTable;
    TypedCharset typedCharset;
    bool inputIsConsole = false;
    bool outputIsConsole = false;
    bool hasScreen = false;      // there is a terminal to draw on
    std::uint16_t stopCode = 0;  // 0 while running; decides the key-wait step
    bool terminating = false;    // SIGTERM or SIGHUP asked to end: the end waits for nothing
    std::uint64_t lastFlushMs = 0;
    std::uint8_t passesUnclocked = 0;  // flushIfDue calls since it last read the clock
};

// How the program ends. Three exceptions, and no others of the program's own (running out
// of memory is a RunTimeError where the program allocates: allocating, run_time_error.hpp):
// - ProgramEnd: thrown by the end sequence (runEndSequence) once the console is handed back;
//   main returns 0 on it, so every way out leaves through the same door with exit code 0.
// - TerminationRequest: thrown from a wait or a poll when SIGTERM or SIGHUP arrived, or the
//   terminal went away.
// - RunTimeError (run_time_error.hpp): thrown by a failing conversion or allocation.
// On their way to main one place catches them, the driver (client::runClient): a RunTimeError
// stops with its report, a TerminationRequest ends the session without a word; both end in
// ProgramEnd. Besides it only prompted input takes the RunTimeError of the field it converts
// (the prompt comes again), and the end sequence a TerminationRequest during its key wait
// (the end is under way). There is no catch (...) anywhere in the program. The key reads
// never end the program themselves: they answer what happened (KeyEvent) and the caller
// decides.
struct ProgramEnd {};
struct TerminationRequest {};

}  // namespace console
