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

// How the program ends. Three exceptions unwind to the driver and to main, and nothing on
// the way may catch them (no catch (...) anywhere in the program):
// - ProgramEnd: thrown by the end sequence (runEndSequence) once the console is handed back;
//   main returns 0 on it, so every way out leaves through the same door with exit code 0.
// - TerminationRequest: thrown from a wait or a poll when SIGTERM or SIGHUP arrived, or the
//   terminal went away; the driver closes an open socket and calls endProgram, without a word.
// - RunTimeError (run_time_error.hpp): thrown by a failing conversion; prompted input catches
//   it while it converts a typed field, everywhere else the driver stops with its report.
// The key reads never end the program themselves: they answer what happened (KeyEvent) and
// the caller decides.
struct ProgramEnd {};
struct TerminationRequest {};

}  // namespace console
